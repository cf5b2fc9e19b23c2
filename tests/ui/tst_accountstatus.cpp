// The account status of the main window against the real engine and store:
// the busy bar over two accounts' transfers, the status texts, the
// connection-state icons and what a connection starts, one login dialog for
// repeated failures, the tray notice rules, the key-sync retry and the
// update commands.
#include "AuthErrorEvent.h"
#include "ConnectionSettings.h"
#include "DbManager.h"
#include "DownloadRecords.h"
#include "EnterPasswordDialog.h"
#include "EventBus.h"
#include "FormCheck.h"
#include "KeyStore.h"
#include "KeystoreObserver.h"
#include "LogCapture.h"
#include "LoginFailedDialog.h"
#include "MainWindowFixture.h"
#include "MessageDecryptedEvent.h"
#include "MessageReceivedEvent.h"
#include "MessageSentEvent.h"
#include "Progress.h"
#include "ReadMailForm.h"
#include "ShownBox.h"
#include "SubscriptionManager.h"
#include "TestKeys.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSslKey>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolButton>

using namespace WindowFixture;

// Posted by the test after an action: the bus hands it on after every event
// posted before it, so once it has arrived so have the requests of the action.
class SettleMarker : public EventBase
{
    Q_OBJECT
public:
    EventBase *clone() const override { return new SettleMarker; }
};

// Records the receive, send and decrypt requests the window posts.
class RequestLog : public QObject
{
    Q_OBJECT
public:
    RequestLog()
    {
        EventBus *bus = EventBus::instance();
        for (const QMetaObject *type : { &MessageReceivedEvent::staticMetaObject, &MessageSentEvent::staticMetaObject,
                 &MessageDecryptedEvent::staticMetaObject, &SettleMarker::staticMetaObject })
            m_subscriptions << bus->subscribe(type, this, SLOT(onEvent(EventPtr)));
    }
    ~RequestLog() override
    {
        for (SubscriptionManager *subscription : m_subscriptions)
            subscription->deactivate();
    }
    QStringList requests;

public slots:
    void onEvent(EventPtr event)
    {
        if (auto *received = qobject_cast<MessageReceivedEvent *>(event.data()))
            requests << QStringLiteral("receive %1").arg(received->profileId());
        else if (auto *sent = qobject_cast<MessageSentEvent *>(event.data()))
            requests << QStringLiteral("send %1").arg(sent->profileId());
        else if (auto *decrypt = qobject_cast<MessageDecryptedEvent *>(event.data()))
            requests << QStringLiteral("decrypt %1").arg(decrypt->profileId());
        else if (qobject_cast<SettleMarker *>(event.data()))
            ++m_markers;
    }

public:
    // Runs the event loop until the requests posted so far have arrived.
    bool settle()
    {
        const int before = m_markers;
        EventBus::instance()->postEvent(SettleMarker());
        return QTest::qWaitFor([&] { return m_markers > before; }, 15000);
    }

private:
    int m_markers = 0;
    QList<SubscriptionManager *> m_subscriptions;
};

class TestAccountStatus : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void busyBarAndTexts();
    void failedRunsAreToldWhileTheyLast();
    void serverTextIsOneBoundedLine_data();
    void serverTextIsOneBoundedLine();
    void connectionState_data();
    void connectionState();
    void repeatedAuthErrorShowsOneDialog();
    void trayNotice_data();
    void trayNotice();
    void clickedNoticeOpensTheMessage();
    void burstOfArrivalsRefreshesOnce();
    void arrivalsWaitForThePageOnItsWay();
    void keySyncRetriesDecryptionOnce();
    void updateCommands();
    void unreachableHomeBridgeSaysWhy();
    // Last: they add accounts.
    void serviceAccountAddedWhileRunning_data();
    void serviceAccountAddedWhileRunning();
    void refusedLoginAsksForANewPassword_data();
    void refusedLoginAsksForANewPassword();
    void keyStoreThatDoesNotOpenIsSaid();
    void refusedDownloadsAreToldOnceAndAskedForAgain();
    void laterTriesOfARefusedMessageAreNotToldAgain();
    void noticeOfManyRefusalsStaysOnTheScreen();

private:
    QStatusBar *statusBar(MainWindow *window) { return window->findChild<QStatusBar *>(QStringLiteral("statusBar")); }

    WindowPrompt m_prompt;
    int m_service = 0;
    int m_other = 0;
    int m_external = 0;
    std::unique_ptr<MainWindow> m_window;
};

void TestAccountStatus::initTestCase()
{
    freshProfile(&m_prompt);
    auto window = startedWindow();
    QVERIFY(window);
    m_service = addAccount(QStringLiteral("carol@example.org"), QStringLiteral("carol@example.org"), 4);
    m_other = addAccount(QStringLiteral("dave@example.org"), QStringLiteral("Dave"), 3);
    QVERIFY(m_service > 0 && m_other > 0);
}

void TestAccountStatus::init()
{
    m_prompt.reset();
    m_window.reset();
    m_window = startedWindow();
    QVERIFY(m_window);
}

