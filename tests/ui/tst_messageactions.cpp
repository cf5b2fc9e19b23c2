// The message actions of the main window against the real engine and store:
// the row menu per folder and selection, read and favorite marks (a mark
// and a search that stay when mail arrives), spam with
// the blacklist, Trash and Restore behind the busy dialog, moves that keep
// each message's own type, permanent deletion with its files, emptying
// Trash, the drop decisions, a real drag onto a folder of the tree (under
// Xvfb: the offscreen platform ends every drag at once) and the Delete key;
// actions on a selection of conversations that read no account-wide
// conversation look-up on the GUI thread; a change the store refuses: told,
// and not shown as made; a mark that another writer holds up: kept once it
// is done.
#include "AddressBookFixture.h"
#include "DeleteFromServerEvent.h"
#include "EventBus.h"
#include "GuiThreadStatements.h"
#include "MainWindowFixture.h"
#include "MessageItem.h"
#include "Progress.h"
#include "ProgressDialog.h"
#include "StoreConnection.h"
#include "StoreDamage.h"
#include "SubscriptionManager.h"

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardItem>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>
#include <QToolButton>

using namespace WindowFixture;

namespace {

// Rows of the Inbox, by subject: a three-message conversation ("thread a",
// "thread b", "thread c", shown as "thread a"), "single" and "blocked"
// (from spam@bad.org).
struct Ids
{
    int threadA = 0, threadB = 0, threadC = 0, single = 0, blocked = 0;
    int sentOne = 0;
    int withFile = 0;
    int custom = 0;
};

// The server deletions the engine is asked for, as "account: id,id".
class ServerDeletions : public QObject
{
    Q_OBJECT
public:
    ServerDeletions()
    {
        m_subscription
            = EventBus::instance()->subscribe(&DeleteFromServerEvent::staticMetaObject, this, SLOT(onEvent(EventPtr)));
    }
    ~ServerDeletions() override
    {
        if (m_subscription)
            m_subscription->deactivate();
    }
    QStringList requests;

public slots:
    void onEvent(EventPtr event)
    {
        if (auto *request = qobject_cast<DeleteFromServerEvent *>(event.data())) {
            QStringList ids;
            QList<int> sorted = request->emailIds();
            std::sort(sorted.begin(), sorted.end());
            for (int id : sorted)
                ids << QString::number(id);
            requests << QStringLiteral("%1: %2").arg(request->profileId()).arg(ids.join(QLatin1Char(',')));
        }
    }

private:
    SubscriptionManager *m_subscription = nullptr;
};

} // namespace

class TestMessageActions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void messageMenu_data();
    void messageMenu();
    void readMarksTheConversationFavoriteOnlyTheSelection();
    void markedUnreadStaysUnreadWhenMailArrives();
    void searchStaysWhenMailArrives();
    void wildcardReferencesActOnTheirOwnMessage();
    void spamFollowsTheFirstRow();
    void mixedMoveIntoTrashAndBackKeepsTypes();
    void moveIntoCustomFolderKeepsTypes();
    void moveWithoutMessagesChangesNothing();
    void conversationMembersKeepTheirType_data();
    void conversationMembersKeepTheirType();
    void deletePermanentlyRemovesFiles();
    void deletePermanentlyTakesTheWholeConversationInTrash();
    void emptyTrash();
    void dropDecision_data();
    void dropDecision();
    void realDragOntoAFolder_data();
    void realDragOntoAFolder();
    void deleteKey_data();
    void deleteKey();
    void otherFoldersCountsIgnoreTheSearch();
    void nextRowIsShownAfterARemoval_data();
    void nextRowIsShownAfterARemoval();
    void selectionActionsReadNoReferencesOnTheGuiThread_data();
    void selectionActionsReadNoReferencesOnTheGuiThread();
    void refusedChangeIsToldAndNotShown_data();
    void refusedChangeIsToldAndNotShown();
    void refusedReadMarkOfAShownMessageIsToldAndNotShown_data();
    void refusedReadMarkOfAShownMessageIsToldAndNotShown();
    void markWaitingForABusyWriterIsKept_data();
    void markWaitingForABusyWriterIsKept();

private:
    void addFixture();
    QListView *list() { return m_window->findChild<QListView *>(QStringLiteral("messagesListView")); }
    // Selects the list rows whose subjects are given (the first one current).
    void selectRows(const QStringList &subjects);
    QStringList subjects();
    // The message as the store keeps it once the window's read marks are
    // written (they are written off the window's thread).
    Email stored(int id)
    {
        if (m_window && !QTest::qWaitFor([this] { return m_window->readMarksWritten(); }, 10000))
            qWarning("The window's read marks were not written in 10 s");
        return Manager::instance()->email(id);
    }
    void showFolder(int row, const QString &label);
    bool isRemoved(int id);
    void waitForBusyDialogToGo();
    // Chooses the entry of the current row's menu; false when it has none.
    bool chooseInRowMenu(const QString &entry);

    WindowPrompt m_prompt;
    int m_carol = 0;
    int m_dave = 0;
    Ids m_ids;
    std::unique_ptr<MainWindow> m_window;
};

void TestMessageActions::initTestCase()
{
    UserPrompt::install(&m_prompt);
}

void TestMessageActions::addFixture()
{
    Manager *manager = Manager::instance();
    m_carol = addAccount(QStringLiteral("carol@example.org"), QStringLiteral("carol@example.org"), 4);
    m_dave = addAccount(QStringLiteral("dave@example.org"), QStringLiteral("Dave"), 3);
    QVERIFY(m_carol > 0 && m_dave > 0);
    CustomFolder folder;
    folder.setProfileId(m_carol);
    folder.setName(QStringLiteral("Work"));
    QVERIFY(manager->addCustomFolder(&folder));
    m_ids.custom = folder.id();
    auto add = [&](int type, const QString &subject, const QString &from, int minutes, const QString &root) {
        Email email = message(m_carol, type, subject, from, minutes);
        if (!root.isEmpty()) {
            email.setHdrMessageId(minutes == 1 ? root : QStringLiteral("<%1@example.org>").arg(minutes));
            email.setHdrReferences({ root });
        }
        email.setIsRead(false);
        if (!manager->addEmail(&email))
            return 0;
        return email.id();
    };
    const QString root = QStringLiteral("<root@example.org>");
    m_ids.threadA = add(0, QStringLiteral("thread a"), QStringLiteral("Ann <ann@example.org>"), 1, root);
    m_ids.threadB = add(0, QStringLiteral("thread b"), QStringLiteral("ann@example.org"), 2, root);
    m_ids.threadC = add(0, QStringLiteral("thread c"), QStringLiteral("Ann <ann@example.org>"), 3, root);
    m_ids.single = add(0, QStringLiteral("single"), QStringLiteral("Bo <bo@example.org>"), 10, QString());
    m_ids.blocked = add(0, QStringLiteral("blocked"), QStringLiteral("spam@bad.org"), 11, QString());
    m_ids.sentOne = add(2, QStringLiteral("sent one"), QStringLiteral("carol@example.org"), 12, QString());
    QVERIFY(m_ids.threadA && m_ids.threadB && m_ids.threadC && m_ids.single && m_ids.blocked && m_ids.sentOne);
    QCOMPARE(stored(m_ids.threadC).referencedEmailIds().size(), 2);

    // A message with a stored file.
    m_ids.withFile = add(0, QStringLiteral("with file"), QStringLiteral("f@example.org"), 13, QString());
    Attachment attachment;
    attachment.setEmailId(m_ids.withFile);
    attachment.setName(QStringLiteral("a.bin"));
    attachment.setRelativeFilePath(QStringLiteral("a/c/actions-test-file.bin"));
    attachment.setType(Attachment::FileAttachment);
    QVERIFY(manager->addAttachment(&attachment));
    QDir().mkpath(QFileInfo(Utils::filesDirFilePath(attachment.relativeFilePath())).path());
    QFile file(Utils::filesDirFilePath(attachment.relativeFilePath()));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("content");
}

