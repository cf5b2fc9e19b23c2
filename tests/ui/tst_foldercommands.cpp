// The commands on whole folders and accounts against the real engine and
// store: the folder menu per folder, whole-folder marks, custom folders with
// their names and sender rules, the import notifications and the removal of
// an account with its rows, files and key store.
#include "AddNewFolderDialog.h"
#include "AddressBookFixture.h"
#include "DeleteCustomFolderDialog.h"
#include "KeyStore.h"
#include "KeystoreObserver.h"
#include "MainWindowFixture.h"
#include "ProgressDialog.h"

#include <QCheckBox>
#include <QFile>
#include <QScopeGuard>

using namespace WindowFixture;

// Drives the main window's folder and account commands and then checks the outcome in three
// places: the store, the folder tree and the boxes the prompt recorded. The store with its
// accounts Carol (tree row 0) and Dave (tree row 1) is set up once and shared by the tests, while
// each test function and data row gets a new window. Menu choices and dialog answers are placed in
// the prompt before a command is called. Tests that add rows remove most of them again, because
// later tests count folders and unread messages exactly.
class TestFolderCommands : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void folderMenu_data();
    void folderMenu();
    void markAllReadUsesTheConversations();
    void refusedFolderMarkIsTold_data();
    void refusedFolderMarkIsTold();
    void newFolderWithAnExistingName();
    void renameFolder();
    void deleteFolder();
    void senderRuleMovesExactAddressesOnly();
    void senderRuleMoveIsCountedAtOnce_data();
    void senderRuleMoveIsCountedAtOnce();
    void importNotifications();
    void removeAccount();
    void failedRemovalKeepsTheAccount();

private:
    QStringList folderMenuOf(int account, int row);
    // Answers the folder dialog with a name and a rule.
    void answerFolderDialog(const QString &name, const QString &rule);
    // Gives back the id of the stored message, or 0 when the store did not take it.
    int addMail(int profileId, int type, const QString &subject, const QString &from, bool read = false);

    // Declared before the window, so it is destroyed after it and outlives a window that may still
    // use it.
    WindowPrompt m_prompt;
    // Profile ids, 0 until initTestCase has stored the accounts. The tree is addressed by row
    // instead, so Dave is m_dave for the store and row 1 for the tree helpers.
    int m_carol = 0;
    int m_dave = 0;
    std::unique_ptr<MainWindow> m_window;
};

// Runs once before the tests; when it fails, Qt Test runs none of them. The window here is local
// and closes at the end, and the one each test starts shows the accounts added below. Carol is
// added first, which gives her tree row 0 and Dave row 1.
void TestFolderCommands::initTestCase()
{
    freshProfile(&m_prompt);
    // As the program's start does.
    KeyStore::setKeysDir(Utils::keysDir());
    auto window = startedWindow();
    QVERIFY(window);
    m_carol = addAccount(QStringLiteral("carol@example.org"), QStringLiteral("carol@example.org"), 4);
    m_dave = addAccount(QStringLiteral("dave@example.org"), QStringLiteral("Dave"), 3);
    QVERIFY(m_carol > 0 && m_dave > 0);
    // Carol's one lasting custom folder. It takes row 8, after the eight built-in folders in rows
    // 0 to 7, and folderMenu, newFolderWithAnExistingName and renameFolder rely on finding it
    // there or under this name.
    CustomFolder work;
    work.setProfileId(m_carol);
    work.setName(QStringLiteral("Work"));
    QVERIFY(Manager::instance()->addCustomFolder(&work));
}

// Runs before each test function and each data row. The prompt is reset before the window starts,
// so no answer of the previous test can apply to this start. Tests compare the recorded boxes and
// dialogs as whole lists, so the start itself must leave none behind.
void TestFolderCommands::init()
{
    m_prompt.reset();
    m_window = startedWindow();
    QVERIFY(m_window);
}

// Qt Test calls this after a failed test too, so the old window is gone before the next init
// starts another.
void TestFolderCommands::cleanup()
{
    m_window.reset();
}