void TestAccountStatus::busyBarAndTexts()
{
    auto *busyBar = m_window->findChild<QProgressBar *>(QStringLiteral("busyBar"));
    Manager *manager = Manager::instance();
    Progress *service = manager->progress(m_service);
    Progress *other = manager->progress(m_other);
    QVERIFY(!busyBar->isVisible());

    emit service->incomingStarted(m_service);
    emit other->outgoingStarted(m_other);
    emit service->incomingStarted(m_service);
    QVERIFY(busyBar->isVisible());
    emit service->incomingError(7, QStringLiteral("Connection refused"));
    QCOMPARE(statusBar(m_window.get())->currentMessage(), QStringLiteral("Connection refused"));
    QVERIFY(busyBar->isVisible());
    // The first account's run ends; the second one still sends.
    emit service->incomingFinished(0);
    QVERIFY(busyBar->isVisible());
    emit service->incomingProgress(40);
    QCOMPARE(
        statusBar(m_window.get())->currentMessage(), QStringLiteral("carol@example.org: Incoming email progress: 40%"));
    emit other->outgoingFinished(0);
    QVERIFY(!busyBar->isVisible());

    Email sent = message(m_other, 2, QStringLiteral("sent"), QStringLiteral("dave@example.org"), 1);
    QVERIFY(manager->addEmail(&sent));
    emit other->outgoingFinished(sent.id());
    QCOMPARE(statusBar(m_window.get())->currentMessage(), QStringLiteral("Message sent."));
    Email received = message(m_service, 0, QStringLiteral("in"), QStringLiteral("x@example.org"), 2);
    QVERIFY(manager->addEmail(&received));
    emit service->incomingFinished(received.id());
    QCOMPARE(
        statusBar(m_window.get())->currentMessage(), QStringLiteral("carol@example.org: Incoming message received."));
    QVERIFY(!busyBar->isVisible());
}

namespace {

// What a reader sees of a tooltip: its lines as plain text.
QStringList tooltipLines(const QString &tooltip)
{
    QTextDocument document;
    document.setHtml(tooltip);
    return document.toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The label shows the text, whole or cut with an ellipsis where its room ends.
bool labelShows(const QLabel *label, const QString &text)
{
    const QString shown = label->text();
    if (shown == text)
        return true;
    return shown.endsWith(QChar(0x2026)) && shown.size() > 20 && text.startsWith(shown.chopped(1));
}

QImage iconImage(const QStandardItem *node)
{
    return node->icon().pixmap(20).toImage();
}

} // namespace

// A failure that lasts (a run whose session failed: an error of value 0)
// stays in sight until the account's next success of its kind: the node is
// marked, seen without hovering, and names it; the status bar keeps the
// newest failure beside the passing texts of every account.
void TestAccountStatus::failedRunsAreToldWhileTheyLast()
{
    QStatusBar *bar = statusBar(m_window.get());
    auto *label = m_window->findChild<QLabel *>(QStringLiteral("accountFailureLabel"));
    QVERIFY(label);
    Manager *manager = Manager::instance();
    Progress *other = manager->progress(m_other);
    Progress *service = manager->progress(m_service);
    QStandardItem *node = m_window->accountItemById(m_other);
    QVERIFY(node);
    const QImage unmarked = iconImage(node);
    const QString sending
        = QStringLiteral("dave@example.org: mail could not be sent: The server's answer is malformed");
    const QString receiving = QStringLiteral("dave@example.org: mail could not be received: Host not found");
    QVERIFY(!label->isVisible());

    emit other->outgoingStarted(m_other);
    emit other->outgoingError(0, sending);
    emit other->outgoingFinished(0);
    QVERIFY(labelShows(label, sending));
    QVERIFY(label->isVisible());
    QCOMPARE(tooltipLines(node->toolTip()), QStringList { sending });
    QVERIFY(iconImage(node) != unmarked);
    emit other->incomingStarted(m_other);
    emit other->incomingError(0, receiving);
    emit other->incomingFinished(0);
    QVERIFY(labelShows(label, receiving));
    QCOMPARE(tooltipLines(node->toolTip()), QStringList({ receiving, sending }));
    QCOMPARE(tooltipLines(label->toolTip()), QStringList({ receiving, sending }));

    // Another account's news, and the end of every passing text, leave it;
    // so does that account's passing check.
    Email received = message(m_service, 0, QStringLiteral("news"), QStringLiteral("x@example.org"), 3);
    QVERIFY(manager->addEmail(&received));
    emit service->incomingStarted(m_service);
    emit service->incomingFinished(received.id());
    emit service->incomingFinished(0);
    QCOMPARE(bar->currentMessage(), QStringLiteral("carol@example.org: Incoming message received."));
    bar->clearMessage();
    QVERIFY(labelShows(label, receiving));
    QVERIFY(label->isVisible());
    QCOMPARE(m_window->accountItemById(m_service)->toolTip(), QString());

    // Failing again keeps it; a run that ends without failing clears its kind.
    emit other->outgoingStarted(m_other);
    emit other->outgoingError(0, sending);
    emit other->outgoingFinished(0);
    QCOMPARE(tooltipLines(node->toolTip()), QStringList({ receiving, sending }));
    QVERIFY(labelShows(label, sending));
    emit other->outgoingStarted(m_other);
    emit other->outgoingFinished(0);
    QCOMPARE(tooltipLines(node->toolTip()), QStringList { receiving });
    QVERIFY(labelShows(label, receiving));
    QVERIFY(iconImage(node) != unmarked);
    // A message's own failure is no failed run.
    emit other->outgoingStarted(m_other);
    emit other->outgoingError(12, QStringLiteral("Failed to send message"));
    emit other->outgoingFinished(0);
    QCOMPARE(tooltipLines(node->toolTip()), QStringList { receiving });
    QVERIFY(!FormCheck::screenshot(m_window.get(), QStringLiteral("mainwindow-account-failing")).isEmpty());
    // The next check that passes takes it away wherever it was shown.
    emit other->incomingStarted(m_other);
    emit other->incomingFinished(0);
    QCOMPARE(node->toolTip(), QString());
    QCOMPARE(iconImage(node), unmarked);
    QVERIFY(!label->isVisible());
}

void TestAccountStatus::serverTextIsOneBoundedLine_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("shown"); // the answer as the window shows it
    QTest::addColumn<QString>("logged"); // the end of the answer, as the log has it
    const auto markup = [](const char *name, const QString &answer, const QString &logged) {
        QTest::newRow(name) << answer << answer << logged;
    };
    markup("a table", QStringLiteral("-ERR <table><tr><td>cell</td></tr></table>"), "cell");
    markup("a heading", QStringLiteral("-ERR <h1>Heading</h1>"), "Heading");
    markup("a link", QStringLiteral("-ERR <a href=\"http://x.example\">link</a>"), "x.example");
    markup("a picture from the disk", QStringLiteral("-ERR <img src=\"file:///etc/picture.png\">"), "picture.png");
    markup("all of them",
        QStringLiteral("-ERR <table><tr><td>cell</td></tr></table><h1>Heading</h1><a href=\"http://x.example\">link</a>"
                       "<img src=\"file:///etc/picture.png\">"),
        "picture.png");
    QTest::newRow("control characters") << QStringLiteral("-ERR bell\a escape\x1b[2J back\b delete\x7f end")
                                        << QStringLiteral("-ERR bell escape[2J back delete end") << "end";
    QTest::newRow("line breaks") << QStringLiteral("-ERR first\r\nsecond\n\nthird")
                                 << QStringLiteral("-ERR first second third") << "third";
    // 300 characters in all: the account and the words before the answer
    // take their share.
    const QString before = QStringLiteral("dave@example.org: mail could not be received: -ERR ");
    QTest::newRow("60,000 characters") << QStringLiteral("-ERR ") + QString(60000, QLatin1Char('w'))
                                       << QStringLiteral("-ERR ") + QString(299 - before.size(), QLatin1Char('w'))
            + QChar(0x2026) << QString(60000, QLatin1Char('w'));
}