void TestMessageActions::init()
{
    // Every test starts from a fresh store with the same accounts and messages.
    m_window.reset();
    freshProfile(&m_prompt);
    m_prompt.reset();
    {
        auto window = startedWindow();
        QVERIFY(window);
        addFixture();
    }
    m_window = startedWindow();
    QVERIFY(m_window);
    showFolder(0, QStringLiteral("Showing messages 1-4 of 4"));
    // The start's own writes in the background are over (the store check's
    // verdict, followed by the header save): on a loaded machine one of them
    // could still hold the store when a test's first change comes, and the
    // window, which waits for no writer, would have that change refused.
    QTRY_VERIFY_WITH_TIMEOUT(Manager::instance()->headerSaveEnded(), 30000);
}

void TestMessageActions::cleanup()
{
    m_window.reset();
    AddressBookFixture::runOnStore(QStringLiteral("DROP TRIGGER IF EXISTS refuse"));
}

void TestMessageActions::showFolder(int row, const QString &label)
{
    // The label is cleared first so that only the new page can match it.
    m_window->findChild<QLabel *>(QStringLiteral("emailCountLabel"))->clear();
    selectFolder(m_window.get(), 0, row);
    m_window->selectMailbox();
    QCOMPARE(waitForLabel(m_window.get(), label), label);
}

bool TestMessageActions::isRemoved(int id)
{
    bool ok = false;
    const Email email = Manager::instance()->email(id, &ok);
    return !ok || !email.isValid() || email.isCompletelyRemoved();
}

QStringList TestMessageActions::subjects()
{
    QStringList shown;
    for (int row = 0; row < list()->model()->rowCount(); ++row)
        shown << list()->model()->index(row, 0).data().value<MessageItem *>()->subject();
    return shown;
}

void TestMessageActions::selectRows(const QStringList &wanted)
{
    QItemSelectionModel *selection = list()->selectionModel();
    selection->clearSelection();
    const QStringList shown = subjects();
    for (int i = 0; i < wanted.size(); ++i) {
        const QModelIndex index = list()->model()->index(shown.indexOf(wanted.at(i)), 0);
        QVERIFY2(index.isValid(), qPrintable(wanted.at(i)));
        if (i == 0)
            selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        else
            selection->select(index, QItemSelectionModel::Select);
    }
}

void TestMessageActions::waitForBusyDialogToGo()
{
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->findChild<ProgressDialog *>(), 10000);
}

bool TestMessageActions::chooseInRowMenu(const QString &entry)
{
    QMenu menu;
    m_window->buildMenuForMessage(list()->currentIndex().row(), &menu);
    QAction *action = WindowPrompt::find(&menu, { entry });
    if (!action)
        return false;
    m_window->processMenuActionOfMessage(list()->currentIndex().row(), action);
    return true;
}

void TestMessageActions::messageMenu_data()
{
    QTest::addColumn<int>("folderRow");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("carolTargets");
    const QStringList allTargets { "Inbox", "Drafts", "Sent", "Spam", "Trash", "Favorite", "Work" };
    // Selecting a row reads it: the menu offers to mark it unread again.
    QTest::newRow("one row of Inbox") << 0 << "Showing messages 1-4 of 4" << QStringList { "single" }
                                      << QStringList { "Open", "Save to PDF", "Reply", "Reply to All", "Forward",
                                             "Spam", "Move To Trash", "Mark as Unread", "Favorite", "Move to" }
                                      << allTargets;
    QTest::newRow("two rows: no Reply, Reply to All or Forward")
        << 0 << "Showing messages 1-4 of 4" << QStringList { "single", "blocked" }
        << QStringList { "Open", "Save to PDF", "Spam", "Move To Trash", "Mark as Unread", "Favorite", "Move to" }
        << allTargets;
    QTest::newRow("Sent: no Spam entry and no Spam target")
        << 3 << "Showing messages 1-1 of 1" << QStringList { "sent one" }
        << QStringList { "Open", "Save to PDF", "Reply", "Reply to All", "Forward", "Move To Trash", "Mark as Unread",
               "Favorite", "Move to" }
        << QStringList { "Inbox", "Drafts", "Sent", "Trash", "Favorite", "Work" };
}

void TestMessageActions::messageMenu()
{
    QFETCH(int, folderRow);
    QFETCH(QString, label);
    QFETCH(QStringList, rows);
    QFETCH(QStringList, entries);
    QFETCH(QStringList, carolTargets);
    showFolder(folderRow, label);
    selectRows(rows);
    QMenu menu;
    m_window->buildMenuForMessage(list()->currentIndex().row(), &menu);
    QStringList texts;
    for (QAction *action : menu.actions()) {
        if (!action->isSeparator())
            texts << action->text();
    }
    QCOMPARE(texts, entries);
    QMenu *moveMenu = menu.actions().last()->menu();
    QCOMPARE(moveMenu->actions().size(), 2);
    QMenu *carol = moveMenu->actions().first()->menu();
    QCOMPARE(moveMenu->actions().first()->data().toInt(), m_carol);
    QStringList targets;
    for (QAction *action : carol->actions())
        targets << action->text().section(QStringLiteral(" ("), 0, 0);
    QCOMPARE(targets, carolTargets);
}

