// The message windows of the real main window over the real engine and
// store: a stored message opens in one viewer (marked read, the Inbox count
// refreshed) and a draft or outbox message in one composer, a draft in Trash
// in a viewer; opening again only activates; replies each get a composer of
// their own; viewers follow their conversation to a sent reply; a viewer
// shows Trash and Restore done from the list; the print button follows the
// selection.
#include "MainWindowFixture.h"
#include "MessageItem.h"
#include "ReadMailForm.h"
#include "SendMailForm.h"

#include <QLineEdit>
#include <QListView>
#include <QToolButton>
#include <QtPlugin>

// A statically linked plugin has to be named in the executable, or Qt does not find it at run
// time.
Q_IMPORT_PLUGIN(QtWebKitPlugin)

using namespace WindowFixture;

namespace {

// Store ids of the six fixture messages. Zero means not stored, which addFixture checks for at its
// end.
struct Ids
{
    int unread = 0, talkA = 0, talkB = 0, draft = 0, outbox = 0, trashedDraft = 0;
};

} // namespace

// QtTest runs the slots in the order declared here, all on one window and one set of stored
// messages. Every test function therefore starts with closeOpenWindows, and one that changes the
// store either puts it back or sets up the state it needs first.
class TestMessageWindows : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void opensOneWindowPerMessage_data();
    void opensOneWindowPerMessage();
    void viewerMarksReadAndRefreshesInbox();
    void everyReplyGetsItsOwnComposer();
    void viewersFollowTheConversation();
    void viewerShowsTrashDoneFromTheList();
    void printButtonFollowsSelection();

private:
    void addFixture();
    QListView *list() { return m_window->findChild<QListView *>(QStringLiteral("messagesListView")); }
    void showFolder(int row);
    QModelIndex rowOf(int emailId);
    void closeOpenWindows();

    // Declared before m_window, so it is destroyed after it.
    WindowPrompt m_prompt;
    int m_account = 0;
    Ids m_ids;
    std::unique_ptr<MainWindow> m_window;
};

// Stores the account and six messages through the Manager. The type decides the kind: 0 is
// received, 1 outbox, 3 draft. Only the two talk messages carry conversation headers, which ties
// them together and leaves the other four on their own.
void TestMessageWindows::addFixture()
{
    Manager *manager = Manager::instance();
    m_account = addAccount(QStringLiteral("ann@example.org"), QStringLiteral("Ann"), 2);
    QVERIFY(m_account > 0);
    auto add = [&](int type, const QString &subject, int minutes, bool read, const QString &root = QString()) {
        Email email = message(m_account, type, subject, QStringLiteral("Bo <bo@example.org>"), minutes);
        if (!root.isEmpty()) {
            email.setHdrMessageId(minutes == 1 ? root : QStringLiteral("<%1@example.org>").arg(minutes));
            email.setHdrReferences({ root });
        }
        email.setIsRead(read);
        // The subject doubles as a switch: a text starting with "trashed" stores the message as
        // deleted.
        email.setIsDeleted(subject.startsWith(QLatin1String("trashed")));
        // addEmail gets a pointer because the id is read back from the same object afterwards; a
        // failed add becomes 0.
        return manager->addEmail(&email) ? email.id() : 0;
    };
    const QString root = QStringLiteral("<root@example.org>");
    m_ids.talkA = add(0, QStringLiteral("talk a"), 1, true, root);
    m_ids.talkB = add(0, QStringLiteral("talk b"), 2, true, root);
    m_ids.unread = add(0, QStringLiteral("unread one"), 10, false);
    m_ids.draft = add(3, QStringLiteral("draft one"), 11, true);
    m_ids.outbox = add(1, QStringLiteral("outbox one"), 12, true);
    m_ids.trashedDraft = add(3, QStringLiteral("trashed draft"), 13, true);
    QVERIFY(m_ids.talkA && m_ids.talkB && m_ids.unread && m_ids.draft && m_ids.outbox && m_ids.trashedDraft);
}

// The first window lives only for the inner block, while the fixture is stored. The window under
// test is started after it is gone and so begins with the account and messages already in the
// store.
void TestMessageWindows::initTestCase()
{
    freshProfile(&m_prompt);
    {
        auto window = startedWindow();
        QVERIFY(window);
        addFixture();
    }
    m_window = startedWindow();
    QVERIFY(m_window);
}

