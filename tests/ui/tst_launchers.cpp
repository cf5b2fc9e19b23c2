// The main window's commands that open the other windows, against the real
// engine and store: which window each button, key, tab and start-page request
// opens and with which parent, the one address-book window, the account
// settings window that runs once at a time with its four signals, what an
// accepted dialog changes in the main window, and the problem report's files
// and accounts.
#include "AccountStartPage.h"
#include "AccountTypeQuery.h"
#include "AddNewAccountDialog.h"
#include "AddressBook.h"
#include "AddressBookWindow.h"
#include "ApplicationSettingsDialog.h"
#include "BlackListDialog.h"
#include "Contact.h"
#include "CountingHttpServer.h"
#include "FakeRegistry.h"
#include "ImportDataWizard.h"
#include "LogFileWriter.h"
#include "MailBuildEnvironment.h"
#include "MainWindowFixture.h"
#include "MessagesListModel.h"
#include "SendReport.h"
#include "SendReportDialog.h"
#include "SettingsDialog.h"
#include "SettingsProvider.h"
#include "TestEnv.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QSplitter>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>

using namespace WindowFixture;

namespace {

// Returns null when the main window has no such button, which the callers either check or rule
// out. findChildren() also descends into child windows such as the address book, so the test on
// window() keeps the buttons whose nearest top-level window is this one.
QAbstractButton *button(MainWindow *window, const QString &name)
{
    // Other windows parented to the main window may have buttons of the same name.
    for (QAbstractButton *candidate : window->findChildren<QAbstractButton *>(name)) {
        if (candidate->window() == window)
            return candidate;
    }
    return nullptr;
}

// Renames the account table away and back: the store's account list fails
// meanwhile, as on a damaged file.
bool hideAccountTable(bool hide)
{
    // The calls come in pairs, first true and then false. If the second were left out, the later
    // tests would find no account table.
    const QString sql = hide ? QStringLiteral("ALTER TABLE profile RENAME TO profile_hidden")
                             : QStringLiteral("ALTER TABLE profile_hidden RENAME TO profile");
    for (const QString &name : QSqlDatabase::connectionNames()) {
        // The false keeps Qt from opening a closed connection as a side effect of looking it up;
        // such connections are then skipped.
        QSqlDatabase db = QSqlDatabase::database(name, false);
        if (!db.isOpen())
            continue;
        QSqlQuery query(db);
        // The right connection is found by trying: on a database without the table the statement
        // fails and the loop goes on. The first success ends it, so the table is renamed once.
        // False means that no open connection had the table.
        if (query.exec(sql))
            return true;
    }
    return false;
}

} // namespace

// initTestCase() fills one store for the whole run, and init() opens a new main window on it for
// each test row. Commands reach the prompt instead of a real modal loop: it records the dialog's
// class name in dialogs, hands the dialog to onDialog and takes the returned number as the result.
// Tests that add an account remove it again, because init() expects exactly two.
class TestLaunchers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void commandsOpenTheirWindows_data();
    void commandsOpenTheirWindows();
    void addressBookIsOneWindow();
    void accountSettingsRunOnceWithItsSignals();
    void acceptedExternalAccountIsSelected();
    void importWizardTakesTheSelectedAccount();
    void serviceAccountDialogResetsTheRightPanel_data();
    void serviceAccountDialogResetsTheRightPanel();
    void applicationSettingsRedrawThePreview_data();
    void applicationSettingsRedrawThePreview();
    void blacklistRefreshesSpamAndInbox();
    void problemReport_data();
    void problemReport();

private:
    QStandardItem *folderOf(int profileId, int folderId);
    void selectMessage(int emailId);

    // Declared before m_window, as are the registry and the server. Members are destroyed in
    // reverse order, so a window that is still open goes first, while the objects it may use
    // exist.
    WindowPrompt m_prompt;
    FakeRegistry m_registry;
    CountingHttpServer m_server;
    QString m_dir;
    // Store ids of the two accounts, set once in initTestCase(). Tests pass them to the window and
    // compare them with the ids held by the tree items.
    int m_ann = 0;
    int m_bob = 0;
    int m_remoteId = 0;
    // Ids of Bob's two unread inbox messages, in the order they were added. The blacklist test
    // moves the first to Spam and back.
    QList<int> m_bobInbox;
    std::unique_ptr<MainWindow> m_window;
};