void TestMessageActions::readMarksTheConversationFavoriteOnlyTheSelection()
{
    // Conversations show as one row: the first message stands for the three.
    QVERIFY2(subjects().contains(QStringLiteral("thread a")), qPrintable(subjects().join(",")));
    // Selecting the row reads the whole conversation.
    selectRows({ "thread a" });
    for (int id : { m_ids.threadA, m_ids.threadB, m_ids.threadC })
        QVERIFY(stored(id).isRead());
    QVERIFY(!stored(m_ids.single).isRead());
    // A dismissed menu changes nothing.
    m_window->processMenuActionOfMessage(list()->currentIndex().row(), nullptr);
    QVERIFY(stored(m_ids.threadC).isRead());
    QVERIFY(chooseInRowMenu(QStringLiteral("Mark as Unread")));
    for (int id : { m_ids.threadA, m_ids.threadB, m_ids.threadC })
        QVERIFY(!stored(id).isRead());
    QVERIFY(!list()->currentIndex().data().value<MessageItem *>()->isRead());
    QVERIFY(chooseInRowMenu(QStringLiteral("Mark as Read")));
    for (int id : { m_ids.threadA, m_ids.threadB, m_ids.threadC })
        QVERIFY(stored(id).isRead());
    QVERIFY(!stored(m_ids.single).isRead());
    QVERIFY(list()->currentIndex().data().value<MessageItem *>()->isRead());

    selectRows({ "thread a", "single" });
    m_window->setMessagesStatusFavorite();
    QVERIFY(stored(m_ids.threadA).isMarked());
    QVERIFY(stored(m_ids.single).isMarked());
    QVERIFY(!stored(m_ids.threadB).isMarked());
    QVERIFY(!stored(m_ids.threadC).isMarked());
    QVERIFY(!stored(m_ids.blocked).isMarked());
}

// The shown message marked unread stays so when arriving mail has the page
// read anew: putting the selection back on it is not the user opening it.
void TestMessageActions::markedUnreadStaysUnreadWhenMailArrives()
{
    selectRows({ "single" });
    QVERIFY(stored(m_ids.single).isRead());
    QVERIFY(chooseInRowMenu(QStringLiteral("Mark as Unread")));
    QVERIFY(!stored(m_ids.single).isRead());

    Email arrived = message(m_carol, 0, QStringLiteral("arrived"), QStringLiteral("Cy <cy@example.org>"), 20);
    arrived.setIsRead(false);
    QVERIFY(Manager::instance()->addEmail(&arrived));
    emit Manager::instance()->progress(m_carol)->incomingFinished(arrived.id());
    showArrivals(m_window.get());
    QCOMPARE(waitForLabel(m_window.get(), QStringLiteral("Showing messages 1-5 of 5")),
        QStringLiteral("Showing messages 1-5 of 5"));
    QTRY_VERIFY(subjects().contains(QStringLiteral("arrived")));

    const QModelIndex current = list()->currentIndex();
    QVERIFY(current.isValid());
    const MessageItem *shown = current.data().value<MessageItem *>();
    QCOMPARE(shown->subject(), QStringLiteral("single"));
    QVERIFY(!shown->isRead());
    QVERIFY(!stored(m_ids.single).isRead());
    QVERIFY(!stored(arrived.id()).isRead());
}

// Mail arriving while a search is shown has the search asked for again, not
// the folder: the search text and its results stay, with what came.
void TestMessageActions::searchStaysWhenMailArrives()
{
    auto *edit = m_window->findChild<QLineEdit *>(QStringLiteral("searchEdit"));
    edit->setText(QStringLiteral("single"));
    m_window->findChild<QAbstractButton *>(QStringLiteral("searchButton"))->click();
    QCOMPARE(waitForLabel(m_window.get(), "Showing messages 1-1 of 1"), QStringLiteral("Showing messages 1-1 of 1"));

    Email arrived = message(m_carol, 0, QStringLiteral("another single"), QStringLiteral("Cy <cy@example.org>"), 20);
    QVERIFY(Manager::instance()->addEmail(&arrived));
    emit Manager::instance()->progress(m_carol)->incomingFinished(arrived.id());
    showArrivals(m_window.get());
    QCOMPARE(waitForLabel(m_window.get(), "Showing messages 1-2 of 2"), QStringLiteral("Showing messages 1-2 of 2"));
    QCOMPARE(edit->text(), QStringLiteral("single"));
    QStringList shown = subjects();
    shown.sort();
    QCOMPARE(shown, QStringList({ "another single", "single" }));
}

// Received messages whose References are SQL wildcards beside three
// unrelated conversations: reading, trashing and reporting "its
// conversation" reaches that message alone.
void TestMessageActions::wildcardReferencesActOnTheirOwnMessage()
{
    Manager *manager = Manager::instance();
    // Two more conversations beside "thread a", a root and a reply each.
    QList<int> others { m_ids.threadA, m_ids.threadB, m_ids.threadC, m_ids.single, m_ids.blocked, m_ids.withFile };
    for (int c = 1; c <= 2; ++c) {
        const QString root = QStringLiteral("<other%1@example.org>").arg(c);
        for (int m = 0; m < 2; ++m) {
            Email email = message(m_carol, 0, QStringLiteral("other %1.%2").arg(c).arg(m),
                QStringLiteral("o%1@example.org").arg(c), 20 + 2 * c + m);
            email.setHdrMessageId(m == 0 ? root : QStringLiteral("<other%1-reply@example.org>").arg(c));
            if (m == 1)
                email.setHdrReferences({ root });
            email.setIsRead(false);
            QVERIFY(manager->addEmail(&email));
            others << email.id();
        }
    }
    QHash<QString, int> hostile;
    for (const QString &references : { QStringLiteral("%"), QStringLiteral("_") }) {
        Email email = message(m_carol, 0, QStringLiteral("hostile ") + references,
            QStringLiteral("h%1@evil.example").arg(hostile.size()), 40 + hostile.size());
        email.setHdrReferences({ references });
        email.setIsRead(false);
        QVERIFY(manager->addEmail(&email));
        QVERIFY(stored(email.id()).referencedEmailIds().isEmpty());
        hostile.insert(references, email.id());
    }
    for (int id : qAsConst(others))
        QVERIFY(!stored(id).referencedEmailIds().contains(hostile.value("%")));
    // Three conversations, three single messages and the two hostile ones.
    showFolder(0, QStringLiteral("Showing messages 1-8 of 8"));

    // Selecting marks read: the message alone.
    selectRows({ "hostile %" });
    QVERIFY(stored(hostile.value("%")).isRead());
    for (int id : qAsConst(others))
        QVERIFY(!stored(id).isRead());

    // Move To Trash: the message alone.
    m_window->setSelectedMessagesStatusDelete();
    waitForBusyDialogToGo();
    QVERIFY(stored(hostile.value("%")).isDeleted());
    for (int id : qAsConst(others) + QList<int> { hostile.value("_") })
        QVERIFY(!stored(id).isDeleted());

    // Spam: the message alone (and its sender's other mail, of which it has none).
    showFolder(0, QStringLiteral("Showing messages 1-7 of 7"));
    selectRows({ "hostile _" });
    m_window->setSelectedMessagesStatusSpam();
    QVERIFY(stored(hostile.value("_")).isSpam());
    for (int id : qAsConst(others) + QList<int> { hostile.value("%") })
        QVERIFY(!stored(id).isSpam());
}