void TestMessageWindows::cleanupTestCase()
{
    // The window goes while the prompt is still installed; taking the prompt out afterwards leaves
    // no pointer to m_prompt behind when the test object is destroyed.
    m_window.reset();
    UserPrompt::install(nullptr);
}

// The row counts the folders below the first account; the tests use 0 for the Inbox, 1 for the
// outbox, 2 for drafts and 5 for Trash.
void TestMessageWindows::showFolder(int row)
{
    selectFolder(m_window.get(), 0, row);
    m_window->selectMailbox();
}

// Polls the list for up to 10 seconds while events are processed, since the rows may arrive after
// showFolder has returned. On a timeout the index is invalid, so callers check it. It is a plain
// model index, good only until the list changes.
QModelIndex TestMessageWindows::rowOf(int emailId)
{
    QModelIndex found;
    QTest::qWaitFor(
        [&] {
            for (int row = 0; row < list()->model()->rowCount(); ++row) {
                const QModelIndex index = list()->model()->index(row, 0);
                if (m_window->emailIdForIndex(index) == emailId) {
                    found = index;
                    return true;
                }
            }
            return false;
        },
        10000);
    return found;
}

// Viewers and composers of earlier functions close without questions.
void TestMessageWindows::closeOpenWindows()
{
    m_prompt.answerYes = false;
    // Goes through the child windows, not the maps, because an open viewer can be missing from its
    // map: after viewersFollowTheConversation the reply id leads to viewerB while viewerA is open
    // too.
    for (auto *viewer : m_window->findChildren<ReadMailForm *>())
        viewer->close();
    for (auto *composer : m_window->findChildren<SendMailForm *>())
        composer->close();
    // Waits until the form objects themselves are gone, as later functions count them with
    // findChildren; the two checks below then look at the maps.
    QTRY_VERIFY(m_window->findChildren<ReadMailForm *>().isEmpty());
    QTRY_VERIFY(m_window->findChildren<SendMailForm *>().isEmpty());
    QVERIFY(m_window->openViewers().isEmpty());
    QVERIFY(m_window->openDraftComposers().isEmpty());
    m_prompt.reset();
}

void TestMessageWindows::opensOneWindowPerMessage_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("folderRow");
    QTest::addColumn<bool>("composer");

    QTest::newRow("a received message opens a viewer") << "unread" << 0 << false;
    QTest::newRow("a draft opens a composer") << "draft" << 2 << true;
    QTest::newRow("an outbox message opens a composer") << "outbox" << 1 << true;
    // Same type as "draft one"; the deleted flag alone turns the composer into a viewer.
    QTest::newRow("a draft in Trash opens a viewer") << "trashedDraft" << 5 << false;
}

void TestMessageWindows::opensOneWindowPerMessage()
{
    QFETCH(QString, message);
    QFETCH(int, folderRow);
    QFETCH(bool, composer);
    const QHash<QString, int> ids = { { "unread", m_ids.unread }, { "draft", m_ids.draft }, { "outbox", m_ids.outbox },
        { "trashedDraft", m_ids.trashedDraft } };
    const int id = ids.value(message);
    closeOpenWindows();
    showFolder(folderRow);
    const QModelIndex index = rowOf(id);
    QVERIFY(index.isValid());

    // Emits the view's signal by name, with no mouse event. invokeMethod returns false if the name
    // or the argument type does not match.
    QVERIFY(QMetaObject::invokeMethod(list(), "doubleClicked", Q_ARG(QModelIndex, index)));
    // The casts give both branches one common type, which the conditional operator needs. The
    // window must be in its map as soon as the signal returns, since nothing waits here.
    QWidget *first = composer ? static_cast<QWidget *>(m_window->openDraftComposers().value(id))
                              : static_cast<QWidget *>(m_window->openViewers().value(id));
    QVERIFY(first);
    QVERIFY(first->isVisible());
    QCOMPARE(m_window->openDraftComposers().size(), composer ? 1 : 0);
    QCOMPARE(m_window->openViewers().size(), composer ? 0 : 1);

    // Again: the same window, no second one.
    QVERIFY(QMetaObject::invokeMethod(list(), "doubleClicked", Q_ARG(QModelIndex, index)));
    QCOMPARE(composer ? static_cast<QWidget *>(m_window->openDraftComposers().value(id))
                      : static_cast<QWidget *>(m_window->openViewers().value(id)),
        first);
    // Counts the form objects as well as the map entries, so a second window that never reached
    // the map would show up.
    QCOMPARE(m_window->findChildren<SendMailForm *>().size(), composer ? 1 : 0);
    QCOMPARE(m_window->findChildren<ReadMailForm *>().size(), composer ? 0 : 1);
    if (!composer)
        QCOMPARE(qobject_cast<ReadMailForm *>(first)->emailId(), id);
    else
        QCOMPARE(qobject_cast<SendMailForm *>(first)->getEmailId(), id);

    // Closing drops it from the map; the next open makes a new one.
    first->close();
    QTRY_VERIFY(m_window->openViewers().isEmpty() && m_window->openDraftComposers().isEmpty());
}