void TestLaunchers::initTestCase()
{
    m_dir = TestEnv::freshDir(QStringLiteral("launchers"));
    QVERIFY(m_registry.start());
    // The order counts: the configuration is written first, then the settings provider is pointed
    // at that directory, and reload() then reads it.
    QVERIFY(m_registry.writeConfig(m_dir));
    SettingsProvider::setConfigDir(m_dir);
    SettingsProvider::instance()->reload();
    // As the program's start does: accounts are classified through the registry.
    AccountTypeQuery::install();
    MailBuildEnvironment::install();
    QVERIFY(m_server.start());
    freshProfile(&m_prompt);
    // This window lives until the end of this function. The tests use the ones that init() opens
    // afterwards, which find the accounts and messages already stored.
    auto window = startedWindow();
    QVERIFY(window);
    m_ann = addAccount(QStringLiteral("a@x.org"), QStringLiteral("Ann"), 2);
    m_bob = addAccount(QStringLiteral("b@y.org"), QStringLiteral("Bob"), 2);
    QVERIFY(m_ann > 0 && m_bob > 0);
    Email remote = message(m_ann, InboxEmail, QStringLiteral("remote"), QStringLiteral("c@z.org"), 1);
    // The picture's address leads to the test's own HTTP server, so the list of requested paths
    // tells whether the preview loaded it. The message starts with remote content blocked.
    remote.setEmailHtml(QStringLiteral("<p>picture</p><img src=\"%1/launch.png\">").arg(m_server.base()));
    remote.setIsRemoteContentBlocked(true);
    QVERIFY(Manager::instance()->addEmail(&remote));
    // The id is known once the message has been stored: addEmail() gets a pointer and fills it in.
    m_remoteId = remote.id();
    AddressBook friends;
    friends.setName(QStringLiteral("Friends"));
    // The book has to be stored before the contact, which refers to it by id. The contact has an
    // address because the address book's compose button stays off without one.
    QVERIFY(Manager::instance()->addAddressBook(&friends));
    Contact contact;
    contact.setAddressBookId(friends.id());
    contact.setFirstName(QStringLiteral("Fay"));
    contact.setEmailHome(QStringLiteral("fay@z.org"));
    QVERIFY(Manager::instance()->addContact(&contact));
    for (int i = 0; i < 2; ++i) {
        Email unread = message(m_bob, InboxEmail, QStringLiteral("unread%1").arg(i), QStringLiteral("d@z.org"), 2 + i);
        // Two unread messages give Bob's inbox the "(2)" in its tree text that the blacklist test
        // starts from.
        unread.setIsRead(false);
        QVERIFY(Manager::instance()->addEmail(&unread));
        m_bobInbox << unread.id();
    }
}

void TestLaunchers::init()
{
    // Clears what the previous row recorded. The tests compare the whole list of opened dialogs,
    // so a leftover entry would make them fail.
    m_prompt.reset();
    m_window = startedWindow();
    QVERIFY(m_window);
    // The tree is given time to fill. Exactly two rows are wanted, so an account left behind by an
    // earlier test shows up here.
    QTRY_COMPARE(tree(m_window.get())->rowCount(), 2);
}

void TestLaunchers::cleanup()
{
    m_window.reset();
}

QStandardItem *TestLaunchers::folderOf(int profileId, int folderId)
{
    // The item belongs to the tree of the current window, so it must not be kept beyond the test
    // that asked for it.
    return m_window->folderItemOf(m_window->accountItemById(profileId), folderId, true);
}