void TestMessageActions::spamFollowsTheFirstRow()
{
    Manager *manager = Manager::instance();
    QVERIFY(manager->addSpamAddresses({ QStringLiteral("spam@bad.org") }));
    Email blocked = stored(m_ids.blocked);
    blocked.setIsSpam(true);
    QVERIFY(manager->editEmail(blocked));
    showFolder(0, QStringLiteral("Showing messages 1-3 of 3"));

    // First row not spam: both senders go on the blacklist, each message flips.
    selectRows({ "single", "thread a" });
    m_window->setSelectedMessagesStatusSpam();
    QVERIFY(stored(m_ids.single).isSpam());
    for (int id : { m_ids.threadA, m_ids.threadB, m_ids.threadC })
        QVERIFY(stored(id).isSpam());
    QVERIFY(manager->containsSpamAddress(QStringLiteral("bo@example.org")));
    QVERIFY(manager->containsSpamAddress(QStringLiteral("ann@example.org")));

    // In Spam, first row spam: the senders come off the list.
    showFolder(4, QStringLiteral("Showing messages 1-3 of 3"));
    selectRows({ "blocked", "single" });
    m_window->setSelectedMessagesStatusSpam();
    QVERIFY(!stored(m_ids.blocked).isSpam());
    QVERIFY(!stored(m_ids.single).isSpam());
    QVERIFY(!manager->containsSpamAddress(QStringLiteral("spam@bad.org")));
    QVERIFY(!manager->containsSpamAddress(QStringLiteral("bo@example.org")));
    QVERIFY(manager->containsSpamAddress(QStringLiteral("ann@example.org")));
}

void TestMessageActions::mixedMoveIntoTrashAndBackKeepsTypes()
{
    Manager *manager = Manager::instance();
    QVERIFY(manager->setEmailsFavoriteState({ m_ids.single, m_ids.sentOne }, true));
    showFolder(6, QStringLiteral("Showing messages 1-2 of 2"));
    QVERIFY(m_window->moveMessagesToFolder({ m_ids.sentOne, m_ids.single }, m_carol, MainWindow::Trash, true));
    QCOMPARE(stored(m_ids.sentOne).type(), 2);
    QCOMPARE(int(stored(m_ids.single).type()), 0);
    QVERIFY(stored(m_ids.sentOne).isDeleted());

    showFolder(5, QStringLiteral("Showing messages 1-2 of 2"));
    selectRows({ "single", "sent one" });
    m_window->setSelectedMessagesStatusDelete();
    auto *dialog = m_window->findChild<ProgressDialog *>();
    QVERIFY(dialog);
    QCOMPARE(dialog->labelText(), QStringLiteral("Processing emails, please wait a few seconds..."));
    waitForBusyDialogToGo();
    QCOMPARE(
        waitForLabel(m_window.get(), QStringLiteral("There are no messages")), QStringLiteral("There are no messages"));
    QVERIFY(!stored(m_ids.single).isDeleted());
    QCOMPARE(int(stored(m_ids.single).type()), 0);
    QCOMPARE(stored(m_ids.sentOne).type(), 2);
    showFolder(3, QStringLiteral("Showing messages 1-1 of 1"));
}

void TestMessageActions::moveIntoCustomFolderKeepsTypes()
{
    QVERIFY(m_window->moveMessagesToFolder({ m_ids.sentOne, m_ids.threadC }, m_carol, m_ids.custom, false));
    for (int id : { m_ids.threadA, m_ids.threadB, m_ids.threadC })
        QCOMPARE(stored(id).customFolderId(), m_ids.custom);
    QCOMPARE(stored(m_ids.sentOne).customFolderId(), m_ids.custom);
    QCOMPARE(stored(m_ids.sentOne).type(), 2);
    QCOMPARE(stored(m_ids.threadC).type(), 0);

    // Into Inbox: they leave the folder and take the Inbox's type.
    QVERIFY(m_window->moveMessagesToFolder({ m_ids.sentOne }, m_carol, MainWindow::Inbox, true));
    QCOMPARE(stored(m_ids.sentOne).customFolderId(), 0);
    QCOMPARE(stored(m_ids.sentOne).type(), 0);
    // Into Favorite: favorite, folder kept.
    QVERIFY(m_window->moveMessagesToFolder({ m_ids.threadA }, m_carol, MainWindow::Favorite, true));
    QVERIFY(stored(m_ids.threadA).isMarked());
    QCOMPARE(stored(m_ids.threadA).customFolderId(), m_ids.custom);
    // Important is never a target.
    QVERIFY(!m_window->moveMessagesToFolder({ m_ids.single }, m_carol, MainWindow::Important, true));
}

void TestMessageActions::moveWithoutMessagesChangesNothing()
{
    QVERIFY(!m_window->moveMessagesToFolder({}, m_carol, MainWindow::Trash, true));
    list()->selectionModel()->clearSelection();
    m_window->setSelectedMessagesStatusSpam();
    QVERIFY(!Manager::instance()->containsSpamAddress(QStringLiteral("bo@example.org")));
    QCOMPARE(waitForLabel(m_window.get(), "Showing messages 1-4 of 4"), QStringLiteral("Showing messages 1-4 of 4"));
}

void TestMessageActions::conversationMembersKeepTheirType_data()
{
    QTest::addColumn<int>("target");
    QTest::addColumn<int>("chosenType");
    QTest::newRow("into Inbox") << int(MainWindow::Inbox) << 0;
    QTest::newRow("into Drafts") << int(MainWindow::Drafts) << 3;
    QTest::newRow("into Sent") << int(MainWindow::Sent) << 2;
}