int TestFolderCommands::addMail(int profileId, int type, const QString &subject, const QString &from, bool read)
{
    Email email = message(profileId, type, subject, from, 5);
    // The message id is built from the subject, so messages of one test need different subjects to
    // get different ids.
    email.setHdrMessageId(QStringLiteral("<%1@example.org>").arg(subject));
    email.setIsRead(read);
    return Manager::instance()->addEmail(&email) ? email.id() : 0;
}

// Opens the context menu at the centre of the folder's row and returns the entries the prompt
// recorded. When menuChoice is set, the chosen command has run by the time this returns, which is
// why some tests ignore the result.
QStringList TestFolderCommands::folderMenuOf(int account, int row)
{
    QTreeView *view = treeView(m_window.get());
    const QModelIndex index = folderNode(m_window.get(), account, row)->index();
    // visualRect() gives a usable rectangle only for a row that is in view.
    view->scrollTo(index);
    // Cleared first, so that a folder without a menu, such as the Outbox, gives an empty list and
    // not the entries of the menu before it.
    m_prompt.lastMenu.clear();
    m_window->contextMenuOfAccountsTree(view->visualRect(index).center());
    return m_prompt.lastMenu;
}

// Installs the answer and returns; the dialog comes later, so name and rule are captured by value.
// The answer stays in place for each following folder dialog until it is replaced or the prompt is
// reset. Other dialogs are rejected.
void TestFolderCommands::answerFolderDialog(const QString &name, const QString &rule)
{
    m_prompt.onDialog = [name, rule](QDialog *dialog) {
        auto *folder = qobject_cast<AddNewFolderDialog *>(dialog);
        if (!folder)
            return int(QDialog::Rejected);
        folder->setFolderName(name);
        folder->setEmailFilter(rule);
        return int(QDialog::Accepted);
    };
}

// The row numbers are the folder's position below the account. Order and the "(disabled)" suffix
// count, since the whole list is compared. Favorite and Important offer no read marks, and only
// the custom folder in row 8 has the properties and delete entries.
void TestFolderCommands::folderMenu_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QStringList>("entries");
    const QStringList marks { "Mark All Read", "Mark All Unread" };
    QTest::newRow("Inbox") << 0 << (marks + QStringList { "Move All to Trash" });
    QTest::newRow("Outbox has no menu") << 1 << QStringList();
    QTest::newRow("Drafts") << 2 << (marks + QStringList { "Move All to Trash" });
    QTest::newRow("Sent") << 3 << (marks + QStringList { "Move All to Trash" });
    QTest::newRow("Spam") << 4 << (marks + QStringList { "Move All to Trash" });
    QTest::newRow("empty Trash") << 5 << (marks + QStringList { "Empty Trash (disabled)" });
    QTest::newRow("Favorite") << 6 << QStringList { "Move All to Trash" };
    QTest::newRow("Important") << 7 << QStringList { "Move All to Trash" };
    QTest::newRow("custom folder")
        << 8 << (marks + QStringList { "Move All to Trash", "Folder properties...", "Delete Folder" });
}

void TestFolderCommands::folderMenu()
{
    QFETCH(int, row);
    QFETCH(QStringList, entries);
    QCOMPARE(folderMenuOf(0, row), entries);
    if (row != 5)
        return;
    // With a message in Trash the entry is enabled.
    Email email = message(m_carol, 0, QStringLiteral("gone"), QStringLiteral("x@example.org"), 1);
    // The type is the one used for Inbox messages; the deleted flag alone puts this message in
    // Trash.
    email.setIsDeleted(true);
    QVERIFY(Manager::instance()->addEmail(&email));
    QCOMPARE(folderMenuOf(0, row).last(), QStringLiteral("Empty Trash"));
    // Leaves Trash empty again, as the "empty Trash" row expects it.
    QVERIFY(Manager::instance()->removeEmail(email.id()));
}