void TestLaunchers::selectMessage(int emailId)
{
    // Always goes to Ann's inbox, so the id has to be that of a message stored there. Selecting
    // the folder comes first, since it decides what the list shows.
    treeView(m_window.get())
        ->selectionModel()
        ->setCurrentIndex(folderOf(m_ann, MainWindow::Inbox)->index(), QItemSelectionModel::ClearAndSelect);
    auto *list = m_window->findChild<QListView *>(QStringLiteral("messagesListView"));
    auto *model = qobject_cast<MessagesListModel *>(list->model());
    QVERIFY(model);
    // The list may fill after the folder was selected, so the row is awaited before it is used. On
    // a timeout this returns from the helper alone, and the calling test goes on.
    QTRY_VERIFY(!model->indexesOfEmail(emailId).isEmpty());
    list->selectionModel()->select(
        model->indexesOfEmail(emailId).constFirst(), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void TestLaunchers::commandsOpenTheirWindows_data()
{
    // A command is written as kind and target with a colon between them. "tab:3" sets the tab bar
    // to index 3, and "start:editAccountRequested(int)" emits that signal of the start page.
    // Signatures have to be in Qt's normalised form, without blanks or parameter names, or they
    // won't be found.
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<bool>("windowIsParent");
    QTest::addColumn<bool>("deletedWhenClosed");
    QTest::newRow("Ctrl+Shift+E adds an external account, on the window") << "key:E"
                                                                          << "AddNewAccountDialog" << true << false;
    QTest::newRow("start page's external account, on the window") << "start:addExternalAccountRequested()"
                                                                  << "AddNewAccountDialog" << true << false;
    QTest::newRow("Ctrl+Shift+N adds a service account, on the window") << "key:N"
                                                                        << "NorvaneAccountDialog" << true << false;
    QTest::newRow("start page's service account, on the window") << "start:addNorvaneAccountRequested()"
                                                                 << "NorvaneAccountDialog" << true << false;
    QTest::newRow("Account Settings, on the window") << "button:settingsButton"
                                                     << "SettingsDialog" << true << false;
    QTest::newRow("start page's edit account, on the window") << "start:editAccountRequested(int)"
                                                              << "SettingsDialog" << true << false;
    QTest::newRow("application settings, on the window") << "button:appSettingsButton"
                                                         << "ApplicationSettingsDialog" << true << false;
    QTest::newRow("blacklist, without a parent") << "button:blacklistBtn"
                                                 << "BlackListDialog" << false << false;
    QTest::newRow("invitations, without a parent") << "button:inviteBtn"
                                                   << "InviteContactsWizard" << false << false;
    // The one row whose dialog deletes itself on closing. The others have to be gone as soon as
    // the command returns.
    QTest::newRow("import and export chooser, on the window, deleted when closed")
        << "button:importExportButton"
        << "SelectActionDialog" << true << true;
    QTest::newRow("Ctrl+R reports a problem, without a parent") << "key:R"
                                                                << "SendReportDialog" << false << false;
    QTest::newRow("Send Report tab reports a problem, without a parent") << "tab:3"
                                                                         << "SendReportDialog" << false << false;
}

void TestLaunchers::commandsOpenTheirWindows()
{
    QFETCH(QString, command);
    QFETCH(QString, dialog);
    QFETCH(bool, windowIsParent);
    QFETCH(bool, deletedWhenClosed);
    // Every window here runs through the prompt's exec(), that is modally.
    QWidget *parent = reinterpret_cast<QWidget *>(quintptr(1));
    // The pointer clears itself when the dialog is destroyed, which lets the end of the test tell
    // who owned it.
    QPointer<QDialog> opened;
    m_prompt.onDialog = [&](QDialog *shown) {
        parent = shown->parentWidget();
        opened = shown;
        // Closing is a separate step because a dialog set to delete itself does so on close, while
        // returning Rejected just tells the command how it ended.
        shown->close();
        return int(QDialog::Rejected);
    };
    const QString kind = command.section(QLatin1Char(':'), 0, 0);
    const QString what = command.section(QLatin1Char(':'), 1);
    if (kind == QLatin1String("key")) {
        const Qt::Key key = what == QLatin1String("E") ? Qt::Key_E : what == QLatin1String("N") ? Qt::Key_N : Qt::Key_R;
        // Reporting a problem takes Ctrl alone, the two account commands take Ctrl and Shift.
        const Qt::KeyboardModifiers modifiers
            = key == Qt::Key_R ? Qt::ControlModifier : Qt::ControlModifier | Qt::ShiftModifier;
        // A release without a press is enough, because the window acts on the release. It is sent
        // straight to the window, so it doesn't depend on which child has the focus.
        QTest::keyRelease(m_window.get(), key, modifiers);
    } else if (kind == QLatin1String("button")) {
        QAbstractButton *pressed = button(m_window.get(), what);
        QVERIFY(pressed);
        pressed->click();
    } else if (kind == QLatin1String("tab")) {
        m_window->findChild<QTabWidget *>(QStringLiteral("tabWidgetToolBar"))->setCurrentIndex(what.toInt());
    } else {
        auto *page = m_window->findChild<AccountStartPage *>();
        QVERIFY(page);
        // The search runs on the signature text and gives -1 if the signal was renamed or its
        // parameters changed; the message then names the missing one.
        const int signal = page->metaObject()->indexOfSignal(qPrintable(what));
        QVERIFY2(signal >= 0, qPrintable(what));
        const QMetaMethod method = page->metaObject()->method(signal);
        // Invoking a signal through the meta-object emits it. The signal for editing takes an
        // account id, so Ann's is passed along. The dialog has been through the prompt when this
        // returns, and the next comparison relies on that.
        QVERIFY(method.parameterCount() == 0 ? method.invoke(page, Qt::DirectConnection)
                                             : method.invoke(page, Qt::DirectConnection, Q_ARG(int, m_ann)));
    }
    QCOMPARE(m_prompt.dialogs, QStringList { dialog });
    QCOMPARE(parent, windowIsParent ? static_cast<QWidget *>(m_window.get()) : nullptr);
    // Deletion on close is deferred to the event loop, so it has to be waited for. For the rest an
    // immediate check is right, and stricter.
    if (deletedWhenClosed)
        QTRY_VERIFY(opened.isNull());
    else
        QVERIFY(opened.isNull()); // it lived on the stack of its command
    QVERIFY(m_prompt.boxes.isEmpty());
}

void TestLaunchers::addressBookIsOneWindow()
{
    QAbstractButton *compose = button(m_window.get(), QStringLiteral("composeButton"));
    QVERIFY(compose);
    button(m_window.get(), QStringLiteral("addressBookButton"))->click();
    QList<AddressBookWindow *> books = m_window->findChildren<AddressBookWindow *>();
    QCOMPARE(books.size(), 1);
    QPointer<AddressBookWindow> book = books.first();
    QVERIFY(book->isWindow());
    QVERIFY(book->isVisible());
    // The window system decides when a window becomes active, so activation is polled for. The
    // empty dialog list after it shows that the address book is not modal and doesn't pass through
    // the prompt.
    QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget *>(book.data()));
    QCOMPARE(m_prompt.dialogs, QStringList());

    // A second press re-activates the same window and passes on whether
    // composing is possible, in both directions; its compose button needs a
    // chosen contact with an address.
    auto *bookTree = book->findChild<QTreeView *>(QStringLiteral("booksTreeView"));
    // The search descends into all levels from the first top row and stops at one hit. Matching
    // the start of the text lets the entry carry more after the name.
    const QModelIndexList friends = bookTree->model()->match(bookTree->model()->index(0, 0), Qt::DisplayRole,
        QStringLiteral("Friends"), 1, Qt::MatchStartsWith | Qt::MatchRecursive);
    QCOMPARE(friends.size(), 1);
    bookTree->selectionModel()->setCurrentIndex(friends.first(), QItemSelectionModel::ClearAndSelect);
    auto *contacts = book->findChild<QTableView *>(QStringLiteral("contactsTableView"));
    // Choosing the book fills the table; the one row is the contact stored in initTestCase().
    QTRY_COMPARE(contacts->model()->rowCount(), 1);
    contacts->selectionModel()->setCurrentIndex(
        contacts->model()->index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    auto *bookCompose = book->findChild<QAbstractButton *>(QStringLiteral("writeBtn"));
    QVERIFY(bookCompose);
    QVERIFY(bookCompose->isEnabled());
    // Each round first makes the main window active and sets the book's button to the opposite of
    // the wanted state. With enabled false, the book's button is switched on by hand and the press
    // has to switch it off. Without this setup, a press that did nothing could pass.
    for (bool enabled : { false, true }) {
        m_window->activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget *>(m_window.get()));
        compose->setEnabled(enabled);
        bookCompose->setEnabled(!enabled);
        button(m_window.get(), QStringLiteral("addressBookButton"))->click();
        QCOMPARE(m_window->findChildren<AddressBookWindow *>().size(), 1);
        QCOMPARE(bookCompose->isEnabled(), enabled);
        QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget *>(book.data()));
    }

    // Closed, it deletes itself; the menu's entry then builds a new one.
    book->close();
    // The deletion is deferred, so the pointer clears a little later. The count of windows has to
    // be back at 0 before the menu entry is tried, or its result couldn't be told from the old
    // window.
    QTRY_VERIFY(book.isNull());
    QCOMPARE(m_window->findChildren<AddressBookWindow *>().size(), 0);
    m_window->findChild<QAction *>(QStringLiteral("addressBookAction"))->trigger();
    books = m_window->findChildren<AddressBookWindow *>();
    QCOMPARE(books.size(), 1);
    QVERIFY(books.first()->isVisible());
    books.first()->close();
}