void TestMessageActions::conversationMembersKeepTheirType()
{
    // Only the chosen message takes the folder's type; the other messages of
    // its conversation (received mail and the user's own reply) keep theirs
    // and only leave their custom folder.
    QFETCH(int, target);
    QFETCH(int, chosenType);
    Manager *manager = Manager::instance();
    Email reply = message(m_carol, 2, QStringLiteral("re thread"), QStringLiteral("carol@example.org"), 4);
    reply.setHdrReferences({ QStringLiteral("<root@example.org>") });
    QVERIFY(manager->addEmail(&reply));
    QVERIFY(manager->editEmailsCustomFolder(m_carol, { m_ids.threadA, m_ids.threadB, reply.id() }, m_ids.custom));
    QCOMPARE(stored(m_ids.threadB).referencedEmailIds().size(), 3);

    QVERIFY(m_window->moveMessagesToFolder({ m_ids.threadB }, m_carol, target, true));

    const QList<QPair<int, int>> expected { { m_ids.threadA, 0 }, { m_ids.threadB, chosenType }, { m_ids.threadC, 0 },
        { reply.id(), 2 } };
    for (const auto &row : expected) {
        const Email after = stored(row.first);
        QVERIFY2(after.isValid(), qPrintable(after.subject()));
        QCOMPARE(int(after.type()), row.second);
        QCOMPARE(after.customFolderId(), 0);
        QVERIFY(!after.isDeleted());
        QVERIFY(!after.isSpam());
        QCOMPARE(after.profileId(), m_carol);
    }
}

void TestMessageActions::deletePermanentlyRemovesFiles()
{
    const QString path = Utils::filesDirFilePath(QStringLiteral("a/c/actions-test-file.bin"));
    QVERIFY(QFile::exists(path));
    Email email = stored(m_ids.withFile);
    email.setIsDeleted(true);
    QVERIFY(Manager::instance()->editEmail(email));
    showFolder(5, QStringLiteral("Showing messages 1-1 of 1"));
    selectRows({ "with file" });

    m_prompt.answerYes = false;
    m_window->deletePermanently();
    QCOMPARE(m_prompt.boxes.size(), 1);
    QVERIFY(QFile::exists(path));

    m_prompt.answerYes = true;
    m_window->deletePermanently();
    QCOMPARE(m_prompt.boxes.last(),
        QStringLiteral("box|%1|Are you sure you want to delete selected messages permanently?")
            .arg(QCoreApplication::applicationName()));
    waitForBusyDialogToGo();
    QVERIFY(isRemoved(m_ids.withFile));
    QVERIFY(!QFile::exists(path));
    QCOMPARE(waitForLabel(m_window.get(), "There are no messages"), QStringLiteral("There are no messages"));
}

// A conversation row in Trash stands for all of its messages there: they
// all go (the row does not come back with the next one), the server is asked
// for each, and a message of the conversation outside Trash stays.
void TestMessageActions::deletePermanentlyTakesTheWholeConversationInTrash()
{
    Manager *manager = Manager::instance();
    OtherSettings settings;
    settings.setProfileId(m_carol);
    settings.setDeleteTrashed(true);
    QVERIFY(manager->addOtherSettings(&settings));
    QVERIFY(m_window->moveMessagesToFolder({ m_ids.single }, m_carol, MainWindow::Trash, true));
    // Only two of the conversation's three messages are in Trash.
    for (int id : { m_ids.threadB, m_ids.threadC }) {
        Email email = stored(id);
        email.setIsDeleted(true);
        QVERIFY(manager->editEmail(email));
    }
    showFolder(5, QStringLiteral("Showing messages 1-2 of 2"));
    QStringList shown = subjects();
    shown.removeAll(QStringLiteral("single"));
    QCOMPARE(shown.size(), 1);
    selectRows({ shown.first() });

    ServerDeletions server;
    m_window->deletePermanently();
    waitForBusyDialogToGo();
    QVERIFY(isRemoved(m_ids.threadB));
    QVERIFY(isRemoved(m_ids.threadC));
    QVERIFY(!isRemoved(m_ids.threadA));
    QVERIFY(!stored(m_ids.threadA).isDeleted());
    QVERIFY(!isRemoved(m_ids.single));
    QCOMPARE(waitForLabel(m_window.get(), "Showing messages 1-1 of 1"), QStringLiteral("Showing messages 1-1 of 1"));
    QCOMPARE(subjects(), QStringList { QStringLiteral("single") });
    QTRY_COMPARE_WITH_TIMEOUT(server.requests.size(), 1, 10000);
    QCOMPARE(server.requests.first(),
        QStringLiteral("%1: %2,%3")
            .arg(m_carol)
            .arg(qMin(m_ids.threadB, m_ids.threadC))
            .arg(qMax(m_ids.threadB, m_ids.threadC)));
}

void TestMessageActions::emptyTrash()
{
    // Nothing in Trash: false, nothing reloaded.
    QVERIFY(!m_window->emptyTrash(m_carol));
    QVERIFY(m_window->moveMessagesToFolder({ m_ids.single, m_ids.withFile }, m_carol, MainWindow::Trash, true));
    showFolder(5, QStringLiteral("Showing messages 1-2 of 2"));
    m_window->showEmptyTrashDialog(m_carol);
    QCOMPARE(
        m_prompt.boxes.last(), QStringLiteral("box|Empty Trash|Do you really want to delete all messages from Trash?"));
    waitForBusyDialogToGo();
    QVERIFY(isRemoved(m_ids.single));
    QVERIFY(isRemoved(m_ids.withFile));
    QVERIFY(!QFile::exists(Utils::filesDirFilePath(QStringLiteral("a/c/actions-test-file.bin"))));
    QVERIFY(!isRemoved(m_ids.threadA));
    QTRY_COMPARE(folderNode(m_window.get(), 0, 5)->text(), QStringLiteral("Trash"));
}

void TestMessageActions::dropDecision_data()
{
    QTest::addColumn<int>("shownRow");
    QTest::addColumn<int>("targetAccount");
    QTest::addColumn<int>("targetRow");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("Outbox refuses") << 0 << 0 << 1 << "Messages can't be moved to Outbox folder";
    QTest::newRow("another account's Outbox refuses") << 0 << 1 << 1 << "Messages can't be moved to Outbox folder";
    QTest::newRow("Spam from Sent refuses") << 3 << 0 << 4 << "Messages can't be moved from this folder to Spam folder";
    QTest::newRow("Spam from Drafts refuses")
        << 2 << 1 << 4 << "Messages can't be moved from this folder to Spam folder";
    QTest::newRow("Spam from Inbox takes them") << 0 << 0 << 4 << "";
    QTest::newRow("Trash from Sent takes them") << 3 << 0 << 5 << "";
    QTest::newRow("a custom folder takes them") << 0 << 0 << 8 << "";
}

void TestMessageActions::dropDecision()
{
    QFETCH(int, shownRow);
    QFETCH(int, targetAccount);
    QFETCH(int, targetRow);
    QFETCH(QString, refusal);
    selectFolder(m_window.get(), 0, shownRow);
    QCOMPARE(m_window->dropRefusal(folderNode(m_window.get(), targetAccount, targetRow)), refusal);
}

