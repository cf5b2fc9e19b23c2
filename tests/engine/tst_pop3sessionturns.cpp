// One POP3 session per account at a time: the account's download run and its
// deletion run, on different threads, against a dovecot that locks the
// maildrop for a whole session.

#include "DeleteFromServerWorker.h"
#include "DovecotProbe.h"
#include "DovecotServer.h"
#include "DownloadRecords.h"
#include "EngineTestSupport.h"
#include "MailReceiverWorker.h"
#include "MessageReceivedEvent.h"
#include "Pop3AccountLock.h"
#include "Pop3ProtocolManager.h"
#include "TestEnv.h"

#include <QScopeGuard>
#include <QSemaphore>

#include <atomic>

using namespace EngineTest;

namespace {

QByteArray message(int n)
{
    return QString("From: Sender <sender@example.org>\nTo: me@example.org\nSubject: message %1\n"
                   "Date: Wed, 02 Dec 2026 09:30:00 +0000\nMessage-ID: <m%1@example.org>\n\nbody %1\n")
        .arg(n)
        .toUtf8();
}

void shortenTimeouts(ProtocolManager *session)
{
    if (auto *pop3 = qobject_cast<Pop3ProtocolManager *>(session)) {
        Pop3ProtocolManager::Timeouts timeouts;
        timeouts.uidl = timeouts.retr = timeouts.dele = timeouts.deleteOutbox = timeouts.quit = 10000;
        pop3->setTimeouts(timeouts);
    }
}

bool setCleanup(DbManager *db, int profileId, bool deleteAfter, bool deleteTrashed)
{
    OtherSettings settings;
    settings.setProfileId(profileId);
    settings.setDeleteAfter(deleteAfter);
    settings.setDeleteAfterDays(14);
    settings.setDeleteTrashed(deleteTrashed);
    return db->addOtherSettings(&settings);
}

// Sets a download record's date to days ago.
bool downloadedDaysAgo(DbManager *db, int profileId, const QString &uuid, int days)
{
    bool ok = false;
    Uuid record = DownloadRecords(db).record(profileId, uuid, &ok);
    if (!ok || !record.isValid())
        return false;
    record.setDownloadDate(QDateTime::currentDateTimeUtc().addDays(-days));
    return DownloadRecords(db).update(record);
}

} // namespace

class tst_Pop3SessionTurns : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void downloadAndDeletionTakeTurns_data();
    void downloadAndDeletionTakeTurns();

private:
    Store *m_store = nullptr;
};

void tst_Pop3SessionTurns::initTestCase()
{
    EventBus::instance();
    QString why;
    if (!DovecotServer::isAvailable(&why))
        QFAIL(qPrintable(why));
}

void tst_Pop3SessionTurns::init()
{
    m_store = freshStore();
}

void tst_Pop3SessionTurns::cleanup()
{
    delete m_store;
    m_store = nullptr;
}

// A server that keeps the maildrop locked for a whole session (dovecot with
// pop3_lock_session) refuses a second login meanwhile. The account's download
// run and its deletion run live on different threads; whichever comes second
// waits for the first to end instead of logging in, and neither fails.
void tst_Pop3SessionTurns::downloadAndDeletionTakeTurns_data()
{
    QTest::addColumn<bool>("downloadFirst");
    QTest::newRow("deletion asked while the download holds the mailbox") << true;
    QTest::newRow("download asked while the deletion holds the mailbox") << false;
}