// Runs three menu commands on Dave's Inbox in turn, each starting from the state the one before
// left. The sent message is the control: it starts unread and not deleted, and must stay so, which
// shows that a command reaches the chosen folder only.
void TestFolderCommands::markAllReadUsesTheConversations()
{
    const int first = addMail(m_dave, 0, QStringLiteral("first"), QStringLiteral("a@example.org"));
    const int second = addMail(m_dave, 0, QStringLiteral("second"), QStringLiteral("b@example.org"));
    const int sent = addMail(m_dave, 2, QStringLiteral("sent"), QStringLiteral("dave@example.org"));
    selectFolder(m_window.get(), 1, 0);
    m_prompt.menuChoice = QStringLiteral("Mark All Read");
    folderMenuOf(1, 0);
    Manager *manager = Manager::instance();
    QVERIFY(manager->email(first).isRead());
    QVERIFY(manager->email(second).isRead());
    QVERIFY(!manager->email(sent).isRead());
    // The stored flags can be checked at once, but the tree's text may follow later, so it is
    // polled. With no unread message the count is left out: "Inbox", not "Inbox (0)".
    QTRY_COMPARE(folderNode(m_window.get(), 1, 0)->text(), QStringLiteral("Inbox"));

    m_prompt.menuChoice = QStringLiteral("Mark All Unread");
    folderMenuOf(1, 0);
    QVERIFY(!manager->email(first).isRead());
    // Two, not three: the unread sent message does not count for the Inbox.
    QTRY_COMPARE(folderNode(m_window.get(), 1, 0)->text(), QStringLiteral("Inbox (2)"));

    m_prompt.menuChoice = QStringLiteral("Move All to Trash");
    folderMenuOf(1, 0);
    QVERIFY(manager->email(first).isDeleted());
    QVERIFY(manager->email(second).isDeleted());
    QVERIFY(!manager->email(sent).isDeleted());
    for (int id : { first, second, sent })
        QVERIFY(manager->removeEmail(id));
}

// Each row starts with the opposite of what its command sets. Were the mark stored in spite of the
// refusal, the flag would flip and the last check would fail.
void TestFolderCommands::refusedFolderMarkIsTold_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("readBefore");
    QTest::newRow("Mark All Read") << "Mark All Read" << false;
    QTest::newRow("Mark All Unread") << "Mark All Unread" << true;
}

