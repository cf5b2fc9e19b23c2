// A server that refuses an account's stored login is said to the Manager by
// every worker that signs in with it, with the direction of the refused row:
// the sender against a real aiosmtpd (AUTH), the receiver, the deletion from
// the server and the clean-up of sent copies against a real dovecot.

#include "AiosmtpdServer.h"
#include "DeleteFromServerWorker.h"
#include "DovecotServer.h"
#include "DownloadRecords.h"
#include "EngineTestSupport.h"
#include "HomeBridgeCertificates.h"
#include "MailCleanerWorker.h"
#include "MailReceiverWorker.h"
#include "MailSenderWorker.h"
#include "MessageDeletedEvent.h"
#include "MessageReceivedEvent.h"
#include "MessageSentEvent.h"
#include "TestCa.h"
#include "TestEnv.h"

#include <memory>

using namespace EngineTest;

namespace {

// Runs four workers, one per data row, against servers that are started once and know other
// passwords than the account row holds. Each row gives its worker something to do, starts it by an
// event or a direct call, and waits for the auth event with the account id and direction. It then
// checks that the refused run left the stored mail and records as they were. The store is new for
// each row, while the servers and the certificate singleton are shared.
const char kSmtpUser[] = "alice";
const char kSmtpPassword[] = "right smtp pass";

} // namespace

class tst_RefusedLogin : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void refusedLoginIsReported_data();
    void refusedLoginIsReported();

private:
    std::unique_ptr<AiosmtpdServer> m_smtp;
    std::unique_ptr<DovecotServer> m_pop3;
    Store *m_store = nullptr;
};

// A missing dovecot fails the whole test here rather than skipping it. Both servers are started
// with the correct login; the wrong passwords appear only in the account of each row.
void tst_RefusedLogin::initTestCase()
{
    EventBus::instance();
    QString why;
    if (!DovecotServer::isAvailable(&why))
        QFAIL(qPrintable(why));
    m_pop3 = std::make_unique<DovecotServer>(TestEnv::freshDir("dovecot"));
    // One message is waiting, so an empty email table after the receiver's run comes from the
    // refused login and not from an empty mailbox.
    m_pop3->addMessage("From: a@example.org\nTo: me@example.org\nSubject: waiting\n\nbody\n");
    QVERIFY2(m_pop3->start(&why), qPrintable(why));

    m_smtp = std::make_unique<AiosmtpdServer>(TestEnv::freshDir("received"));
    AiosmtpdServer::Options options;
    options.user = kSmtpUser;
    options.password = kSmtpPassword;
    QVERIFY2(m_smtp->start(options), qPrintable(m_smtp->errorText()));
}

// Resetting an empty pointer does nothing, so this also works when initTestCase stopped before it
// had made both servers.
void tst_RefusedLogin::cleanupTestCase()
{
    m_smtp.reset();
    m_pop3.reset();
}

// The certificates live in a process-wide singleton, not in the store, so a new store alone would
// leave entries of an earlier row behind.
void tst_RefusedLogin::init()
{
    m_store = freshStore();
    HomeBridgeCertificates::instance()->clear();
}

void tst_RefusedLogin::cleanup()
{
    HomeBridgeCertificates::instance()->clear();
    delete m_store;
    m_store = nullptr;
}

// The worker column selects the branch of the test. The direction is kept as an int because it is
// compared as a number inside the event text.
void tst_RefusedLogin::refusedLoginIsReported_data()
{
    QTest::addColumn<QString>("worker");
    QTest::addColumn<int>("direction");
    QTest::newRow("sending: SMTP AUTH refused") << "sender" << int(ConnectionSettings::Outgoing);
    QTest::newRow("receiving: POP3 login refused") << "receiver" << int(ConnectionSettings::Incoming);
    QTest::newRow("deleting from the server: POP3 login refused") << "deleter" << int(ConnectionSettings::Incoming);
    QTest::newRow("removing sent copies: POP3 login refused") << "cleaner" << int(ConnectionSettings::Incoming);
}