namespace {

// What the rich text of a tooltip renders beyond plain lines: tables,
// headings, links, pictures.
QStringList renderedMarkup(const QString &tooltip)
{
    QTextDocument document;
    document.setHtml(tooltip);
    QStringList found;
    if (!document.rootFrame()->childFrames().isEmpty())
        found << QStringLiteral("table");
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (block.blockFormat().headingLevel() != 0)
            found << QStringLiteral("heading");
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.isAnchor())
                found << QStringLiteral("link");
            if (format.isImageFormat())
                found << QStringLiteral("picture");
        }
    }
    return found;
}

} // namespace

// What a server said reaches the window as one line of plain text, bounded,
// without control characters; the log keeps it whole.
void TestAccountStatus::serverTextIsOneBoundedLine()
{
    QFETCH(QString, answer);
    QFETCH(QString, shown);
    QFETCH(QString, logged);
    LogCapture log;
    Progress *other = Manager::instance()->progress(m_other);
    QStandardItem *node = m_window->accountItemById(m_other);
    auto *label = m_window->findChild<QLabel *>(QStringLiteral("accountFailureLabel"));
    const QString before = QStringLiteral("dave@example.org: mail could not be received: ");
    emit other->incomingStarted(m_other);
    emit other->incomingError(0, before + answer);
    emit other->incomingFinished(0);
    // The tooltip of the node and of the status bar's failure, as a reader
    // sees them: the line as it stands, no markup of the server's rendered.
    for (const QString &tooltip : { node->toolTip(), label->toolTip() }) {
        QCOMPARE(tooltipLines(tooltip), QStringList { before + shown });
        QCOMPARE(renderedMarkup(tooltip), QStringList());
    }
    QCOMPARE(label->textFormat(), Qt::PlainText);
    QVERIFY(labelShows(label, before + shown));
    // Another message's failure in the status line: the same line.
    emit other->incomingError(7, before + answer);
    QCOMPARE(statusBar(m_window.get())->currentMessage(), before + shown);
    QVERIFY(!log.linesWith(logged).isEmpty());
    emit other->incomingStarted(m_other);
    emit other->incomingFinished(0);
    QCOMPARE(node->toolTip(), QString());
}

void TestAccountStatus::connectionState_data()
{
    QTest::addColumn<int>("account");
    QTest::addColumn<int>("state");
    QTest::addColumn<QStringList>("requests");
    QTest::newRow("disconnection only changes the icon") << 1 << 3 << QStringList();
    QTest::newRow("type 3 connection checks mail and sends the outbox")
        << 1 << 1 << QStringList { QStringLiteral("receive %1"), QStringLiteral("send %1") };
    QTest::newRow("type 3 over the relay does the same")
        << 1 << 2 << QStringList { QStringLiteral("receive %1"), QStringLiteral("send %1") };
    QTest::newRow("type 4 connection sets up its key manager, checks mail and sends the outbox")
        << 0 << 0 << QStringList { QStringLiteral("receive %1"), QStringLiteral("send %1") };
    QTest::newRow("type 4 reached directly does the same")
        << 0 << 1 << QStringList { QStringLiteral("receive %1"), QStringLiteral("send %1") };
    QTest::newRow("account without node changes nothing") << -1 << 1 << QStringList();
}

void TestAccountStatus::connectionState()
{
    QFETCH(int, account);
    QFETCH(int, state);
    QFETCH(QStringList, requests);
    QStandardItemModel *model = tree(m_window.get());
    const int profileId = account < 0 ? 999 : model->item(account)->data(Qt::UserRole + 2).toInt();
    QStringList expected;
    for (const QString &request : requests)
        expected << request.arg(profileId);
    statusBar(m_window.get())->clearMessage();
    RequestLog log;
    QList<qint64> iconsBefore;
    for (int row = 0; row < model->rowCount(); ++row)
        iconsBefore << model->item(row)->icon().cacheKey();

    emit Manager::instance()->hbStateChanged(profileId, Manager::HbState(state));
    // A check the user did not ask for is not announced: its line would
    // stand over what other accounts' runs bring meanwhile.
    QCOMPARE(statusBar(m_window.get())->currentMessage(), QString());
    if (!expected.isEmpty())
        QTRY_COMPARE(log.requests, expected);
    QVERIFY(log.settle());
    QCOMPARE(log.requests, expected);
    for (int row = 0; row < model->rowCount(); ++row) {
        const QImage shown = model->item(row)->icon().pixmap(20).toImage();
        if (row == account)
            QCOMPARE(shown, MainWindow::connectionStateIcon(Manager::HbState(state)).pixmap(20).toImage());
        else
            QCOMPARE(model->item(row)->icon().cacheKey(), iconsBefore.at(row));
    }
}