void TestLaunchers::accountSettingsRunOnceWithItsSignals()
{
    MainWindow *window = m_window.get();
    QStandardItemModel *model = tree(window);
    // The settings are expected to open on the account selected here. Bob is the second account,
    // so simply taking the first would be noticed.
    treeView(window)->selectionModel()->setCurrentIndex(
        folderOf(m_bob, MainWindow::Inbox)->index(), QItemSelectionModel::ClearAndSelect);
    Profile carol;
    carol.setProfileName(QStringLiteral("Carol"));
    carol.setEmail(QStringLiteral("carol@z.org"));
    carol.setType(2);
    carol.setIsActiveProfile(true);
    // Carol is in the store now, but the tree doesn't know her yet. That lets the signal further
    // down be seen as what adds the third row.
    QVERIFY(Manager::instance()->addProfile(&carol));

    int shownProfile = 0, shownForm = 0;
    // This runs inside the window's own call, while the settings count as open. Requests made from
    // here are therefore nested ones, and they have to be dropped instead of opening a second
    // dialog.
    m_prompt.onDialog = [&](QDialog *dialog) {
        auto *settings = qobject_cast<SettingsDialog *>(dialog);
        if (!settings)
            return int(QDialog::Rejected);
        // The settings dialog selects its start page in its own tree, where the account id and the
        // page id are kept as item data.
        const QModelIndex current
            = settings->findChild<QTreeView *>(QStringLiteral("settingsTreeView"))->selectionModel()->currentIndex();
        shownProfile = current.data(SettingsDialog::ProfileIdRole).toInt();
        shownForm = current.data(SettingsDialog::FormIdRole).toInt();
        // Asked again from the button, the start page and the key manager
        // while it runs: nothing more opens.
        button(window, QStringLiteral("settingsButton"))->click();
        window->showSettingsDialogFor(m_ann);
        window->onKeystoreSettingsRequested(m_ann);

        // Its four signals reach the tree and the mailbox update.
        Profile renamed = Manager::instance()->profile(m_bob);
        renamed.setProfileName(QStringLiteral("Robert"));
        // The new name exists in a copy and is not written to the store. The changed tree text can
        // therefore come just from the profile carried by the signal.
        emit settings->updateProfile(renamed);
        emit settings->addProfile(carol);
        emit settings->keyReadyForProfile(m_ann);
        return int(QDialog::Rejected);
    };
    button(window, QStringLiteral("settingsButton"))->click();
    // One entry although the settings were asked for four times: the click here, and three more
    // requests from within the running dialog.
    QCOMPARE(m_prompt.dialogs, QStringList { "SettingsDialog" });
    QCOMPARE(shownProfile, m_bob);
    QCOMPARE(shownForm, int(SettingsFormId::Identity));
    QCOMPARE(window->accountItemById(m_bob)->text(), QStringLiteral("Robert (b@y.org)"));
    QCOMPARE(model->rowCount(), 3);
    const QModelIndex current = treeView(window)->selectionModel()->currentIndex();
    // Adding the account also selected it: the current item is a folder, and its parent carries
    // Carol's id.
    QCOMPARE(current.parent().data(MainWindow::IdRole).toInt(), carol.id());
    // The mailbox named is Ann's, because hers was the id sent with keyReadyForProfile().
    QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("Updating Mailbox: a@x.org..."));

    // Once it has ended, the next request opens it again, here from the key
    // manager on the key page; its removal signal drops the account node.
    m_prompt.onDialog = [&](QDialog *dialog) {
        auto *settings = qobject_cast<SettingsDialog *>(dialog);
        // The signal alone removes the node, taking the tree from 3 rows to 2. The store still
        // holds the account until the last line removes it, which the next init() needs.
        emit settings->removeProfile(carol.id());
        return int(QDialog::Rejected);
    };
    window->showSettingsDialogFor(m_ann, SettingsFormId::ManageKeys);
    QCOMPARE(m_prompt.dialogs, (QStringList { "SettingsDialog", "SettingsDialog" }));
    QCOMPARE(model->rowCount(), 2);
    QVERIFY(!window->accountItemById(carol.id()));
    QVERIFY(Manager::instance()->removeProfile(carol.id()));
}