// The branches differ in how a run is started and how its end is seen: sender and receiver by
// their progress event, deleter and cleaner by asking isRunning. All of them expect the list of
// auth events to equal a list with a single entry, so a wrong direction or a second report seen by
// then does not match.
void tst_RefusedLogin::refusedLoginIsReported()
{
    QFETCH(QString, worker);
    QFETCH(int, direction);

    // Both rows hold a password the servers refuse.
    Server smtp;
    smtp.port = m_smtp->port();
    smtp.user = kSmtpUser;
    smtp.password = "wrong smtp pass";
    Server pop3;
    pop3.port = m_pop3->pop3Port();
    pop3.user = m_pop3->user();
    pop3.password = "wrong pop3 pass";
    // The clean-up asks only a service account's HomeBridge.
    const bool service = worker == "cleaner";
    const int me
        = addAccount(m_store, service ? "me@norvanemail.com" : "me@example.org", service, service ? 3 : 2, smtp, pop3);
    QVERIFY(me > 0);
    // The entry is made under the account id, so it has to follow addAccount, and it is in place
    // before the worker thread exists.
    if (service)
        HomeBridgeCertificates::instance()->insert(me, TestCa::instance().serverCertificate);

    // Created before any worker, so that events from the very start of a run are recorded.
    EventLog log;
    const QString refused = QStringLiteral("auth %1 %2").arg(me).arg(direction);
    // One placeholder is left open on purpose: arg fills the lowest number first. For account 7
    // this gives "progress 7 %2 0 1", which the sender completes to "progress 7 1 0 1" and the
    // receiver to "progress 7 0 0 1".
    const QString ended = QStringLiteral("progress %1 %2 0 1").arg(me);
    if (worker == "sender") {
        Email queued;
        queued.setProfileId(me);
        queued.setType(OutboxEmail);
        queued.setFromAddress("me@example.org");
        queued.setSubject("queued");
        queued.setEmailText("text");
        QVERIFY(m_store->addEmail(&queued));
        // The address refers to the mail by its id, so the mail has to be added first.
        Address to(0, queued.id(), "bob@example.org", "", 0);
        QVERIFY(m_store->addAddress(&to));
        WorkerThread<MailSenderWorker> thread;
        // The event is posted only once the worker thread has been set up to receive it.
        EventBus::instance()->postEvent(MessageSentEvent(me, 0));
        QTRY_VERIFY_WITH_TIMEOUT(log.progress(me).contains(ended.arg(1)), 30000);
        QTRY_VERIFY2_WITH_TIMEOUT(
            log.ofKind("auth") == QStringList { refused }, qPrintable(log.events().join(", ")), 10000);
        // Nothing went out; the message waits, unlocked, for the next run.
        QCOMPARE(m_smtp->storedCount(), 0);
        QCOMPARE(m_store->rows("SELECT type, is_locked FROM email"), QStringList { "1|0" });
    } else if (worker == "receiver") {
        WorkerThread<MailReceiverWorker> thread;
        EventBus::instance()->postEvent(MessageReceivedEvent(me));
        QTRY_VERIFY_WITH_TIMEOUT(log.progress(me).contains(ended.arg(0)), 30000);
        // The auth event is waited for separately, because the progress event may be seen before
        // it.
        QTRY_VERIFY2_WITH_TIMEOUT(
            log.ofKind("auth") == QStringList { refused }, qPrintable(log.events().join(", ")), 10000);
        QCOMPARE(m_store->rows("SELECT count(*) FROM email"), QStringList { "0" });
    } else if (worker == "deleter") {
        // The trashed mail and its download record are what give this run work to do: together
        // with the setting below they make the worker sign in.
        QVERIFY(
            m_store->exec(QString("INSERT INTO email(profile_id, subject, type) VALUES (%1, 'trashed', 0)").arg(me)));
        const int emailId = m_store->rows("SELECT max(id) FROM email").value(0).toInt();
        Uuid record(me, emailId, "uid-1", false, QString());
        record.setDownloadDate(QDateTime::currentDateTimeUtc());
        QVERIFY(DownloadRecords(m_store).add(&record));
        // Stored before the worker starts, so the run finds deletion of trashed mail switched on.
        OtherSettings settings;
        settings.setProfileId(me);
        settings.setDeleteTrashed(true);
        QVERIFY(m_store->addOtherSettings(&settings));
        WorkerThread<DeleteFromServerWorker> thread;
        bool running = false;
        // The request and the first isRunning happen in one call, so the state is read directly
        // after the start. Asked later, a quick refusal could already have ended the run.
        thread.call([&](DeleteFromServerWorker *w) {
            w->deleteFromServer(me, { emailId });
            running = w->isRunning(me);
        });
        QVERIFY(running);
        QTRY_VERIFY2_WITH_TIMEOUT(
            log.ofKind("auth") == QStringList { refused }, qPrintable(log.events().join(", ")), 30000);
        // The comma expression asks the worker anew on each poll and then yields the negated
        // answer. Its outer parentheses keep the macro from taking the comma as an argument
        // separator.
        QTRY_VERIFY_WITH_TIMEOUT(
            (thread.call([&](DeleteFromServerWorker *w) { running = w->isRunning(me); }), !running), 30000);
        // The record still counts as not deleted, since the server never confirmed anything.
        QCOMPARE(m_store->rows("SELECT deleted_from_server FROM uuid"), QStringList { "0" });
    } else {
        QVERIFY(m_store->exec(QString("INSERT INTO email(profile_id, subject, type, is_completely_removed) VALUES "
                                      "(%1, 'sent copy', 2, 1)")
                                  .arg(me)));
        // The store is new, so max(id) is the mail inserted just above. The record ties the copy
        // to a uid, here one that dovecot was never given, as the login is refused before it could
        // matter.
        QVERIFY(m_store->exec(
            QString("INSERT INTO uuid(profile_id, email_id, uuid) SELECT %1, max(id), 'srv-1' FROM email").arg(me)));
        WorkerThread<MailCleanerWorker> thread;
        EventBus::instance()->postEvent(MessageDeletedEvent(me));
        QTRY_VERIFY2_WITH_TIMEOUT(
            log.ofKind("auth") == QStringList { refused }, qPrintable(log.events().join(", ")), 30000);
        bool running = true;
        // Waiting for the run to end comes before looking at the table, as a removal could
        // otherwise still follow the check.
        QTRY_VERIFY_WITH_TIMEOUT(
            (thread.call([&](MailCleanerWorker *w) { running = w->isRunning(me); }), !running), 30000);
        // Not confirmed by the server: the copy is kept.
        QCOMPARE(m_store->rows("SELECT subject FROM email"), QStringList { "sent copy" });
    }
}

// Runs on a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(tst_RefusedLogin)
#include "moc_EngineTestSupport.cpp"
#include "tst_refusedlogin.moc"