void TestAccountStatus::repeatedAuthErrorShowsOneDialog()
{
    RequestLog log;
    int shown = 0;
    m_prompt.onDialog = [&](QDialog *dialog) {
        ++shown;
        // While the dialog is open the server rejects the password again.
        dialog->show();
        emit Manager::instance()->authError(m_other);
        dialog->hide();
        return int(QDialog::Accepted);
    };
    emit Manager::instance()->authError(m_other);
    QCOMPARE(shown, 1);
    QCOMPARE(m_prompt.dialogs, QStringList { QStringLiteral("LoginFailedDialog") });
    QCOMPARE(statusBar(m_window.get())->currentMessage(), QStringLiteral("Updating Mailbox: dave@example.org..."));
    QTRY_COMPARE(log.requests,
        QStringList({ QStringLiteral("receive %1").arg(m_other), QStringLiteral("send %1").arg(m_other) }));

    // Cancelled: nothing is asked of the servers.
    m_prompt.onDialog = [](QDialog *) { return int(QDialog::Rejected); };
    log.requests.clear();
    emit Manager::instance()->authError(m_other);
    QVERIFY(log.settle());
    QVERIFY(log.requests.isEmpty());
}

void TestAccountStatus::trayNotice_data()
{
    QTest::addColumn<bool>("spam");
    QTest::addColumn<int>("ageHours");
    QTest::addColumn<int>("shownFolderRow");
    QTest::addColumn<bool>("minimised");
    QTest::addColumn<bool>("notice");
    QTest::newRow("new mail while another folder is shown") << false << 1 << 3 << false << true;
    QTest::newRow("mail older than a day") << false << 25 << 3 << false << false;
    QTest::newRow("spam never") << true << 1 << 3 << false << false;
    QTest::newRow("target inbox shown in the open window") << false << 1 << 0 << false << false;
    QTest::newRow("target inbox shown but window minimised") << false << 1 << 0 << true << true;
    QTest::newRow("spam folder shown, spam arrives") << true << 1 << 4 << false << false;
}

void TestAccountStatus::trayNotice()
{
    QFETCH(bool, spam);
    QFETCH(int, ageHours);
    QFETCH(int, shownFolderRow);
    QFETCH(bool, minimised);
    QFETCH(bool, notice);
    selectFolder(m_window.get(), 0, shownFolderRow);
    if (minimised) {
        m_window->showMinimized();
        QTRY_VERIFY(m_window->isMinimized());
    }
    auto *tray = m_window->findChild<QSystemTrayIcon *>(QStringLiteral("trayIcon"));
    Email email = message(m_service, 0, QStringLiteral("hello"), QStringLiteral("Ann <ann@example.org>"), 0);
    email.setReceivedDate(QDateTime::currentDateTimeUtc().addSecs(-3600 * ageHours));
    email.setIsSpam(spam);
    QVERIFY(Manager::instance()->addEmail(&email));
    emit Manager::instance()->progress(m_service)->incomingFinished(email.id());
    showArrivals(m_window.get());
    QCOMPARE(tray->property("email_id").toInt(), notice ? email.id() : 0);
}

void TestAccountStatus::clickedNoticeOpensTheMessage()
{
    // Another account's folder is shown when the notice comes.
    selectFolder(m_window.get(), 1, 3);
    auto *tray = m_window->findChild<QSystemTrayIcon *>(QStringLiteral("trayIcon"));
    Email email = message(m_service, 0, QStringLiteral("noticed"), QStringLiteral("Ann <ann@example.org>"), 0);
    email.setReceivedDate(QDateTime::currentDateTimeUtc().addSecs(-60));
    email.setIsRead(false);
    QVERIFY(Manager::instance()->addEmail(&email));
    emit Manager::instance()->progress(m_service)->incomingFinished(email.id());
    showArrivals(m_window.get());
    QCOMPARE(tray->property("email_id").toInt(), email.id());

    emit tray->messageClicked();
    const QList<ReadMailForm *> viewers = m_window->findChildren<ReadMailForm *>();
    QCOMPARE(viewers.size(), 1);
    QTRY_VERIFY(viewers.first()->isVisible());
    QCOMPARE(viewers.first()->emailId(), email.id());
    bool ok = false;
    QVERIFY(Manager::instance()->email(email.id(), &ok).isRead());
    QVERIFY(ok);
    // The message's folder, its account's Inbox, is the one shown.
    QCOMPARE(treeView(m_window.get())->selectionModel()->currentIndex(), folderNode(m_window.get(), 0, 0)->index());

    // A second click shows the same viewer, no other.
    emit tray->messageClicked();
    QCOMPARE(m_window->findChildren<ReadMailForm *>().size(), 1);
}

// Shows the first account's Inbox and gives its count once its page is there.
static bool shownInboxCount(MainWindow *window, int *count)
{
    selectFolder(window, 0, 0);
    auto *label = window->findChild<QLabel *>(QStringLiteral("emailCountLabel"));
    const bool shown = QTest::qWaitFor(
        [label] {
            return label->text().contains(QLatin1String(" of "))
                || label->text() == QLatin1String("There are no messages");
        },
        10000);
    *count = label->text().section(QLatin1String(" of "), 1).toInt();
    return shown;
}