void TestMessageWindows::viewerMarksReadAndRefreshesInbox()
{
    closeOpenWindows();
    showFolder(0);
    QStandardItem *inbox = folderNode(m_window.get(), 0, 0);
    // opensOneWindowPerMessage has already opened this message and so marked it read; it is set
    // back to unread here to give the viewer something to change.
    Email unread = Manager::instance()->email(m_ids.unread);
    unread.setIsRead(false);
    QVERIFY(Manager::instance()->editEmail(unread));
    // Brings the label to "Inbox (1)" first, since both talk messages are read, so that the later
    // "Inbox" is a real change.
    m_window->updateUnreadCount(tree(m_window.get())->item(0), inbox);
    QTRY_COMPARE(inbox->text(), QStringLiteral("Inbox (1)"));

    m_window->showReadMessageDialog(m_ids.unread);
    // The read flag must be stored by the time the call returns, whereas the label below may
    // follow a little later.
    QVERIFY(Manager::instance()->email(m_ids.unread).isRead());
    QTRY_COMPARE(inbox->text(), QStringLiteral("Inbox"));
    // Ids below 1 open nothing.
    m_window->showReadMessageDialog(0);
    m_window->showSendDraftDialog(-1);
    // The one viewer is the one opened above for the unread message.
    QCOMPARE(m_window->openViewers().size(), 1);
    QCOMPARE(m_window->openDraftComposers().size(), 0);
}

void TestMessageWindows::everyReplyGetsItsOwnComposer()
{
    closeOpenWindows();
    m_window->onSendRequested(m_ids.talkB, 0);
    m_window->onSendRequested(m_ids.talkB, 0);
    m_window->onSendRequested(m_ids.talkB, 2);
    m_window->onSendRequested(m_ids.talkB, 7); // no such mode
    const QList<SendMailForm *> composers = m_window->findChildren<SendMailForm *>();
    // Mode 0 twice and mode 2 once make three composers; mode 7 adds none.
    QCOMPARE(composers.size(), 3);
    for (SendMailForm *composer : composers)
        QVERIFY(composer->isVisible());
    // Replies do not enter the map of draft composers, which is why a second reply to the same
    // message finds nothing to activate.
    QVERIFY(m_window->openDraftComposers().isEmpty());
    QStringList subjects;
    for (SendMailForm *composer : composers)
        subjects << composer->findChild<QLineEdit *>(QStringLiteral("lineEditSubject"))->text();
    // Sorted so that the result does not depend on the order of the child windows; FWD comes
    // before RE.
    subjects.sort();
    QCOMPARE(subjects, QStringList({ "FWD: talk b", "RE: talk b", "RE: talk b" }));
}