void tst_Pop3SessionTurns::downloadAndDeletionTakeTurns()
{
    QFETCH(bool, downloadFirst);
    DovecotServer dovecot(TestEnv::freshDir("dovecot"));
    dovecot.setLockSession(true);
    for (int n = 0; n < 3; ++n)
        dovecot.addMessage(message(n));
    QString why;
    QVERIFY2(dovecot.start(&why), qPrintable(why));
    Server pop3;
    pop3.port = dovecot.pop3Port();
    pop3.user = dovecot.user();
    pop3.password = dovecot.password();
    const int me = addAccount(m_store, "me@example.org", false, 2, {}, pop3);
    QVERIFY(me > 0);
    QStringList firstRun;
    {
        EventLog log;
        WorkerThread<MailReceiverWorker> receiver;
        EventBus::instance()->postEvent(MessageReceivedEvent(me));
        QTRY_VERIFY_WITH_TIMEOUT(log.progress(me).contains(QString("progress %1 0 0 1").arg(me)), 60000);
        firstRun = log.events();
    }
    const QStringList uids = m_store->rows("SELECT uuid FROM uuid ORDER BY uuid");
    // Says why when the first download stored less: what the receiver
    // reported and what dovecot saw.
    QVERIFY2(uids.size() == 3,
        qPrintable(QString("%1 uids stored; events: %2; dovecot: %3")
                       .arg(uids.size())
                       .arg(firstRun.join(", "), dovecot.logText())));
    for (const QString &uid : uids)
        QVERIFY(downloadedDaysAgo(m_store, me, uid, 15));
    QVERIFY(setCleanup(m_store, me, true, false));

    // The first run to log in stays logged in, holding the maildrop, until
    // the test lets it go on.
    QSemaphore loggedIn;
    QSemaphore goOn;
    std::atomic<bool> held { false };
    auto hold = [&](ProtocolManager *session) {
        QObject::connect(
            session, &ProtocolManager::authenticated, session,
            [&] {
                if (held.exchange(true))
                    return;
                loggedIn.release();
                goOn.acquire();
            },
            Qt::DirectConnection);
    };
    EventLog log;
    WorkerThread<MailReceiverWorker> receiver([&](MailReceiverWorker *w) {
        if (downloadFirst)
            w->setSessionSetup(hold);
    });
    WorkerThread<DeleteFromServerWorker> deleter([&](DeleteFromServerWorker *w) {
        w->setSessionSetup([&](ProtocolManager *session) {
            shortenTimeouts(session);
            if (!downloadFirst)
                hold(session);
        });
    });
    // Whatever happens below, the held run is let go before the threads end.
    const auto letGo = qScopeGuard([&] { goOn.release(); });

    auto download = [&] { receiver.call([&](MailReceiverWorker *w) { w->updateMailbox(me); }); };
    auto deletion = [&] { deleter.call([&](DeleteFromServerWorker *w) { w->deleteFromServer(me); }); };
    if (downloadFirst)
        download();
    else
        deletion();
    QVERIFY(loggedIn.tryAcquire(1, 30000));
    if (downloadFirst)
        deletion();
    else
        download();
    // The second run waits for its turn, not logged in.
    QTRY_COMPARE_WITH_TIMEOUT(Pop3AccountLock::waitingCount(me), 1, 10000);
    goOn.release();

    bool downloading = true;
    bool deleting = true;
    QTRY_VERIFY_WITH_TIMEOUT(
        (receiver.call([&](MailReceiverWorker *w) { downloading = w->isRunning(me); }),
            deleter.call([&](DeleteFromServerWorker *w) { deleting = w->isRunning(me); }), !downloading && !deleting),
        60000);
    QVERIFY2(log.ofKind("auth").isEmpty(), qPrintable(log.events().join(", ")));
    QCOMPARE(m_store->rows("SELECT count(*) FROM uuid WHERE deleted_from_server = 1"), QStringList { "3" });
    QCOMPARE(serverUids(dovecot), QStringList { "(none)" });
    QVERIFY2(!dovecot.logText().contains("IN-USE"), qPrintable(dovecot.logText()));
    QVERIFY(!Pop3AccountLock::isHeld(me));
}

QTEST_GUILESS_MAIN(tst_Pop3SessionTurns)
#include "moc_EngineTestSupport.cpp"
#include "tst_pop3sessionturns.moc"