void TestMessageActions::realDragOntoAFolder_data()
{
    QTest::addColumn<int>("targetRow");
    QTest::addColumn<QString>("warning");
    QTest::newRow("onto a custom folder moves the message") << 8 << "";
    QTest::newRow("onto Outbox is refused with a warning") << 1 << "Messages can't be moved to Outbox folder";
}

void TestMessageActions::realDragOntoAFolder()
{
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        QSKIP("The offscreen platform ends every drag at once; tst_messageactions_xvfb runs this under Xvfb.");
    QFETCH(int, targetRow);
    QFETCH(QString, warning);
    m_window->move(0, 0);
    m_window->resize(1200, 800);
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    selectRows({ QStringLiteral("single") });
    QTreeView *tree = treeView(m_window.get());
    const QModelIndex target = folderNode(m_window.get(), 0, targetRow)->index();
    tree->scrollTo(target);
    const QPoint dropPoint = tree->visualRect(target).center();
    QWidget *source = list()->viewport();
    const QPoint start = list()->visualRect(list()->currentIndex()).center();
    // The pointer where the drag begins: the drag reads its start from it.
    QCursor::setPos(source->mapToGlobal(start));
    QTest::qWait(50);
    m_prompt.reset();

    // Mouse events as the windowing system delivers them; the drag watches
    // them through the application while its own loop runs.
    auto send = [](QWidget *widget, QEvent::Type type, const QPoint &pos, Qt::MouseButtons buttons) {
        QMouseEvent event(type, pos, widget->mapToGlobal(pos),
            type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(widget, &event);
    };
    bool dragRunning = false;
    QTimer::singleShot(100, m_window.get(), [&] {
        dragRunning = true;
        QWidget *port = tree->viewport();
        send(port, QEvent::MouseMove, dropPoint - QPoint(0, 2), Qt::LeftButton);
        QTest::qWait(50);
        send(port, QEvent::MouseMove, dropPoint, Qt::LeftButton);
        QTest::qWait(50);
        send(port, QEvent::MouseButtonRelease, dropPoint, Qt::NoButton);
    });
    // A drag that never ends is cancelled rather than left to hang the test.
    QTimer escape;
    escape.setSingleShot(true);
    connect(&escape, &QTimer::timeout, m_window.get(), [this] {
        QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(m_window.get(), &key);
    });
    escape.start(10000);

    send(source, QEvent::MouseButtonPress, start, Qt::LeftButton);
    send(source, QEvent::MouseMove, start + QPoint(2, 0), Qt::LeftButton);
    // Beyond the start distance the view starts the drag; it returns when
    // the drag has ended.
    send(source, QEvent::MouseMove, start + QPoint(QApplication::startDragDistance() + 20, 0), Qt::LeftButton);
    QVERIFY2(escape.isActive(), "the drag was cancelled");
    escape.stop();
    QVERIFY2(dragRunning, "no drag ran");

    if (warning.isEmpty()) {
        QCOMPARE(waitForLabel(m_window.get(), QStringLiteral("Showing messages 1-3 of 3")),
            QStringLiteral("Showing messages 1-3 of 3"));
        QCOMPARE(stored(m_ids.single).customFolderId(), m_ids.custom);
        QCOMPARE(int(stored(m_ids.single).type()), 0);
        QVERIFY(!subjects().contains(QStringLiteral("single")));
        QCOMPARE(m_prompt.boxes, QStringList());
    } else {
        QCOMPARE(m_prompt.boxes, QStringList { QStringLiteral("warning|Move Operation|") + warning });
        QCOMPARE(stored(m_ids.single).customFolderId(), 0);
        QVERIFY(subjects().contains(QStringLiteral("single")));
    }
}

void TestMessageActions::deleteKey_data()
{
    QTest::addColumn<int>("folderRow");
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("Inbox: to Trash") << 0 << "Showing messages 1-4 of 4" << 0 << "trashed";
    QTest::newRow("Trash: permanently after the question") << 5 << "Showing messages 1-1 of 1" << 0 << "removed";
    QTest::newRow("with Shift nothing") << 0 << "Showing messages 1-4 of 4" << int(Qt::ShiftModifier) << "kept";
}

void TestMessageActions::deleteKey()
{
    QFETCH(int, folderRow);
    QFETCH(QString, label);
    QFETCH(int, modifiers);
    QFETCH(QString, outcome);
    Email email = stored(m_ids.single);
    email.setIsDeleted(folderRow == 5);
    QVERIFY(Manager::instance()->editEmail(email));
    showFolder(folderRow, label);
    selectRows({ "single" });
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Delete, Qt::KeyboardModifiers(modifiers));
    QApplication::sendEvent(list(), &press);
    waitForBusyDialogToGo();
    QTest::qWait(50);
    const Email after = stored(m_ids.single);
    const QString result
        = isRemoved(m_ids.single) ? "removed" : (after.isDeleted() != (folderRow == 5) ? "trashed" : "kept");
    QCOMPARE(result, outcome);
}

// A search narrows the shown folder; the numbers of the other folders in the
// tree stay what they are after an action in the searched one.
void TestMessageActions::otherFoldersCountsIgnoreTheSearch()
{
    Email draft = message(m_carol, DraftEmail, QStringLiteral("my draft"), QStringLiteral("carol@example.org"), 20);
    QVERIFY(Manager::instance()->addEmail(&draft));
    QStandardItem *account = m_window->accountItemById(m_carol);
    QVERIFY(account);
    QStandardItem *drafts = m_window->folderItemOf(account, MainWindow::Drafts, true);
    QVERIFY(drafts);
    m_window->updateUnreadCounts(account);
    QTRY_COMPARE(drafts->text(), QStringLiteral("Drafts (1)"));

    auto *edit = m_window->findChild<QLineEdit *>(QStringLiteral("searchEdit"));
    edit->setText(QStringLiteral("single"));
    m_window->findChild<QAbstractButton *>(QStringLiteral("searchButton"))->click();
    QCOMPARE(waitForLabel(m_window.get(), "Showing messages 1-1 of 1"), QStringLiteral("Showing messages 1-1 of 1"));
    selectRows({ "single" });
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QApplication::sendEvent(list(), &press);
    waitForBusyDialogToGo();
    QTRY_VERIFY(stored(m_ids.single).isDeleted());
    QStandardItem *trash = m_window->folderItemOf(account, MainWindow::Trash, true);
    QTRY_COMPARE(trash->text(), QStringLiteral("Trash (1)"));
    QCOMPARE(drafts->text(), QStringLiteral("Drafts (1)"));
    // The whole account recounted with the search still set: Drafts keeps its number.
    drafts->setText(QStringLiteral("Drafts"));
    m_window->updateUnreadCounts(account);
    QTRY_COMPARE(drafts->text(), QStringLiteral("Drafts (1)"));
    QCOMPARE(edit->text(), QStringLiteral("single"));
}