void TestMessageWindows::viewersFollowTheConversation()
{
    closeOpenWindows();
    m_window->showReadMessageDialog(m_ids.talkA);
    m_window->showReadMessageDialog(m_ids.talkB);
    m_window->showReadMessageDialog(m_ids.unread);
    ReadMailForm *viewerA = m_window->openViewers().value(m_ids.talkA);
    ReadMailForm *viewerB = m_window->openViewers().value(m_ids.talkB);
    ReadMailForm *other = m_window->openViewers().value(m_ids.unread);
    QVERIFY(viewerA && viewerB && other);

    // The reply went out.
    Email reply = message(m_account, 2, QStringLiteral("RE: talk"), QStringLiteral("ann@example.org"), 30);
    // The root reference links the reply to both talk messages, while "unread one" has no headers
    // in common with it.
    reply.setHdrReferences({ QStringLiteral("<root@example.org>") });
    reply.setHdrInReplyTo({ QStringLiteral("<2@example.org>") });
    QVERIFY(Manager::instance()->addEmail(&reply));
    QVERIFY(Manager::instance()->email(reply.id()).referencedEmailIds().contains(m_ids.talkA));
    // Called directly in place of a real send; the reply must already be stored, as only its id is
    // passed.
    m_window->slotOutgoingMailFinished(reply.id());

    QCOMPARE(viewerA->emailId(), reply.id());
    QCOMPARE(viewerB->emailId(), reply.id());
    QCOMPARE(other->emailId(), m_ids.unread);
    // Three viewers leave two keys: viewerA and viewerB both moved to the reply id, and the map
    // holds one window for each id, here viewerB.
    QCOMPARE(m_window->openViewers().keys(), QList<int>({ m_ids.unread, reply.id() }));
    QCOMPARE(m_window->openViewers().value(reply.id()), viewerB);
    // A message outside every open conversation moves nothing.
    m_window->updateReadMailForms(m_ids.draft);
    QCOMPARE(m_window->openViewers().keys(), QList<int>({ m_ids.unread, reply.id() }));
    // Takes the reply out again so that later functions find only the fixture messages.
    Manager::instance()->removeEmail(reply.id());
}

void TestMessageWindows::viewerShowsTrashDoneFromTheList()
{
    closeOpenWindows();
    showFolder(0);
    const QModelIndex index = rowOf(m_ids.unread);
    QVERIFY(index.isValid());
    // The delete below works on the selection in the list, not on the viewer, so the row has to be
    // selected first.
    list()->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    m_window->showReadMessageDialog(m_ids.unread);
    auto *trash = m_window->openViewers().value(m_ids.unread)->findChild<QAbstractButton *>("buttonTrash");
    QVERIFY(trash);
    // Kept from before the delete, to prove that "Restore" is a change and not the text the button
    // started with.
    const QString before = trash->text();
    m_window->setSelectedMessagesStatusDelete();
    QTRY_VERIFY(Manager::instance()->email(m_ids.unread).isDeleted());
    QTRY_COMPARE(trash->text(), QStringLiteral("Restore"));
    QVERIFY(before != trash->text());
    // Read afresh from the store so that the edit starts from the deleted state;
    // printButtonFollowsSelection needs this message back in the Inbox.
    Email restored = Manager::instance()->email(m_ids.unread);
    restored.setIsDeleted(false);
    QVERIFY(Manager::instance()->editEmail(restored));
}

void TestMessageWindows::printButtonFollowsSelection()
{
    closeOpenWindows();
    showFolder(0);
    const QModelIndex unread = rowOf(m_ids.unread);
    // Either talk message will do as the second row. If talk b is not listed, rowOf uses up its
    // full wait before talk a is tried.
    const QModelIndex talk = rowOf(m_ids.talkB).isValid() ? rowOf(m_ids.talkB) : rowOf(m_ids.talkA);
    QVERIFY(unread.isValid() && talk.isValid());
    auto *print = m_window->findChild<QWidget *>(QStringLiteral("printButton"));
    QItemSelectionModel *selection = list()->selectionModel();
    // The button is enabled for exactly one selected row: the steps go through 0, 1, 2 and back to
    // 1. Each check follows at once, so the button must change together with the selection.
    selection->clearSelection();
    QVERIFY(!print->isEnabled());
    selection->select(unread, QItemSelectionModel::ClearAndSelect);
    QVERIFY(print->isEnabled());
    // Select without Clear adds to the selection, which makes two rows.
    selection->select(talk, QItemSelectionModel::Select);
    QVERIFY(!print->isEnabled());
    // Removes the first row and leaves the talk row as the single selection.
    selection->select(unread, QItemSelectionModel::Deselect);
    QVERIFY(print->isEnabled());
}

QTEST_MAIN(TestMessageWindows)
#include "tst_messagewindows.moc"