void TestAccountStatus::burstOfArrivalsRefreshesOnce()
{
    // A fetch stores a batch of messages and reports each of them at once:
    // the shown Inbox and the tree are asked for once for the whole batch
    // (each request a grouping of the account), not once per message.
    int before = 0;
    QVERIFY(shownInboxCount(m_window.get(), &before));
    QList<int> ids;
    for (int i = 0; i < 30; ++i) {
        Email email
            = message(m_service, 0, QStringLiteral("burst%1").arg(i), QStringLiteral("Ann <ann@example.org>"), i);
        QVERIFY(Manager::instance()->addEmail(&email));
        ids << email.id();
    }
    const auto remove = qScopeGuard([&ids] {
        for (int id : qAsConst(ids))
            Manager::instance()->removeEmail(id);
    });
    LogCapture log;
    for (int id : qAsConst(ids))
        emit Manager::instance()->progress(m_service)->incomingFinished(id);
    showArrivals(m_window.get());
    const QString shown = QStringLiteral("Showing messages 1-%1 of %2").arg(qMin(50, before + 30)).arg(before + 30);
    QCOMPARE(waitForLabel(m_window.get(), shown), shown);
    // One page for the burst. (Requests of one folder are never dropped as
    // stale, so a page per message would each be built and shown; a while
    // is left for any more to come.)
    QTest::qWait(500);
    const QStringList pages = log.linesWith(QStringLiteral("Message page shown:"));
    QVERIFY2(pages.size() == 1, qPrintable(pages.join(QLatin1Char('\n'))));
}

void TestAccountStatus::arrivalsWaitForThePageOnItsWay()
{
    // Mail stored while the shown folder's page is read (as at a start, when
    // a large account's first page takes a while): that page is shown, not
    // dropped for a new request, and the folder is asked for again after it.
    int before = 0;
    QVERIFY(shownInboxCount(m_window.get(), &before));
    QList<int> ids;
    const auto remove = qScopeGuard([&ids] {
        for (int id : qAsConst(ids))
            Manager::instance()->removeEmail(id);
    });
    for (int i = 0; i < 2; ++i) {
        Email email
            = message(m_service, 0, QStringLiteral("meanwhile%1").arg(i), QStringLiteral("Ann <ann@example.org>"), i);
        QVERIFY(Manager::instance()->addEmail(&email));
        ids << email.id();
    }
    LogCapture log;
    int profileId = 0, folderId = 0, folderClass = 0, nodeKind = 0;
    QVERIFY(m_window->currentFolder(profileId, folderId, folderClass, nodeKind));
    m_window->fillMessages(profileId, folderId, folderClass, nodeKind, false);
    for (int id : qAsConst(ids))
        emit Manager::instance()->progress(m_service)->incomingFinished(id);
    showArrivals(m_window.get());
    const QString shown = QStringLiteral("Showing messages 1-%1 of %2").arg(qMin(50, before + 2)).arg(before + 2);
    QCOMPARE(waitForLabel(m_window.get(), shown), shown);
    QTRY_COMPARE(log.linesWith(QStringLiteral("Message page shown:")).size(), 2);
    QVERIFY2(log.linesWith(QStringLiteral("Not last")).isEmpty(),
        qPrintable(log.linesWith(QStringLiteral("Not last")).join(QLatin1Char('\n'))));
}

void TestAccountStatus::keySyncRetriesDecryptionOnce()
{
    QSharedPointer<KeyManager> keyManager = KeystoreObserver::instance()->keyManager(m_service);
    QVERIFY(keyManager);
    QVERIFY(!KeystoreObserver::instance()->keyManager(m_other));
    KeyStore store;
    QVERIFY(store.load(QStringLiteral("carol@example.org"), QStringLiteral("store password")));
    keyManager->setKeyStore(store, false);
    auto *label = m_window->findChild<QLabel *>(QStringLiteral("statusLabel"));
    RequestLog log;

    // A status that is not the end of an upload or download does nothing.
    emit keyManager->syncStatusChanged(KeyManager::Verifying, KeyManager::Ok);
    emit keyManager->syncStatusChanged(KeyManager::Uploading, KeyManager::Verifying);
    QVERIFY(log.settle());
    QVERIFY(log.requests.isEmpty());

    emit keyManager->syncStatusChanged(KeyManager::Uploading, KeyManager::Ok);
    QCOMPARE(label->text(), QStringLiteral("Decrypting..."));
    // Still decrypting (the engine's answer is queued): a second end checks
    // the mailbox instead of asking again.
    // These checks are the program's own: unannounced, their line would
    // stand over what another account's run brings meanwhile.
    QStatusBar *bar = statusBar(m_window.get());
    bar->clearMessage();
    emit keyManager->syncStatusChanged(KeyManager::Downloading, KeyManager::Ok);
    QCOMPARE(bar->currentMessage(), QString());
    const QString decrypt = QStringLiteral("decrypt %1").arg(m_service);
    const QString receive = QStringLiteral("receive %1").arg(m_service);
    QTRY_VERIFY(log.requests.contains(decrypt) && log.requests.contains(receive));
    QCOMPARE(log.requests.first(), decrypt);

    // The engine reports the end of the retry: the label clears and the mailbox is checked.
    QTRY_COMPARE_WITH_TIMEOUT(label->text(), QString(), 10000);
    QTRY_COMPARE(log.requests.count(receive), 2);
    QCOMPARE(log.requests.count(decrypt), 1);
    QCOMPARE(bar->currentMessage(), QString());
    // Another account's mail arriving meanwhile is told as that account's.
    Email received = message(m_other, 0, QStringLiteral("meanwhile"), QStringLiteral("x@example.org"), 4);
    QVERIFY(Manager::instance()->addEmail(&received));
    emit Manager::instance()->progress(m_other)->incomingFinished(received.id());
    QCOMPARE(bar->currentMessage(), QStringLiteral("dave@example.org: Incoming message received."));
    // The retry has ended: the next upload end asks again.
    emit keyManager->syncStatusChanged(KeyManager::Uploading, KeyManager::FailedToUpload);
    QTRY_COMPARE(log.requests.count(decrypt), 2);
}