void TestMessageActions::nextRowIsShownAfterARemoval_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("lastRow");
    QTest::newRow("Move To Trash: the next row") << "trash" << false;
    QTest::newRow("Move To Trash of the last row: the one before") << "trash" << true;
    QTest::newRow("Spam: the next row") << "spam" << false;
    QTest::newRow("Delete Permanently in Trash: the next row") << "permanently" << false;
}

// The rows that leave the list leave the one after them selected and shown
// (the one before at the end), as after a click on it.
void TestMessageActions::nextRowIsShownAfterARemoval()
{
    QFETCH(QString, action);
    QFETCH(bool, lastRow);
    if (action == "permanently") {
        QVERIFY(m_window->moveMessagesToFolder(
            { m_ids.single, m_ids.blocked, m_ids.withFile }, m_carol, MainWindow::Trash, true));
        showFolder(5, QStringLiteral("Showing messages 1-3 of 3"));
    }
    const auto idOfRow = [this](int row) { return list()->model()->index(row, 0).data().value<MessageItem *>()->id(); };
    const QStringList before = subjects();
    QVERIFY(before.size() >= 3);
    const int row = lastRow ? before.size() - 1 : 1;
    const QString next = before.at(lastRow ? row - 1 : row + 1);
    const int nextId = idOfRow(lastRow ? row - 1 : row + 1);
    selectRows({ before.at(row) });
    auto *preview = m_window->findChild<QWidget *>(QStringLiteral("webViewMessage"));
    QTRY_COMPARE(preview->property("emailId").toInt(), idOfRow(row));
    if (action == "trash") {
        m_window->setSelectedMessagesStatusDelete();
    } else if (action == "spam") {
        m_window->setSelectedMessagesStatusSpam();
    } else {
        m_prompt.answerYes = true;
        m_window->deletePermanently();
    }
    waitForBusyDialogToGo();
    QTRY_VERIFY(!subjects().contains(before.at(row)));
    QTRY_COMPARE(preview->property("emailId").toInt(), nextId);
    const QModelIndexList selected = list()->selectionModel()->selectedRows();
    QCOMPARE(selected.size(), 1);
    QCOMPARE(selected.first().data().value<MessageItem *>()->subject(), next);
    QCOMPARE(list()->currentIndex().row(), selected.first().row());
}

namespace {

enum SelectionAction { MarkUnread, Spam, MoveToTrash, MoveToFolder, DeletePermanently, Favorite };

} // namespace

void TestMessageActions::selectionActionsReadNoReferencesOnTheGuiThread_data()
{
    QTest::addColumn<int>("action");
    QTest::newRow("mark unread") << int(MarkUnread);
    QTest::newRow("spam") << int(Spam);
    QTest::newRow("move to Trash") << int(MoveToTrash);
    QTest::newRow("move into a user folder") << int(MoveToFolder);
    QTest::newRow("delete permanently in Trash") << int(DeletePermanently);
    QTest::newRow("favorite") << int(Favorite);
}

// An action on selected conversation rows reaches every member of each
// conversation with the members the rows' page read on a lane: the GUI
// thread runs no statement on the stored References (on a large account the
// member look-up reads every References list of the account, per message).
void TestMessageActions::selectionActionsReadNoReferencesOnTheGuiThread()
{
    QFETCH(int, action);
    const QList<int> conversation { m_ids.threadA, m_ids.threadB, m_ids.threadC };
    if (action == DeletePermanently) {
        QVERIFY(m_window->moveMessagesToFolder({ m_ids.threadA, m_ids.single }, m_carol, MainWindow::Trash, true));
        showFolder(5, QStringLiteral("Showing messages 1-2 of 2"));
    }
    selectRows({ "thread a", "single" });
    QTRY_VERIFY(!m_window->findChild<ProgressDialog *>());

    GuiThreadStatements statements;
    QVERIFY(statements.connections() > 0);
    switch (action) {
    case MarkUnread:
        m_window->setMessagesStatusRead();
        break;
    case Spam:
        m_window->setSelectedMessagesStatusSpam();
        break;
    case MoveToTrash:
        m_window->setSelectedMessagesStatusDelete();
        waitForBusyDialogToGo();
        break;
    case MoveToFolder:
        QVERIFY(m_window->moveMessagesToFolder({ m_ids.threadA, m_ids.single }, m_carol, m_ids.custom, false));
        break;
    case DeletePermanently:
        m_prompt.answerYes = true;
        m_window->deletePermanently();
        waitForBusyDialogToGo();
        break;
    case Favorite:
        QVERIFY(m_window->setMessageStatusFavorite(list()->currentIndex().row(), true));
        break;
    }
    statements.stop();
    QVERIFY2(statements.choosingBy(QStringLiteral("hdr_references")).isEmpty(),
        qPrintable(statements.choosingBy(QStringLiteral("hdr_references")).join(QLatin1Char('\n'))));

    for (int id : conversation + QList<int> { m_ids.single }) {
        const Email email = stored(id);
        switch (action) {
        case MarkUnread:
            QVERIFY2(!email.isRead(), qPrintable(email.subject()));
            break;
        case Spam:
            QVERIFY2(email.isSpam(), qPrintable(email.subject()));
            break;
        case MoveToTrash:
            QVERIFY2(email.isDeleted(), qPrintable(email.subject()));
            break;
        case MoveToFolder:
            QCOMPARE(email.customFolderId(), m_ids.custom);
            break;
        case DeletePermanently:
            QVERIFY2(isRemoved(id), qPrintable(QString::number(id)));
            break;
        case Favorite:
            // The row's own message alone.
            QCOMPARE(email.isMarked(), id == m_ids.threadA);
            break;
        }
    }
}

void TestMessageActions::refusedChangeIsToldAndNotShown_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("Mark as Unread from the menu") << "unread";
    QTest::newRow("Favorite") << "favorite";
    QTest::newRow("Spam") << "spam";
    QTest::newRow("Move To Trash, on a pool thread") << "trash";
}