void TestLaunchers::acceptedExternalAccountIsSelected()
{
    const QString address = QStringLiteral("new@mail.test");
    // The registry's reply has to be in place before the wizard asks about this address. It says
    // that the address doesn't exist there, and the wizard goes on to set up an external account.
    m_registry.answerLine(QStringLiteral("HOMEBRIDGE_FIND: NAME=") + address, QStringLiteral("FAILED_NOT_EXISTS"));
    m_prompt.answerYes = false; // no connection check before Finish
    m_prompt.onDialog = [&](QDialog *dialog) {
        auto *wizard = qobject_cast<AddNewAccountDialog *>(dialog);
        if (!wizard)
            return int(QDialog::Rejected);
        // The prompt passes the dialog on without running it modally, so it is shown here before
        // anything is typed.
        wizard->show();
        QTest::keyClicks(wizard->findChild<QLineEdit *>(QStringLiteral("nameEdit")), QStringLiteral("New"));
        QTest::keyClicks(wizard->findChild<QLineEdit *>(QStringLiteral("firstNameEdit")), QStringLiteral("Nia"));
        QTest::keyClicks(wizard->findChild<QLineEdit *>(QStringLiteral("lastNameEdit")), QStringLiteral("Ew"));
        QTest::keyClicks(wizard->findChild<QLineEdit *>(QStringLiteral("emailEdit")), address);
        QTest::keyClicks(wizard->findChild<QLineEdit *>(QStringLiteral("passwordLineEdit")), QStringLiteral("pw"));
        wizard->findChild<QCheckBox *>(QStringLiteral("autoConfigureCheckBox"))->setChecked(false);
        wizard->findChild<QPushButton *>(QStringLiteral("pushButtonNext"))->click();
        wizard->findChild<QPushButton *>(QStringLiteral("pushButtonFinish"))->click();
        // The wizard's own result is returned instead of a fixed Accepted. If Finish refused the
        // input, the main window would see a dialog that was not accepted.
        return wizard->result();
    };
    QTest::keyRelease(m_window.get(), Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
    // One box is expected, the question that answerYes declines. A warning from one of the pages
    // would be a second, and the failure text prints them all.
    QVERIFY2(m_prompt.boxes.size() == 1, qPrintable(m_prompt.boxes.join('\n')));
    const Profile stored = Manager::instance()->profileByEmail(address);
    QVERIFY(stored.id() > 0);
    QStandardItem *node = m_window->accountItemById(stored.id());
    QVERIFY(node);
    QCOMPARE(node->rowCount() > 0, true);
    const QModelIndex current = treeView(m_window.get())->selectionModel()->currentIndex();
    // Folder and account nodes keep their ids under the same role, so the kind is checked first.
    // The selection has to be the inbox below the new account, not the account node.
    QCOMPARE(current.data(MainWindow::NodeKindRole).toInt(), int(MainWindow::FolderNode));
    QCOMPARE(current.data(MainWindow::IdRole).toInt(), int(MainWindow::Inbox));
    QCOMPARE(current.parent().data(MainWindow::IdRole).toInt(), stored.id());

    // A dialog that was not accepted adds nothing.
    m_prompt.onDialog = nullptr;
    // Counted after the first part, so the new account is included and the number is 3. Opening
    // the dialog again without accepting it must leave it there.
    const int rows = tree(m_window.get())->rowCount();
    QTest::keyRelease(m_window.get(), Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(tree(m_window.get())->rowCount(), rows);
    QVERIFY(Manager::instance()->removeProfile(stored.id()));
}

// The archive import receives into the account the user works in, the one
// selected in the tree, not the first of the list.
void TestLaunchers::importWizardTakesTheSelectedAccount()
{
    // Bob comes second in the list, so an import that took the first account would show Ann's
    // address in the box.
    treeView(m_window.get())
        ->selectionModel()
        ->setCurrentIndex(folderOf(m_bob, MainWindow::Inbox)->index(), QItemSelectionModel::ClearAndSelect);
    m_prompt.onDialog = [&](QDialog *dialog) {
        // The choice has to be made before OK, which is what ends the chooser. The wizard opens
        // after the chooser, outside the prompt, and is then found as a child of the main window.
        dialog->findChild<QRadioButton *>(QStringLiteral("radioImportData"))->click();
        dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        return int(QDialog::Accepted);
    };
    button(m_window.get(), QStringLiteral("importExportButton"))->click();
    QPointer<ImportDataWizard> wizard = m_window->findChild<ImportDataWizard *>();
    QVERIFY(wizard);
    QCOMPARE(wizard->findChild<QComboBox *>(QStringLiteral("comboBox"))->currentText(), QStringLiteral("b@y.org"));
    // Set before closing, because close() may ask for confirmation and a no would keep the wizard
    // open.
    m_prompt.answerYes = true;
    wizard->close();
    QTRY_VERIFY(wizard.isNull());
}

void TestLaunchers::serviceAccountDialogResetsTheRightPanel_data()
{
    QTest::addColumn<int>("result");
    QTest::newRow("accepted resets the panes") << int(QDialog::Accepted);
    QTest::newRow("cancelled leaves them") << int(QDialog::Rejected);
}

void TestLaunchers::serviceAccountDialogResetsTheRightPanel()
{
    QFETCH(int, result);
    auto *splitter = m_window->findChild<QSplitter *>(QStringLiteral("splitter_rightPanel"));
    const int width = splitter->width();
    // Leaves enough room for the left pane of 60 to differ clearly from an equal share.
    QVERIFY(width > 300);
    QList<int> squeezed = splitter->sizes();
    squeezed[0] = 60;
    // The third pane gets what is left after the first, the middle and the two handles. With a
    // width of 1000, a middle of 200 and handles of 5 that is 1000 - 60 - 200 - 10 = 730.
    squeezed[2] = width - 60 - squeezed[1] - 2 * splitter->handleWidth();
    splitter->setSizes(squeezed);
    // Read back because a splitter may adjust the requested sizes to the minimum sizes of its
    // panes. The cancelled row compares with what was really applied.
    squeezed = splitter->sizes();
    m_prompt.onDialog = [&](QDialog *) { return result; };
    QMetaObject::invokeMethod(m_window->findChild<AccountStartPage *>(), "addNorvaneAccountRequested");
    QCOMPARE(m_prompt.dialogs, QStringList { "NorvaneAccountDialog" });
    const QList<int> sizes = splitter->sizes();
    // Equal shares are tested with some slack for handles and rounding. With the numbers above, a
    // reset that kept the middle would give 395 each, while the squeezed panes differ by 670; the
    // tolerance with handles of 5 is 11.
    if (result == QDialog::Accepted) {
        // The list and the preview share the width again.
        QVERIFY2(qAbs(sizes[0] - sizes[2]) <= 2 * splitter->handleWidth() + 1,
            qPrintable(QStringLiteral("%1 %2").arg(sizes[0]).arg(sizes[2])));
    } else {
        QCOMPARE(sizes, squeezed);
    }
}

void TestLaunchers::applicationSettingsRedrawThePreview_data()
{
    // The pictures load just when the box is ticked and the dialog accepted; the first two rows
    // each lack one of the two.
    QTest::addColumn<bool>("allow");
    QTest::addColumn<bool>("accept");
    QTest::addColumn<bool>("loaded");
    QTest::newRow("accepted without remote content: still blocked") << false << true << false;
    QTest::newRow("cancelled with remote content ticked: still blocked") << true << false << false;
    QTest::newRow("accepted allowing remote content: the pictures load") << true << true << true;
}

void TestLaunchers::applicationSettingsRedrawThePreview()
{
    QFETCH(bool, allow);
    QFETCH(bool, accept);
    QFETCH(bool, loaded);
    // Requests from earlier rows are dropped, because the whole list of paths is compared below.
    m_server.clear();
    selectMessage(m_remoteId);
    // Waits until the message is shown with its content blocked. Otherwise a request seen later
    // could not be put down to the settings dialog.
    QTRY_VERIFY(m_window->findChild<QWidget *>(QStringLiteral("blockedContentInfoWidget"))->isVisible());
    m_prompt.onDialog = [&](QDialog *dialog) {
        if (!qobject_cast<ApplicationSettingsDialog *>(dialog))
            return int(QDialog::Rejected);
        dialog->findChild<QCheckBox *>(QStringLiteral("checkBoxAllowRemoteContent"))->setChecked(allow);
        auto *inbox = dialog->findChild<QSpinBox *>(QStringLiteral("spinBoxInbox"));
        // The interval is changed as well, so the accepted row without remote content also hands
        // in settings that differ from the stored ones.
        inbox->setValue(inbox->value() + 1);
        if (!accept)
            return int(QDialog::Rejected);
        dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        return dialog->result();
    };
    button(m_window.get(), QStringLiteral("appSettingsButton"))->click();
    QCOMPARE(m_prompt.dialogs, QStringList { "ApplicationSettingsDialog" });
    if (loaded) {
        QTRY_COMPARE(m_server.paths(), QStringList { QStringLiteral("/launch.png") });
        // Back to the default for the rows that follow.
        ApplicationSettings settings = Manager::instance()->applicationSettings();
        QVERIFY(settings.isRemoteContentAllowed());
        // Keeps both intervals as they are now stored and turns remote content off again. This
        // setting lives in the shared store, so a new window alone would not undo it.
        QVERIFY(Manager::instance()->editApplicationSettings(
            ApplicationSettings(settings.checkInboxTime(), settings.checkOutboxTime(), false)));
    } else {
        // The absence of a request can't be polled for. A fixed wait gives an unwanted one time to
        // arrive before the list is required to be empty.
        QTest::qWait(300);
        QCOMPARE(m_server.paths(), QStringList());
    }
}

void TestLaunchers::blacklistRefreshesSpamAndInbox()
{
    // The two items are fetched once and read again at the end, so the refresh has to update the
    // existing nodes.
    QStandardItem *inbox = folderOf(m_bob, MainWindow::Inbox);
    QStandardItem *spam = folderOf(m_bob, MainWindow::Spam);
    QTRY_COMPARE(inbox->text(), QStringLiteral("Inbox (2)"));
    const QString spamBefore = spam->text();
    m_prompt.onDialog = [&](QDialog *dialog) {
        auto *blacklist = qobject_cast<BlackListDialog *>(dialog);
        if (!blacklist)
            return int(QDialog::Rejected);
        // As when the dialog moves a blacklisted sender's mail to Spam.
        Email email = Manager::instance()->email(m_bobInbox.first());
        email.setIsSpam(true);
        // The store is changed before the signal goes out, because the window reads the counts
        // again when it arrives. Emitting first would refresh the old numbers.
        Manager::instance()->editEmail(email);
        emit blacklist->spamUpdated();
        return int(QDialog::Accepted);
    };
    button(m_window.get(), QStringLiteral("blacklistBtn"))->click();
    QCOMPARE(m_prompt.dialogs, QStringList { "BlackListDialog" });
    // Moving one of the two unread messages leaves one in the inbox and puts one in Spam. The
    // comparison with the earlier text rules out that Spam had shown "(1)" all along.
    QTRY_COMPARE(inbox->text(), QStringLiteral("Inbox (1)"));
    QTRY_COMPARE(spam->text(), QStringLiteral("Spam (1)"));
    QVERIFY(spamBefore != spam->text());
    Email email = Manager::instance()->email(m_bobInbox.first());
    // The message goes back to the inbox, so that Bob again has two unread messages for whatever
    // runs later.
    email.setIsSpam(false);
    QVERIFY(Manager::instance()->editEmail(email));
}

void TestLaunchers::problemReport_data()
{
    QTest::addColumn<bool>("storeFails");
    QTest::newRow("the report gets the logs and every account's address") << false;
    QTest::newRow("a failing account list warns and opens nothing") << true;
}

void TestLaunchers::problemReport()
{
    QFETCH(bool, storeFails);
    const QString logs = TestEnv::freshDir(QStringLiteral("launcher-logs"));
    const QString previousLogs = LogFileWriter::instance().logDir();
    // The writer is shared by the whole program, so the previous directory is remembered and put
    // back as soon as the key has been handled.
    LogFileWriter::instance().setLogDir(logs);
    // The files are created out of order and with one of another type. The expected list holds
    // a.log before b.log and no notes.txt, so both the sorting and the filter are tested.
    for (const char *name : { "b.log", "a.log", "notes.txt" }) {
        QFile file(logs + QLatin1Char('/') + QLatin1String(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("line\n");
    }
    QList<QPair<QString, QString>> files;
    QString accounts;
    m_prompt.onDialog = [&](QDialog *dialog) {
        if (auto *report = qobject_cast<SendReportDialog *>(dialog)) {
            // The list and the accounts are copied here, since the report belongs to a dialog that
            // is gone when the command returns.
            files = report->report()->zipTool()->files;
            accounts = report->report()->accounts;
        }
        return int(QDialog::Rejected);
    };
    if (storeFails)
        QVERIFY(hideAccountTable(true));
    QTest::keyRelease(m_window.get(), Qt::Key_R, Qt::ControlModifier);
    // The table gets its name back before anything is compared: a failing comparison leaves the
    // function at once and would otherwise leave the store without it.
    if (storeFails)
        QVERIFY(hideAccountTable(false));
    LogFileWriter::instance().setLogDir(previousLogs);
    if (storeFails) {
        // A recorded box is its kind, title and text joined by bars, and the title here is the
        // application's name. The empty dialog list after it shows that the warning replaces the
        // report.
        QCOMPARE(m_prompt.boxes,
            QStringList { QStringLiteral("warning|%1|An internal error occured, please try again later.")
                              .arg(QCoreApplication::applicationName()) });
        QCOMPARE(m_prompt.dialogs, QStringList());
        return;
    }
    QCOMPARE(m_prompt.boxes, QStringList());
    QCOMPARE(m_prompt.dialogs, QStringList { "SendReportDialog" });
    // Addresses are joined by a comma without a blank, in the order in which the accounts were
    // added.
    QCOMPARE(accounts, QStringLiteral("a@x.org,b@y.org"));
    // Each pair holds the relative name below logs/ first and the full path on disk second.
    const QList<QPair<QString, QString>> expected { { QStringLiteral("logs/a.log"), logs + QStringLiteral("/a.log") },
        { QStringLiteral("logs/b.log"), logs + QStringLiteral("/b.log") } };
    QCOMPARE(files, expected);
}

QTEST_MAIN(TestLaunchers)
#include "tst_launchers.moc"