void TestAccountStatus::updateCommands()
{
    auto *button = m_window->findChild<QToolButton *>(QStringLiteral("updateToolButton"));
    QMenu *menu = button->menu();
    m_window->createMenuForUpdateButton();
    QStringList entries;
    for (QAction *action : menu->actions())
        entries << action->text() + "=" + action->data().toString();
    QCOMPARE(entries,
        QStringList({ QStringLiteral("carol@example.org=%1").arg(m_service),
            QStringLiteral("dave@example.org=%1").arg(m_other) }));

    RequestLog log;
    menu->actions().at(1)->trigger();
    QCOMPARE(statusBar(m_window.get())->currentMessage(), QStringLiteral("Updating Mailbox: dave@example.org..."));
    QTRY_COMPARE(log.requests,
        QStringList({ QStringLiteral("receive %1").arg(m_other), QStringLiteral("send %1").arg(m_other) }));

    // A new account shows up the next time the menu opens.
    const int added = addAccount(QStringLiteral("erin@example.org"), QStringLiteral("Erin"), 3);
    m_window->createMenuForUpdateButton();
    QCOMPARE(menu->actions().size(), 3);
    log.requests.clear();
    button->click();
    // The run over all accounts says so; no one account's line stands for it.
    QCOMPARE(statusBar(m_window.get())->currentMessage(), QStringLiteral("Updating all accounts' Mailboxes"));
    QTRY_COMPARE(log.requests.size(), 6);
    for (int id : { m_service, m_other, added }) {
        QVERIFY(log.requests.contains(QStringLiteral("receive %1").arg(id)));
        QVERIFY(log.requests.contains(QStringLiteral("send %1").arg(id)));
    }
    Profile erin = Manager::instance()->profile(added);
    erin.setIsActiveProfile(false);
    QVERIFY(Manager::instance()->editProfile(erin));
}

// An account's HomeBridge that cannot be reached: the status bar says why,
// until the next status text; an address without account is the account
// dialog's business.
void TestAccountStatus::unreachableHomeBridgeSaysWhy()
{
    auto *label = m_window->findChild<QLabel *>(QStringLiteral("accountFailureLabel"));
    QStandardItem *node = m_window->accountItemById(m_service);
    const QString why = QStringLiteral(
        "carol@example.org: The NorvaneMail directory did not answer in time. Please try again later.");
    emit Manager::instance()->hbError(HBAccessManager::RegistryFailed,
        HBAccessManager::errorString(HBAccessManager::RegistryFailed, false), QStringLiteral("nobody@example.org"));
    QVERIFY(!label->isVisible());
    emit Manager::instance()->hbError(HBAccessManager::RegistryFailed,
        HBAccessManager::errorString(HBAccessManager::RegistryFailed, false), QStringLiteral("carol@example.org"));
    QVERIFY(labelShows(label, why));
    QCOMPARE(tooltipLines(node->toolTip()), QStringList { why });
    // Shown while the connection stays down; its success takes it away.
    emit Manager::instance()->hbStateChanged(m_service, Manager::HbDisconnected);
    QVERIFY(labelShows(label, why));
    emit Manager::instance()->hbStateChanged(m_service, Manager::HbDirect);
    QVERIFY(!label->isVisible());
    QCOMPARE(node->toolTip(), QString());
    QCOMPARE(iconImage(node), MainWindow::connectionStateIcon(Manager::HbDirect).pixmap(20).toImage());
}

void TestAccountStatus::serviceAccountAddedWhileRunning_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("state");
    QTest::addColumn<QStringList>("requests");
    QTest::newRow("its HomeBridge already reached: mail is fetched and the outbox sent at once")
        << "fay@example.org" << 3 << int(Manager::HbDirect)
        << QStringList { QStringLiteral("receive %1"), QStringLiteral("send %1") };
    QTest::newRow("a direct pro account is fetched at once too")
        << "hal@example.org" << 4 << int(Manager::HbDirect)
        << QStringList { QStringLiteral("receive %1"), QStringLiteral("send %1") };
    QTest::newRow("its HomeBridge not reached: nothing yet")
        << "gus@example.org" << 3 << int(Manager::HbDisconnected) << QStringList();
}

// The HomeBridge of an account being added connects before the account
// exists; the account's node comes with the state it had then.
void TestAccountStatus::serviceAccountAddedWhileRunning()
{
    QFETCH(QString, address);
    QFETCH(int, type);
    QFETCH(int, state);
    QFETCH(QStringList, requests);
    const int id = addAccount(address, address, type);
    QVERIFY(id > 0);
    QStringList expected;
    for (const QString &request : requests)
        expected << request.arg(id);
    RequestLog log;
    emit Manager::instance()->updateProfile(id, Manager::HbState(state));
    QStandardItemModel *model = tree(m_window.get());
    QStandardItem *node = model->item(model->rowCount() - 1);
    QCOMPARE(node->data(Qt::UserRole + 2).toInt(), id);
    if (!expected.isEmpty())
        QTRY_COMPARE(log.requests, expected);
    QVERIFY(log.settle());
    QCOMPARE(log.requests, expected);
}

void TestAccountStatus::refusedLoginAsksForANewPassword_data()
{
    QTest::addColumn<int>("direction");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("message"); // names the refused login
    QTest::newRow("refused while sending: the SMTP row gets the new password")
        << int(ConnectionSettings::Outgoing) << QStringList { "0 in-user/pop pass", "1 out-user/new pass" }
        << "Login to the outgoing server <b>127.0.0.1</b> as <b>out-user</b> failed!";
    QTest::newRow("refused while receiving: the POP3 row gets the new password")
        << int(ConnectionSettings::Incoming) << QStringList { "0 in-user/new pass", "1 out-user/smtp pass" }
        << "Login to the incoming server <b>127.0.0.1</b> as <b>in-user</b> failed!";
}