// The store refuses the folder's mark: the user is told, and the folder
// keeps what is stored.
void TestFolderCommands::refusedFolderMarkIsTold()
{
    QFETCH(QString, entry);
    QFETCH(bool, readBefore);
    Email email = message(m_dave, 0, QStringLiteral("kept"), QStringLiteral("a@example.org"), 1);
    email.setIsRead(readBefore);
    QVERIFY(Manager::instance()->addEmail(&email));
    // A failed check returns from the test early, so the clean-up sits in a guard. The trigger is
    // dropped first, because it would refuse message updates in all later tests. The message is
    // declared before the guard and therefore still exists when the guard runs.
    const auto dropped = qScopeGuard([&email] {
        AddressBookFixture::runOnStore(QStringLiteral("DROP TRIGGER refuse"));
        Manager::instance()->removeEmail(email.id());
    });
    // SQLite fires this before a row of the email table is updated, and ABORT fails the statement
    // and undoes its changes. Inserts and deletes are not covered by it.
    QVERIFY(AddressBookFixture::runOnStore(
        QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON email BEGIN SELECT RAISE(ABORT, 'refused'); END")));
    selectFolder(m_window.get(), 1, 0);
    // Only boxes raised by the command itself may be in the list compared below.
    m_prompt.boxes.clear();
    m_prompt.menuChoice = entry;
    folderMenuOf(1, 0);
    QCOMPARE(m_prompt.boxes,
        QStringList { QStringLiteral("warning|%1|The change could not be stored. Please try again.")
                          .arg(QCoreApplication::applicationName()) });
    QCOMPARE(Manager::instance()->email(email.id()).isRead(), readBefore);
}

// A name has to be unique within one account only. For Carol, who has "Work" already, the dialog's
// answer ends in a warning and an unchanged row count; for Dave the same answer creates the
// folder.
void TestFolderCommands::newFolderWithAnExistingName()
{
    QStandardItem *carol = tree(m_window.get())->item(0);
    const int children = carol->rowCount();
    answerFolderDialog(QStringLiteral("Work"), QString());
    m_window->showAddNewFolderDialogForProfile(m_carol);
    QCOMPARE(m_prompt.dialogs, QStringList { QStringLiteral("AddNewFolderDialog") });
    QCOMPARE(m_prompt.boxes,
        QStringList { QStringLiteral(
            "warning|Folder already exists|Folder with this name already exists. New folder not created.") });
    QCOMPARE(carol->rowCount(), children);

    // The same name in another account is another folder.
    m_window->showAddNewFolderDialogForProfile(m_dave);
    // The new folder shows up as the last child without a restart of the window.
    QStandardItem *dave = tree(m_window.get())->item(1);
    QCOMPARE(dave->child(dave->rowCount() - 1)->text(), QStringLiteral("Work"));
    QCOMPARE(dave->child(dave->rowCount() - 1)->data(Qt::UserRole + 3).toInt(), 2);
    bool ok = false;
    const CustomFolder stored = Manager::instance()->customFolderByName(m_dave, QStringLiteral("Work"), &ok);
    QVERIFY(ok && stored.isValid());
    // Brings Dave back to his eight built-in folders; deleteFolder counts his rows exactly.
    QVERIFY(Manager::instance()->removeCustomFolder(stored.id(), false));
}

void TestFolderCommands::renameFolder()
{
    CustomFolder other;
    other.setProfileId(m_carol);
    other.setName(QStringLiteral("Other"));
    QVERIFY(Manager::instance()->addCustomFolder(&other));
    // A folder added straight to the store does not appear in a running window's tree, so the
    // window is started again. Item pointers must be taken after this, as the old tree is gone.
    m_window.reset();
    m_window = startedWindow();
    QStandardItem *carol = tree(m_window.get())->item(0);
    // This role holds the custom folder's store id, which the properties dialog and the store
    // lookups below take.
    const int workId = carol->child(8)->data(Qt::UserRole + 2).toInt();

    answerFolderDialog(QStringLiteral("Other"), QString());
    m_window->showFolderPropertiesDialogFor(m_carol, workId);
    QCOMPARE(m_prompt.boxes,
        QStringList { QStringLiteral("warning|Folder already exist|Folder with this name already exists. Folder not "
                                     "renamed.") });
    QCOMPARE(Manager::instance()->customFolder(workId).name(), QStringLiteral("Work"));

    // Its own name is allowed.
    m_prompt.boxes.clear();
    answerFolderDialog(QStringLiteral("Work"), QString());
    m_window->showFolderPropertiesDialogFor(m_carol, workId);
    QVERIFY(m_prompt.boxes.isEmpty());

    answerFolderDialog(QStringLiteral("Projects"), QString());
    m_window->showFolderPropertiesDialogFor(m_carol, workId);
    QCOMPARE(Manager::instance()->customFolder(workId).name(), QStringLiteral("Projects"));
    QTRY_COMPARE(carol->child(8)->text(), QStringLiteral("Projects"));
    // Gives the folder its old name back, since other tests look for "Work" in the shared store.
    answerFolderDialog(QStringLiteral("Work"), QString());
    m_window->showFolderPropertiesDialogFor(m_carol, workId);
    QVERIFY(Manager::instance()->removeCustomFolder(other.id(), false));
}

// An empty folder goes without a question, while one holding a message is removed only after the
// dialog is accepted. The row count follows this: 10, then 9, still 9 after the cancel, then 8.
void TestFolderCommands::deleteFolder()
{
    Manager *manager = Manager::instance();
    CustomFolder empty(m_dave, QStringLiteral("Empty"), QString());
    CustomFolder full(m_dave, QStringLiteral("Full"), QString());
    QVERIFY(manager->addCustomFolder(&empty) && manager->addCustomFolder(&full));
    Email email = message(m_dave, 0, QStringLiteral("kept"), QStringLiteral("k@example.org"), 1);
    email.setCustomFolderId(full.id());
    QVERIFY(manager->addEmail(&email));
    m_window.reset();
    m_window = startedWindow();
    // Fetched again after the restart, so no pointer from before the old window's end is used.
    manager = Manager::instance();
    QStandardItem *dave = tree(m_window.get())->item(1);
    // Eight built-in folders plus "Empty" and "Full". A custom folder left behind for Dave by an
    // earlier test would break this number.
    QCOMPARE(dave->rowCount(), 10);

    m_window->showDeleteFolderDialogFor(m_dave, empty.id());
    QVERIFY(m_prompt.dialogs.isEmpty());
    QCOMPARE(dave->rowCount(), 9);
    QVERIFY(!manager->customFolder(empty.id()).isValid());

    // With a message it asks; cancelled, the folder stays.
    m_window->showDeleteFolderDialogFor(m_dave, full.id());
    QCOMPARE(m_prompt.dialogs, QStringList { QStringLiteral("DeleteCustomFolderDialog") });
    QCOMPARE(dave->rowCount(), 9);
    // Accepts with the dialog's check box ticked; the folder's message then ends up marked as
    // deleted, though its row stays in the store.
    m_prompt.onDialog = [](QDialog *dialog) {
        auto *deleteAll = dialog->findChild<QCheckBox *>();
        if (deleteAll)
            deleteAll->setChecked(true);
        return int(QDialog::Accepted);
    };
    m_window->showDeleteFolderDialogFor(m_dave, full.id());
    QCOMPARE(dave->rowCount(), 8);
    QVERIFY(manager->email(email.id()).isDeleted());
}

// Four senders test the rule's matching: the address in angle brackets after a name and the bare
// address match, while a longer address that merely contains it and the same address in capitals
// do not. So a search for the text inside the sender field, or one that ignores case, would fail
// here.
void TestFolderCommands::senderRuleMovesExactAddressesOnly()
{
    const int named = addMail(m_dave, 0, QStringLiteral("named"), QStringLiteral("Ann Lee <ann@example.org>"));
    const int bare = addMail(m_dave, 0, QStringLiteral("bare"), QStringLiteral("ann@example.org"));
    const int longer = addMail(m_dave, 0, QStringLiteral("longer"), QStringLiteral("joann@example.org.uk"));
    const int upper = addMail(m_dave, 0, QStringLiteral("upper"), QStringLiteral("ANN@example.org"));
    // Answering No still creates the folder with its rule; only the messages already received stay
    // where they are.
    m_prompt.answerYes = false;
    answerFolderDialog(QStringLiteral("Ann"), QStringLiteral("ann@example.org"));
    m_window->showAddNewFolderDialogForProfile(m_dave);
    QCOMPARE(m_prompt.boxes,
        QStringList { QStringLiteral("question|Move emails to folder|Do you want to move already received messages "
                                     "from <b>ann@example.org</b> to folder <b>Ann</b>?") });
    Manager *manager = Manager::instance();
    QCOMPARE(manager->email(named).customFolderId(), 0);

    // Asked again through the properties, now answered Yes.
    m_prompt.answerYes = true;
    bool ok = false;
    const CustomFolder folder = manager->customFolderByName(m_dave, QStringLiteral("Ann"), &ok);
    QVERIFY(ok && folder.isValid());
    // The dialog answer installed above still applies, so the folder keeps its name and rule, and
    // the question about received messages comes again.
    m_window->showFolderPropertiesDialogFor(m_dave, folder.id());
    QCOMPARE(manager->email(named).customFolderId(), folder.id());
    QCOMPARE(manager->email(bare).customFolderId(), folder.id());
    QCOMPARE(manager->email(longer).customFolderId(), 0);
    QCOMPARE(manager->email(upper).customFolderId(), 0);
    QVERIFY(manager->removeCustomFolder(folder.id(), true));
    for (int id : { named, bare, longer, upper })
        QVERIFY(manager->removeEmail(id));
}

// The rule can arrive by two paths, with the new folder or later through its properties, and both
// must update the window.
void TestFolderCommands::senderRuleMoveIsCountedAtOnce_data()
{
    QTest::addColumn<bool>("newFolder");
    QTest::newRow("a new folder with a sender rule") << true;
    QTest::newRow("a sender rule given in a folder's properties") << false;
}

// The messages a sender rule moves leave the tree's counts and the shown
// folder at once, not at the next click on the folder.
void TestFolderCommands::senderRuleMoveIsCountedAtOnce()
{
    QFETCH(bool, newFolder);
    Manager *manager = Manager::instance();
    const int first = addMail(m_dave, 0, QStringLiteral("from eve 1"), QStringLiteral("Eve <eve@example.org>"));
    const int second = addMail(m_dave, 0, QStringLiteral("from eve 2"), QStringLiteral("eve@example.org"));
    QVERIFY(first > 0 && second > 0);
    QStandardItem *dave = m_window->accountItemById(m_dave);
    // The last argument tells the two kinds of folder apart: true goes with a built-in one such as
    // Inbox, false with a custom folder's id, as further down.
    QStandardItem *inbox = m_window->folderItemOf(dave, MainWindow::Inbox, true);
    selectFolder(m_window.get(), 1, 0);
    // Waits until both messages are listed. Only then does the later "There are no messages" prove
    // that the shown folder was reloaded by the move.
    QCOMPARE(waitForLabel(m_window.get(), QStringLiteral("Showing messages 1-2 of 2")),
        QStringLiteral("Showing messages 1-2 of 2"));
    QTRY_COMPARE(inbox->text(), QStringLiteral("Inbox (2)"));

    m_prompt.answerYes = true;
    answerFolderDialog(QStringLiteral("Eve"), newFolder ? QStringLiteral("eve@example.org") : QString());
    m_window->showAddNewFolderDialogForProfile(m_dave);
    bool ok = false;
    const CustomFolder folder = manager->customFolderByName(m_dave, QStringLiteral("Eve"), &ok);
    QVERIFY(ok && folder.isValid());
    if (!newFolder) {
        // Created without a rule, the folder has moved nothing yet, so the move checked below
        // comes from the properties dialog.
        QCOMPARE(manager->email(first).customFolderId(), 0);
        answerFolderDialog(QStringLiteral("Eve"), QStringLiteral("eve@example.org"));
        m_window->showFolderPropertiesDialogFor(m_dave, folder.id());
    }
    QCOMPARE(manager->email(first).customFolderId(), folder.id());
    QCOMPARE(manager->email(second).customFolderId(), folder.id());
    QVERIFY(m_window->folderItemOf(dave, folder.id(), false));
    QTRY_COMPARE(inbox->text(), QStringLiteral("Inbox"));
    QCOMPARE(
        waitForLabel(m_window.get(), QStringLiteral("There are no messages")), QStringLiteral("There are no messages"));

    // The second data row again expects exactly two messages in the Inbox, so the moved ones must
    // not return there when their folder goes.
    QVERIFY(manager->removeCustomFolder(folder.id(), true));
}

// Calls the import's notification handlers directly, with the store changed beforehand as an
// import would leave it. The tree learns of the folder from the first call, and of the message
// from the second.
void TestFolderCommands::importNotifications()
{
    Manager *manager = Manager::instance();
    CustomFolder imported(m_dave, QStringLiteral("Imported"), QString());
    QVERIFY(manager->addCustomFolder(&imported));
    QStandardItem *dave = tree(m_window.get())->item(1);
    const int before = dave->rowCount();
    m_window->onCustomFolderCreatedImport(m_dave, imported.id());
    QCOMPARE(dave->rowCount(), before + 1);
    QCOMPARE(dave->child(before)->text(), QStringLiteral("Imported"));
    // An unknown account adds nothing.
    m_window->onCustomFolderCreatedImport(999, imported.id());

    // The shown folder is reloaded with what was imported.
    selectFolder(m_window.get(), 1, before);
    // The empty list is awaited first, so that the later "1-1 of 1" can come only from a reload
    // after the import notice.
    QCOMPARE(
        waitForLabel(m_window.get(), QStringLiteral("There are no messages")), QStringLiteral("There are no messages"));
    Email email = message(m_dave, 0, QStringLiteral("from archive"), QStringLiteral("a@example.org"), 1);
    email.setCustomFolderId(imported.id());
    // Unread, so that it also shows in the folder's count as "Imported (1)".
    email.setIsRead(false);
    QVERIFY(manager->addEmail(&email));
    m_window->onFolderImported(m_dave, imported.id(), false);
    QCOMPARE(waitForLabel(m_window.get(), QStringLiteral("Showing messages 1-1 of 1")),
        QStringLiteral("Showing messages 1-1 of 1"));
    QTRY_COMPARE(dave->child(before)->text(), QStringLiteral("Imported (1)"));
    QVERIFY(manager->removeCustomFolder(imported.id(), true));
    QVERIFY(manager->removeEmail(email.id()));
}

// Removes a third account made just for this test, first answering No, which must change nothing,
// then Yes. Afterwards the profile, its message, the key file and the loaded key manager must all
// be gone.
void TestFolderCommands::removeAccount()
{
    Manager *manager = Manager::instance();
    const int erin = addAccount(QStringLiteral("erin@example.org"), QStringLiteral("Erin"), 4);
    QVERIFY(erin > 0);
    const int mail = addMail(erin, 0, QStringLiteral("erin mail"), QStringLiteral("x@example.org"));
    QVERIFY(mail > 0);
    KeyStore store;
    QVERIFY(store.load(QStringLiteral("erin@example.org"), QStringLiteral("store password")));
    const QString keyFile = KeyStore::keysDir() + QLatin1Char('/') + KeyStore::fileNameFor("erin@example.org");
    // Makes sure a key file exists, an empty one if need be; otherwise the check that the removal
    // deletes it would pass without proving anything.
    if (!QFile::exists(keyFile)) {
        QFile file(keyFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // The new window shows Erin in the tree and has her key manager loaded, both of which the
    // removal must undo.
    m_window.reset();
    m_window = startedWindow();
    manager = Manager::instance();
    QStandardItemModel *model = tree(m_window.get());
    QCOMPARE(model->rowCount(), 3);
    QVERIFY(KeystoreObserver::instance()->keyManager(erin));

    m_prompt.answerYes = false;
    m_window->removeCurrentAccount(erin);
    QCOMPARE(m_prompt.boxes,
        QStringList { QStringLiteral("question|%1|Are you sure you want to delete this account permanently?\n\n"
                                     "Erin (erin@example.org)\n\nAll settings and messages will be deleted!")
                          .arg(QCoreApplication::applicationName()) });
    QCOMPARE(model->rowCount(), 3);

    m_prompt.answerYes = true;
    m_window->removeCurrentAccount(erin);
    auto *dialog = m_window->findChild<ProgressDialog *>();
    QVERIFY(dialog);
    QCOMPARE(dialog->labelText(), QStringLiteral("Removing account, please wait a few seconds..."));
    // The removal goes on after the call has returned, with the progress dialog showing. The
    // vanished tree row is taken as its end, so the store and file checks have to come after this
    // wait.
    QTRY_COMPARE_WITH_TIMEOUT(model->rowCount(), 2, 20000);
    QVERIFY(!manager->profile(erin).isValid());
    QVERIFY(!manager->email(mail).isValid());
    QVERIFY(!QFile::exists(keyFile));
    QVERIFY(!KeystoreObserver::instance()->keyManager(erin));
    // One question for No and one for Yes; a third box would mean that the removal reported
    // something.
    QCOMPARE(m_prompt.boxes.size(), 2);
}

// Uses an account id that does not exist to make the removal fail. The warning may arrive after
// the call returns, so the box count is polled, and the tree must keep all its rows.
void TestFolderCommands::failedRemovalKeepsTheAccount()
{
    QStandardItemModel *model = tree(m_window.get());
    const int rows = model->rowCount();
    m_window->removeCurrentAccount(999);
    QTRY_COMPARE(m_prompt.boxes.size(), 2);
    QCOMPARE(m_prompt.boxes.last(),
        QStringLiteral("warning|%1|Can't remove selected account. Please, try later or contact with customer support")
            .arg(QCoreApplication::applicationName()));
    QCOMPARE(model->rowCount(), rows);
}

QTEST_MAIN(TestFolderCommands)
#include "tst_foldercommands.moc"