// The store refuses every change of a message row: the user is told once,
// the store keeps the message as it was and the list shows it so.
void TestMessageActions::refusedChangeIsToldAndNotShown()
{
    QFETCH(QString, action);
    const auto refuse = [] {
        return AddressBookFixture::runOnStore(
            QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON email BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    };
    selectRows({ "single" }); // read, as a click reads it
    QTRY_VERIFY(stored(m_ids.single).isRead());
    QVERIFY(refuse());
    if (action == "unread") {
        m_window->setMessagesStatusRead();
    } else if (action == "favorite") {
        m_window->setMessagesStatusFavorite();
    } else if (action == "spam") {
        m_window->setSelectedMessagesStatusSpam();
    } else {
        m_window->setSelectedMessagesStatusDelete();
        waitForBusyDialogToGo();
    }
    const QString told = QStringLiteral("warning|%1|The change could not be stored. Please try again.")
                             .arg(QCoreApplication::applicationName());
    QTRY_COMPARE(m_prompt.boxes, QStringList { told });
    const Email after = stored(m_ids.single);
    QVERIFY(after.isRead());
    QVERIFY(!after.isMarked() && !after.isSpam() && !after.isDeleted());
    const int row = subjects().indexOf(QStringLiteral("single"));
    QVERIFY2(row >= 0, qPrintable(subjects().join(",")));
    const MessageItem *shown = list()->model()->index(row, 0).data().value<MessageItem *>();
    QCOMPARE(shown->isRead(), after.isRead());
    QVERIFY(!shown->isMarked());
    // Nor is the sender of a message that stayed out of Spam blocked.
    QVERIFY(!Manager::instance()->containsSpamAddress(QStringLiteral("bo@example.org")));
}

void TestMessageActions::refusedReadMarkOfAShownMessageIsToldAndNotShown_data()
{
    QTest::addColumn<QString>("cause");
    QTest::addColumn<QString>("told");
    QTest::addColumn<QString>("status");
    const QString app = QCoreApplication::applicationName();
    QTest::newRow("the store was found damaged: the damage notice alone")
        << "damaged" << QStringLiteral("warning|%1|The store file ").arg(app) << QString();
    QTest::newRow("the store refuses the statement: told in the status bar, no box")
        << "refused" << QString()
        << "The read mark of the message could not be stored: the message is shown as it is stored.";
}

// Showing a message marks it read: the window's own change, not the
// user's. When the store refuses it, no box asks for a retry at each
// message shown; the rows show what the store has, and the status bar says
// that the mark was not stored.
void TestMessageActions::refusedReadMarkOfAShownMessageIsToldAndNotShown()
{
    QFETCH(QString, cause);
    QFETCH(QString, told);
    QFETCH(QString, status);
    const auto forget = qScopeGuard([] { StoreDamage::reset(); });
    QVERIFY(AddressBookFixture::runOnStore(
        QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON email BEGIN SELECT RAISE(ABORT, 'refused'); END")));
    if (cause == "damaged")
        StoreDamage::report(Manager::storeFilePath(), QStringLiteral("found by the test"));
    const QStringList shown { "single", "blocked", "with file" };
    for (const QString &subject : shown) {
        selectRows({ subject });
        QCoreApplication::processEvents();
    }
    const auto rowRead = [this](const QString &subject) {
        const int row = subjects().indexOf(subject);
        return row >= 0 && list()->model()->index(row, 0).data().value<MessageItem *>()->isRead();
    };
    for (const QString &subject : shown)
        QTRY_VERIFY2(!rowRead(subject), qPrintable(subject));
    if (told.isEmpty()) {
        QCOMPARE(m_prompt.boxes, QStringList());
    } else {
        QTRY_COMPARE(m_prompt.boxes.size(), 1);
        QVERIFY2(m_prompt.boxes.first().startsWith(told), qPrintable(m_prompt.boxes.first()));
    }
    QCOMPARE(m_window->statusBar()->currentMessage(), status);
    QVERIFY(!stored(m_ids.single).isRead());
    QVERIFY(!stored(m_ids.blocked).isRead());
    QVERIFY(!stored(m_ids.withFile).isRead());
    QCOMPARE(m_prompt.boxes.size(), told.isEmpty() ? 0 : 1);
}

void TestMessageActions::markWaitingForABusyWriterIsKept_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("a click's read mark") << "click";
    QTest::newRow("Mark as Unread from the menu") << "unread";
    QTest::newRow("Mark as Read from the menu") << "read";
}

// Another connection holds the store's write lock far longer than the
// window waits for it: the mark is shown at once, written off the window's
// thread (which runs no write for it), kept by the store once the lock is
// given up, and nothing is told.
void TestMessageActions::markWaitingForABusyWriterIsKept()
{
    QFETCH(QString, action);
    if (action != "click") {
        selectRows({ "single" }); // read, as a click reads it
        QTRY_VERIFY(stored(m_ids.single).isRead());
        if (action == "read")
            QVERIFY(chooseInRowMenu(QStringLiteral("Mark as Unread")));
        QTRY_COMPARE(stored(m_ids.single).isRead(), action != "read");
    }
    const bool wanted = action != "unread";
    const QString name = QStringLiteral("busy writer");
    const auto closed = qScopeGuard([&name] { QSqlDatabase::removeDatabase(name); });
    {
        QSqlDatabase writer = QSqlDatabase::addDatabase(DbManager::driverName(), name);
        writer.setPassword(QString());
        writer.setDatabaseName(DbManager::dbFilePath(QStringLiteral("db.dat")));
        QVERIFY(writer.open());
        QSqlQuery hold(writer);
        QVERIFY(hold.exec(QStringLiteral("BEGIN IMMEDIATE")));
        GuiThreadStatements statements;
        QVERIFY(statements.connections() > 0);
        if (action == "click")
            selectRows({ "single" });
        else
            QVERIFY(
                chooseInRowMenu(action == "read" ? QStringLiteral("Mark as Read") : QStringLiteral("Mark as Unread")));
        const int row = subjects().indexOf(QStringLiteral("single"));
        QVERIFY(row >= 0);
        QCOMPARE(list()->model()->index(row, 0).data().value<MessageItem *>()->isRead(), wanted);
        // Longer than the window waits, shorter than a worker does.
        QTest::qWait(3 * StoreConnection::kWindowBusyTimeoutMs);
        QCOMPARE(Manager::instance()->email(m_ids.single).isRead(), !wanted);
        statements.stop();
        const QStringList writes = statements.all().filter(QRegularExpression(QStringLiteral("^\\s*UPDATE")));
        QVERIFY2(writes.isEmpty(), qPrintable(writes.join(QLatin1Char('\n'))));
        QVERIFY(hold.exec(QStringLiteral("ROLLBACK")));
        writer.close();
    }
    QTRY_COMPARE(stored(m_ids.single).isRead(), wanted);
    const int row = subjects().indexOf(QStringLiteral("single"));
    QVERIFY(row >= 0);
    QCOMPARE(list()->model()->index(row, 0).data().value<MessageItem *>()->isRead(), wanted);
    QCOMPARE(m_prompt.boxes, QStringList());
    QVERIFY(!m_window->statusBar()->currentMessage().contains(QLatin1String("could not be stored")));
}

QTEST_MAIN(TestMessageActions)
#include "tst_messageactions.moc"