// A worker reports a refused login: the window opens "Login Failed"; a new
// password entered there goes into the refused row and is tried at once.
void TestAccountStatus::refusedLoginAsksForANewPassword()
{
    QFETCH(int, direction);
    QFETCH(QStringList, rows);
    QFETCH(QString, message);
    static int n = 0;
    const QString address = QStringLiteral("refused%1@example.org").arg(++n);
    const int id = addAccount(address, address, 2);
    QVERIFY(id > 0);
    Manager *manager = Manager::instance();
    // Nothing listens on port 9: the retries fail quietly.
    ConnectionSettings in(0, id, 1, ConnectionSettings::Incoming, QStringLiteral("127.0.0.1"), 9,
        QStringLiteral("in-user"), QStringLiteral("pop pass"), 0);
    ConnectionSettings out(0, id, 0, ConnectionSettings::Outgoing, QStringLiteral("127.0.0.1"), 9,
        QStringLiteral("out-user"), QStringLiteral("smtp pass"), 0);
    QVERIFY(manager->addConnectionSettings(&in) && manager->addConnectionSettings(&out));

    RequestLog log;
    QString shown;
    m_prompt.onDialog = [&](QDialog *dialog) {
        if (qobject_cast<EnterPasswordDialog *>(dialog)) {
            QTest::keyClicks(dialog->findChild<QLineEdit *>(QStringLiteral("passwordLineEdit")), "new pass");
            dialog->findChild<QPushButton *>(QStringLiteral("okButton"))->click();
            return dialog->result();
        }
        shown = dialog->findChild<QLabel *>(QStringLiteral("messageLabel"))->text();
        dialog->show();
        dialog->findChild<QPushButton *>(QStringLiteral("enterPasswordButton"))->click();
        const int result = dialog->result();
        dialog->hide();
        return result;
    };
    EventBus::instance()->postEvent(AuthErrorEvent(id, direction));
    QTRY_COMPARE(m_prompt.dialogs, (QStringList { "LoginFailedDialog", "EnterPasswordDialog" }));
    QCOMPARE(shown, message);
    QStringList stored;
    for (const ConnectionSettings &row : manager->connectionSettingsList(id))
        stored << QStringLiteral("%1 %2/%3").arg(row.direction()).arg(row.username(), row.password());
    QCOMPARE(stored, rows);
    QVERIFY(manager->failedLogins(id).isEmpty());
    // Tried at once: the mailbox is checked and the outbox sent again (the
    // window's start-up check of older accounts may come in between).
    const QRegularExpression ofThisAccount(QStringLiteral(" %1$").arg(id));
    QTRY_COMPARE(log.requests.filter(ofThisAccount).join(", "), QStringLiteral("receive %1, send %1").arg(id));
}

// A key store whose keys do not open with the account's password (here: a
// file written under another password) is said at once, naming the account
// and what to do; it is not taken as an empty store in silence.
void TestAccountStatus::keyStoreThatDoesNotOpenIsSaid()
{
    const QString address = QStringLiteral("ivy@example.org");
    KeyStore::setKeysDir(Utils::keysDir());
    {
        // Written as a file of its own: a password given to KeyStore in this
        // process would open its keys from then on.
        const TestKeys::KeyPair pair = TestKeys::generateKeyPair();
        const QByteArray pem
            = QSslKey(pair.privatePem, QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey).toPem("another password");
        QVERIFY(pem.contains("ENCRYPTED"));
        QVERIFY(QDir().mkpath(Utils::keysDir()));
        QFile file(QDir(Utils::keysDir()).absoluteFilePath(KeyStore::fileNameFor(address)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<keystore>\n<private-keys>\n"
                   "<private-key generated-time=\"2024-01-01T00:00:00Z\">\n"
            + pem + "\n</private-key>\n</private-keys>\n</keystore>");
    }
    const int id = addAccount(address, address, 4);
    QVERIFY(id > 0);
    for (int direction : { 0, 1 }) {
        ConnectionSettings row(0, id, direction == 0 ? 1 : 0, direction, QStringLiteral("127.0.0.1"),
            direction == 0 ? 995 : 465, address, QStringLiteral("account password"), 1);
        QVERIFY(Manager::instance()->addConnectionSettings(&row));
    }
    emit Manager::instance()->updateProfile(id, Manager::HbDisconnected);
    const QStringList warnings = m_prompt.boxes.filter(QStringLiteral("warning|"));
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings.first().contains(QStringLiteral("The key store of ivy@example.org does not open with the "
                                                      "account's password")),
        qPrintable(warnings.first()));
    QVERIFY(warnings.first().contains(QStringLiteral("Manage Keys")));
    // Once per account and run.
    emit Manager::instance()->updateProfile(id, Manager::HbDisconnected);
    QCOMPARE(m_prompt.boxes.filter(QStringLiteral("warning|")).size(), 1);
}

// A run that refused downloads ends: a notice that stays until it is closed
// names the account and each message, once; Update Mailbox asks for them
// again, all but the one larger than the program takes.
void TestAccountStatus::refusedDownloadsAreToldOnceAndAskedForAgain()
{
    DbManager store;
    DownloadRecords records(&store);
    bool ok = false;
    records.refuse(m_other, "big", DownloadRecords::Refusal::TooLarge, 5 * qint64(1024 * 1024 * 1024), QString(), &ok);
    QVERIFY(ok);
    records.refuse(m_other, "unsynced", DownloadRecords::Refusal::NotSynced, 0,
        QStringLiteral("from ann@example.org, \"Plans\""), &ok);
    QVERIFY(ok);
    Progress *other = Manager::instance()->progress(m_other);
    // The box is titled as the window is.
    m_window->setWindowTitle(QStringLiteral("Norvane Mail Client 2.8.0.6b681372"));
    emit other->incomingStarted(m_other);
    emit other->incomingFinished(0);
    const QStringList warnings = m_prompt.boxes.filter(QStringLiteral("warning|"));
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings.first().startsWith(QStringLiteral("warning|Norvane Mail Client 2.8.0.6b681372|")),
        qPrintable(warnings.first()));
    QVERIFY2(warnings.first().contains(QStringLiteral("dave@example.org: a message (5.0 GB) is larger than the most "
                                                      "this program downloads. It is left on the server and will not "
                                                      "be fetched again.")),
        qPrintable(warnings.first()));
    // The status line says how many, in a line that fits the window; the box says which.
    QCOMPARE(statusBar(m_window.get())->currentMessage(),
        QStringLiteral("dave@example.org: 2 message(s) left on the server"));
    QVERIFY2(warnings.first().contains(QStringLiteral("dave@example.org: a message (from ann@example.org, \"Plans\") "
                                                      "could not be stored: its files could not be written to disk. It "
                                                      "is left on the server; the next checks try again (1 of 3 tries "
                                                      "made).")),
        qPrintable(warnings.first()));
    // Read once: the next run's end says nothing more.
    emit other->incomingStarted(m_other);
    emit other->incomingFinished(0);
    QCOMPARE(m_prompt.boxes.filter(QStringLiteral("warning|")).size(), 1);

    auto *button = m_window->findChild<QToolButton *>(QStringLiteral("updateToolButton"));
    m_window->createMenuForUpdateButton();
    button->menu()->actions().at(1)->trigger();
    const auto left = [&records, this] {
        QStringList uids;
        for (const DownloadRecords::RefusedDownload &refusal : records.refusals(m_other))
            uids << refusal.uid;
        return uids;
    };
    QTRY_COMPARE(left(), QStringList { "big" });
}

// The same message refused again (by the next automatic checks until they
// give it up, or after Update Mailbox asked for it anew) raises no second
// notice in this run of the program: the status line counts it; a message
// refused for the first time is told.
void TestAccountStatus::laterTriesOfARefusedMessageAreNotToldAgain()
{
    DbManager store;
    DownloadRecords records(&store);
    Progress *other = Manager::instance()->progress(m_other);
    QStatusBar *bar = statusBar(m_window.get());
    const auto refuse = [&](const char *uid) {
        bool ok = false;
        records.refuse(m_other, uid, DownloadRecords::Refusal::PastAnnouncedSize, 12 * 1024 * 1024,
            QStringLiteral("from ann@example.org, \"Figures\""), &ok);
        return ok;
    };
    const auto runEnds = [&] {
        bar->clearMessage();
        emit other->incomingStarted(m_other);
        emit other->incomingFinished(0);
    };
    const auto notices = [&] { return m_prompt.boxes.filter(QStringLiteral("warning|")); };
    const QString counted = QStringLiteral("dave@example.org: 1 message(s) left on the server");

    QVERIFY(refuse("tried-again"));
    runEnds();
    QCOMPARE(notices().size(), 1);
    QVERIFY2(notices().first().contains(QStringLiteral("dave@example.org: 1 message(s) were left on the server:")),
        qPrintable(notices().first()));
    for (int run = 2; run <= DownloadRecords::kRefusedRuns; ++run) {
        QVERIFY(refuse("tried-again"));
        runEnds();
    }
    // The last automatic try gave it up: counted, not told again.
    QCOMPARE(bar->currentMessage(), counted);
    QCOMPARE(notices().size(), 1);
    // Update Mailbox asks for it anew; refused again, it is new to the
    // store but not to the user.
    QVERIFY(records.forgetRefusals(m_other));
    QVERIFY(refuse("tried-again"));
    runEnds();
    QCOMPARE(bar->currentMessage(), counted);
    QCOMPARE(notices().size(), 1);
    // Another message is news.
    QVERIFY(refuse("refused-later"));
    runEnds();
    QCOMPARE(notices().size(), 2);
    QVERIFY(notices().last().contains(QStringLiteral("dave@example.org: 1 message(s) were left on the server:")));
    QVERIFY(!notices().last().contains(QStringLiteral("3 of 3")));
    QVERIFY(records.forgetRefusals(m_other));
}

// Fifteen messages that ran past their announced size, as the real box of
// the window shows them: the count, the list behind "Show Details", the box
// and its button on the screen (a picture for people to look at).
void TestAccountStatus::noticeOfManyRefusalsStaysOnTheScreen()
{
    DbManager store;
    DownloadRecords records(&store);
    for (int i = 1; i <= 15; ++i) {
        bool ok = false;
        records.refuse(m_other, QStringLiteral("long-%1").arg(i), DownloadRecords::Refusal::PastAnnouncedSize,
            12 * 1024 * 1024, QStringLiteral("from sender%1@example.org, \"Quarterly figures %1\"").arg(i), &ok);
        QVERIFY(ok);
    }
    Progress *other = Manager::instance()->progress(m_other);
    QString text, details, closed, opened;
    UserPrompt::install(UserPrompt::standard());
    ShownBox::whileShown(
        [&] {
            emit other->incomingStarted(m_other);
            emit other->incomingFinished(0);
        },
        [&](QMessageBox *box) {
            text = box->text();
            details = box->detailedText();
            closed = ShownBox::offScreen(box);
            FormCheck::screenshot(box, QStringLiteral("mainwindow-refused-downloads"));
            if (QAbstractButton *more = ShownBox::detailsButton(box)) {
                more->click();
                QApplication::processEvents();
                opened = ShownBox::offScreen(box);
                FormCheck::screenshot(box, QStringLiteral("mainwindow-refused-downloads-details"));
            }
        });
    UserPrompt::install(&m_prompt);
    QCOMPARE(text, QStringLiteral("dave@example.org: 15 message(s) were left on the server:"));
    QVERIFY2(closed.isEmpty(), qPrintable(closed));
    QVERIFY2(opened.isEmpty(), qPrintable(opened));
    for (int i = 1; i <= 15; ++i)
        QVERIFY(details.contains(QStringLiteral("\"Quarterly figures %1\"").arg(i)));
    QVERIFY(records.forgetRefusals(m_other));
}

QTEST_MAIN(TestAccountStatus)
#include "tst_accountstatus.moc"
