// Deleting downloaded messages from the POP3 server by an account's clean-up
// settings: against a real dovecot (the messages downloaded by the receiver
// first) and, for several accounts at once, against scripted servers.

#include "DeleteFromServerWorker.h"
#include "DovecotProbe.h"
#include "DovecotServer.h"
#include "DownloadRecords.h"
#include "EngineTestSupport.h"
#include "LogCapture.h"
#include "MailReceiverWorker.h"
#include "MessageReceivedEvent.h"
#include "Pop3ProtocolManager.h"
#include "ScriptedServer.h"
#include "ServerDeletion.h"
#include "StoreDamage.h"
#include "TestEnv.h"

#include <QTcpSocket>

using namespace EngineTest;

namespace {

QByteArray message(int n)
{
    return QString("From: Sender <sender@example.org>\nTo: me@example.org\nSubject: message %1\n"
                   "Date: Wed, 02 Dec 2026 09:30:00 +0000\nMessage-ID: <m%1@example.org>\n\nbody %1\n")
        .arg(n)
        .toUtf8();
}

// A message with a text part and an attached file.
QByteArray messageWithFile(int n)
{
    return QString("From: Sender <sender@example.org>\nTo: me@example.org\nSubject: filed %1\n"
                   "Date: Wed, 02 Dec 2026 09:30:00 +0000\nMessage-ID: <f%1@example.org>\nMIME-Version: 1.0\n"
                   "Content-Type: multipart/mixed; boundary=\"b\"\n\n--b\nContent-Type: text/plain\n\nbody %1\n"
                   "--b\nContent-Type: application/octet-stream; name=\"f%1.bin\"\nContent-Disposition: attachment; "
                   "filename=\"f%1.bin\"\nContent-Transfer-Encoding: base64\n\n%2\n--b--\n")
        .arg(n)
        .arg(QString::fromLatin1(QByteArray(3000 + n, char('a' + n)).toBase64()))
        .toUtf8();
}

// Two bytes flipped in the middle of a page of the store file: its page
// check code no longer holds, and a statement that reads it fails.
bool damagePage(Store *store, int page)
{
    store->rows("PRAGMA wal_checkpoint(TRUNCATE)");
    const int pageSize = store->rows("PRAGMA page_size").value(0).toInt();
    QFile file(DbManager::dbFilePath(QStringLiteral("db.dat")));
    if (page < 2 || pageSize <= 0 || !file.open(QIODevice::ReadWrite) || !file.seek(qint64(page - 1) * pageSize + 1000))
        return false;
    QByteArray bytes = file.read(2);
    bytes[0] = char(bytes.at(0) ^ 0x5a);
    bytes[1] = char(bytes.at(1) ^ 0x25);
    return file.seek(qint64(page - 1) * pageSize + 1000) && file.write(bytes) == 2 && file.flush();
}

void shortenTimeouts(ProtocolManager *session)
{
    if (auto *pop3 = qobject_cast<Pop3ProtocolManager *>(session)) {
        Pop3ProtocolManager::Timeouts timeouts;
        timeouts.uidl = timeouts.retr = timeouts.dele = timeouts.deleteOutbox = timeouts.quit = 10000;
        pop3->setTimeouts(timeouts);
    }
}

void shortTimeouts(DeleteFromServerWorker *worker)
{
    worker->setSessionSetup(&shortenTimeouts);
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

class tst_DeleteFromServerWorker : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void requests_data();
    void requests();
    void profileZeroCoversEveryAccountAndRunsAreNotDoubled();
    void refusedDownloadStaysOnTheServerAfterARestart();
    void storeInDoubtDeletesNothing_data();
    void storeInDoubtDeletesNothing();
    void retentionOffWaitsForNoVerdict_data();
    void retentionOffWaitsForNoVerdict();
    void copyThatDoesNotReadBackDeletesNothing_data();
    void copyThatDoesNotReadBackDeletesNothing();

private:
    Store *m_store = nullptr;
};

void tst_DeleteFromServerWorker::initTestCase()
{
    EventBus::instance();
    QString why;
    if (!DovecotServer::isAvailable(&why))
        QFAIL(qPrintable(why));
}

void tst_DeleteFromServerWorker::init()
{
    m_store = freshStore();
}

void tst_DeleteFromServerWorker::cleanup()
{
    StoreDamage::reset();
    ServerDeletion::reset();
    delete m_store;
    m_store = nullptr;
}

void tst_DeleteFromServerWorker::requests_data()
{
    QTest::addColumn<bool>("deleteAfter");
    QTest::addColumn<bool>("deleteTrashed");
    QTest::addColumn<bool>("trash"); // a request with message ids, else the retention rule
    QTest::addColumn<bool>("session");
    QTest::addColumn<QString>("marked"); // the messages marked deleted_from_server

    QTest::newRow("14 days: 15 days old go (a record without message too), 13 days old stays")
        << true << false << false << true << "0 1 2";
    QTest::newRow("retention off: no session") << false << true << false << false << "";
    QTest::newRow("trashed ids with delete_trashed go") << false << true << true << true << "3";
    QTest::newRow("trashed ids without delete_trashed: no session") << true << false << true << false << "";
}

void tst_DeleteFromServerWorker::requests()
{
    QFETCH(bool, deleteAfter);
    QFETCH(bool, deleteTrashed);
    QFETCH(bool, trash);
    QFETCH(bool, session);
    QFETCH(QString, marked);

    DovecotServer dovecot(TestEnv::freshDir("dovecot"));
    for (int n = 0; n < 4; ++n)
        dovecot.addMessage(message(n));
    QString why;
    QVERIFY2(dovecot.start(&why), qPrintable(why));
    const Server pop3 = pop3Of(dovecot);
    const int me = addAccount(m_store, "me@example.org", false, 2, {}, pop3);
    QVERIFY(me > 0);
    {
        EventLog log;
        WorkerThread<MailReceiverWorker> receiver;
        EventBus::instance()->postEvent(MessageReceivedEvent(me));
        QTRY_VERIFY_WITH_TIMEOUT(log.progress(me).contains(QString("progress %1 0 0 1").arg(me)), 60000);
    }
    // The server ids and messages, in the server's order.
    const QStringList rows = m_store->rows("SELECT u.uuid, e.id FROM uuid u JOIN email e ON e.id = u.email_id "
                                           "ORDER BY substr(e.subject, 9)");
    QCOMPARE(rows.size(), 4);
    QStringList uids;
    QList<int> emailIds;
    for (const QString &row : rows) {
        uids << row.section('|', 0, 0);
        emailIds << row.section('|', 1, 1).toInt();
    }
    for (int n = 0; n < 4; ++n)
        QVERIFY(downloadedDaysAgo(m_store, me, uids.at(n), n == 3 ? 13 : 15));
    // The second message was removed here since.
    QVERIFY(m_store->exec(QString("DELETE FROM email WHERE id = %1").arg(emailIds.at(1))));
    QVERIFY(setCleanup(m_store, me, deleteAfter, deleteTrashed));
    // A message whose copy on the server is gone already (deleted by another
    // client): its id is not listed any more.
    QVERIFY(m_store->exec(QString("INSERT INTO email(profile_id, subject, type) VALUES (%1, 'gone', 0)").arg(me)));
    const int goneId = m_store->rows("SELECT max(id) FROM email").value(0).toInt();
    Uuid gone(me, goneId, "gone-from-server", false, QString());
    gone.setDownloadDate(QDateTime::currentDateTimeUtc().addDays(-15));
    QVERIFY(DownloadRecords(m_store).add(&gone));

    WorkerThread<DeleteFromServerWorker> thread(&shortTimeouts);
    bool running = false;
    thread.call([&](DeleteFromServerWorker *w) {
        w->deleteFromServer(me, trash ? QList<int> { emailIds.at(3), goneId } : QList<int>());
        running = w->isRunning(me);
    });
    QCOMPARE(running, session);
    QTRY_VERIFY_WITH_TIMEOUT(
        (thread.call([&](DeleteFromServerWorker *w) { running = w->isRunning(me); }), !running), 30000);

    QStringList expected;
    for (int n = 0; n < 4; ++n)
        expected << QString("%1|%2").arg(uids.at(n)).arg(marked.split(' ').contains(QString::number(n)) ? 1 : 0);
    QStringList actual;
    for (const QString &uid : uids)
        actual << m_store->rows(QString("SELECT uuid, deleted_from_server FROM uuid WHERE uuid = '%1'").arg(uid));
    QCOMPARE(actual, expected);
    // The id the server no longer lists is marked by a run, so it is not
    // asked for again.
    QCOMPARE(m_store->rows("SELECT deleted_from_server FROM uuid WHERE uuid = 'gone-from-server'"),
        QStringList { session ? "1" : "0" });
    // The server itself: the confirmed ids are gone there.
    QStringList confirmed;
    for (int n = 0; n < 4; ++n) {
        if (marked.split(' ').contains(QString::number(n)))
            confirmed << uids.at(n);
    }
    const QStringList onServer = serverUids(dovecot);
    QVERIFY(!onServer.isEmpty());
    for (const QString &uid : uids)
        QCOMPARE(onServer.contains(uid), !confirmed.contains(uid));
}

// Two accounts, one inactive, each on a scripted server: profile id 0 asks
// both; a second request while the runs go is dropped.
void tst_DeleteFromServerWorker::profileZeroCoversEveryAccountAndRunsAreNotDoubled()
{
    auto script = [](const QString &user, const QString &uid) {
        return QStringList { "S: +OK POP3 ready", "C: USER " + user, "S: +OK", "C: PASS pw", "S: +OK", "C: UIDL ",
            "S: +OK", "S: 1 " + uid, "S: .", "!pause 300", "C: DELE 1", "S: +OK", "C: QUIT ", "S: +OK bye", "!close" };
    };
    ScriptedServer first(script("one", "uid-one"));
    ScriptedServer second(script("two", "uid-two"));
    first.setLockstep(true);
    second.setLockstep(true);
    QVERIFY(first.start() && second.start());
    Server one;
    one.port = first.port();
    one.user = "one";
    one.password = "pw";
    Server two = one;
    two.port = second.port();
    two.user = "two";
    const int a = addAccount(m_store, "one@example.org", false, 2, {}, one);
    const int b = addAccount(m_store, "two@example.org", false, 2, {}, two);
    QVERIFY(m_store->exec(QString("UPDATE profile SET is_active_profile = 0 WHERE id = %1").arg(b)));
    for (const auto &[account, uid] : { std::pair<int, QString> { a, "uid-one" }, { b, "uid-two" } }) {
        QVERIFY(m_store->exec(
            QString("INSERT INTO email(profile_id, subject, type) VALUES (%1, '%2', 0)").arg(account).arg(uid)));
        Uuid record(account, m_store->rows("SELECT max(id) FROM email").value(0).toInt(), uid, false, QString());
        record.setDownloadDate(QDateTime::currentDateTimeUtc().addDays(-30));
        QVERIFY(DownloadRecords(m_store).add(&record));
        QVERIFY(setCleanup(m_store, account, true, true));
    }

    WorkerThread<DeleteFromServerWorker> thread(&shortTimeouts);
    thread.call([&](DeleteFromServerWorker *w) { w->deleteFromServer(0); });
    // Dropped: each account's run is going.
    QTRY_VERIFY_WITH_TIMEOUT(first.received().contains("UIDL") && second.received().contains("UIDL"), 10000);
    thread.call([&](DeleteFromServerWorker *w) { w->deleteFromServer(0); });
    QVERIFY2(first.waitForConsumed(20000), qPrintable(first.report()));
    QVERIFY2(second.waitForConsumed(20000), qPrintable(second.report()));
    QTRY_COMPARE_WITH_TIMEOUT(m_store->rows("SELECT uuid, deleted_from_server FROM uuid ORDER BY uuid"),
        QStringList({ "uid-one|1", "uid-two|1" }), 10000);
    QTest::qWait(300);
    QCOMPARE(first.connectionCount() + second.connectionCount(), 2);
}

// A message the receiver refused (too large) was never stored here: the
// program restarts (the start-up backfill dates every undated record) and
// the retention rule runs, and the message stays on the server while the one
// stored beside it is deleted there.
void tst_DeleteFromServerWorker::refusedDownloadStaysOnTheServerAfterARestart()
{
    DovecotServer dovecot(TestEnv::freshDir("dovecot"));
    dovecot.addMessage(message(0));
    dovecot.addMessage(message(1) + QByteArray(8192, 'x') + "\n");
    QString why;
    QVERIFY2(dovecot.start(&why), qPrintable(why));
    const QStringList uids = serverUids(dovecot);
    QCOMPARE(uids.size(), 2);
    const Server pop3 = pop3Of(dovecot);
    const int me = addAccount(m_store, "me@example.org", false, 2, {}, pop3);
    QVERIFY(me > 0);
    QVERIFY(setCleanup(m_store, me, true, false));
    {
        EventLog log;
        WorkerThread<MailReceiverWorker> receiver([](MailReceiverWorker *worker) {
            worker->setSessionSetup([](ProtocolManager *session) {
                auto *pop3 = qobject_cast<Pop3ProtocolManager *>(session);
                Pop3ProtocolManager::DownloadLimits limits;
                limits.maxMessageSize = 4096;
                pop3->setDownloadLimits(limits);
            });
        });
        EventBus::instance()->postEvent(MessageReceivedEvent(me));
        QTRY_VERIFY_WITH_TIMEOUT(log.progress(me).contains(QString("progress %1 0 0 1").arg(me)), 60000);
    }
    QCOMPARE(m_store->rows("SELECT subject FROM email"), QStringList { "message 0" });
    QVERIFY(downloadedDaysAgo(m_store, me, uids.at(0), 15));

    // The restart, on a connection of its own as the program's start has.
    {
        DbManager restarted;
        QVERIFY(restarted.init());
        QVERIFY(DownloadRecords(&restarted).dateUndated());
    }
    // Retention counts from the backfill's date: as if the days had passed.
    QVERIFY(m_store->exec("UPDATE uuid SET download_date = '2020-01-01T00:00:00.000Z'"));
    WorkerThread<DeleteFromServerWorker> thread(&shortTimeouts);
    bool running = false;
    thread.call([&](DeleteFromServerWorker *w) {
        w->deleteFromServer(me);
        running = w->isRunning(me);
    });
    QVERIFY(running);
    QTRY_VERIFY_WITH_TIMEOUT(
        (thread.call([&](DeleteFromServerWorker *w) { running = w->isRunning(me); }), !running), 30000);
    QCOMPARE(serverUids(dovecot), QStringList { uids.at(1) });
}

void tst_DeleteFromServerWorker::storeInDoubtDeletesNothing_data()
{
    QTest::addColumn<QString>("when"); // when the damage is found, or the check's verdict
    QTest::addColumn<bool>("trash"); // a request with message ids, else the retention rule
    QTest::addColumn<bool>("deleted");

    QTest::newRow("retention after damage was found: no session") << "before" << false << false;
    QTest::newRow("trashed ids after damage was found: no session") << "before" << true << false;
    QTest::newRow("damage found as the run logs in: no DELE is committed") << "login" << false << false;
    QTest::newRow("retention waits for the check, which finds damage") << "pending damaged" << false << false;
    QTest::newRow("retention waits for the check, which finds the file sound") << "pending sound" << false << true;
    QTest::newRow("retention waits for the check past its bound: the request deletes nothing")
        << "pending past the bound" << false << false;
}

// The server's copies may be the last intact ones: once the store is in
// doubt nothing is deleted there, and retention waits for a running check.
void tst_DeleteFromServerWorker::storeInDoubtDeletesNothing()
{
    QFETCH(QString, when);
    QFETCH(bool, trash);
    QFETCH(bool, deleted);

    DovecotServer dovecot(TestEnv::freshDir("dovecot"));
    for (int n = 0; n < 3; ++n)
        dovecot.addMessage(message(n));
    QString why;
    QVERIFY2(dovecot.start(&why), qPrintable(why));
    const int me = addAccount(m_store, "me@example.org", false, 2, {}, pop3Of(dovecot));
    QVERIFY(me > 0);
    {
        EventLog log;
        WorkerThread<MailReceiverWorker> receiver;
        EventBus::instance()->postEvent(MessageReceivedEvent(me));
        QTRY_VERIFY_WITH_TIMEOUT(log.progress(me).contains(QString("progress %1 0 0 1").arg(me)), 60000);
    }
    const QStringList uids = m_store->rows("SELECT uuid FROM uuid ORDER BY uuid");
    QCOMPARE(uids.size(), 3);
    for (const QString &uid : uids)
        QVERIFY(downloadedDaysAgo(m_store, me, uid, 15));
    QVERIFY(setCleanup(m_store, me, true, true));
    const QList<int> emailIds { m_store->rows("SELECT min(id) FROM email").value(0).toInt() };

    const QString file = QStringLiteral("db.dat");
    if (when == "before")
        StoreDamage::report(file, "test");
    if (when.startsWith("pending"))
        StoreDamage::setVerdictPending(true);
    LogCapture log;
    WorkerThread<DeleteFromServerWorker> thread([&](DeleteFromServerWorker *worker) {
        worker->setVerdictPollMs(20);
        worker->setVerdictWaitMs(when == "pending past the bound" ? 200 : 60000);
        worker->setSessionSetup([&](ProtocolManager *session) {
            shortenTimeouts(session);
            if (when == "login")
                QObject::connect(
                    session, &ProtocolManager::authenticated, [file] { StoreDamage::report(file, "test"); });
        });
    });
    bool running = false;
    thread.call([&](DeleteFromServerWorker *w) {
        w->deleteFromServer(me, trash ? emailIds : QList<int>());
        running = w->isRunning(me);
    });
    QCOMPARE(running, when == "login");
    if (when.startsWith("pending")) {
        // The request waits: no session while the verdict is pending.
        QTest::qWait(300);
        thread.call([&](DeleteFromServerWorker *w) { running = w->isRunning(me); });
        QVERIFY(!running);
        if (when == "pending damaged")
            StoreDamage::report(file, "test");
        // Dropped at its bound: the verdict that comes later finds nothing
        // waiting (the manager asks again then).
        if (when == "pending past the bound")
            QTRY_VERIFY_WITH_TIMEOUT(!log.linesWith("Retention deletes nothing").isEmpty(), 30000);
        StoreDamage::setVerdictPending(false);
        if (when == "pending past the bound")
            QTest::qWait(500); // time for a request still waiting to begin its run
        // The run that begins then may end between two looks at isRunning:
        // its result in the store is what shows it ran.
        if (deleted)
            QTRY_COMPARE_WITH_TIMEOUT(
                m_store->rows("SELECT count(*) FROM uuid WHERE deleted_from_server = 1"), QStringList { "3" }, 30000);
    }
    QTRY_VERIFY_WITH_TIMEOUT(
        (thread.call([&](DeleteFromServerWorker *w) { running = w->isRunning(me); }), !running), 30000);
    QTest::qWait(100);
    QCOMPARE(m_store->rows("SELECT count(*) FROM uuid WHERE deleted_from_server = 1"),
        QStringList { QString::number(deleted ? 3 : 0) });
    const QStringList onServer = serverUids(dovecot);
    for (const QString &uid : uids)
        QCOMPARE(onServer.contains(uid), !deleted);
}

void tst_DeleteFromServerWorker::retentionOffWaitsForNoVerdict_data()
{
    QTest::addColumn<bool>("hasSettings");
    QTest::addColumn<bool>("deleteAfter");
    QTest::addColumn<bool>("everyAccount"); // asked for profile 0, a second account's retention off
    QTest::addColumn<bool>("waits");

    QTest::newRow("retention off (trashed ones on): neither waits nor warns") << true << false << false << false;
    QTest::newRow("no clean-up settings: neither waits nor warns") << false << false << false << false;
    QTest::newRow("every account asked, none with retention: neither waits nor warns")
        << true << false << true << false;
    QTest::newRow("retention on: waits, and past its bound warns") << true << true << false << true;
    QTest::newRow("every account asked, one with retention: waits, and past its bound warns")
        << true << true << true << true;
}

// Only an account whose settings ask for deletions by age waits for the
// store's verdict: a request the settings refuse is over at once.
void tst_DeleteFromServerWorker::retentionOffWaitsForNoVerdict()
{
    QFETCH(bool, hasSettings);
    QFETCH(bool, deleteAfter);
    QFETCH(bool, everyAccount);
    QFETCH(bool, waits);

    const int me = addAccount(m_store, "me@example.org", false, 2, {}, {});
    QVERIFY(me > 0);
    if (hasSettings)
        QVERIFY(setCleanup(m_store, me, deleteAfter, true));
    if (everyAccount) {
        const int other = addAccount(m_store, "other@example.org", false, 2, {}, {});
        QVERIFY(other > 0);
        QVERIFY(setCleanup(m_store, other, false, true));
    }
    StoreDamage::setVerdictPending(true);
    LogCapture log;
    WorkerThread<DeleteFromServerWorker> thread([](DeleteFromServerWorker *worker) {
        worker->setVerdictPollMs(20);
        worker->setVerdictWaitMs(200);
    });
    thread.call([&](DeleteFromServerWorker *w) { w->deleteFromServer(everyAccount ? 0 : me); });
    QCOMPARE(log.linesWith("Retention waits for the check of the store file").size(), waits ? 1 : 0);
    if (waits) {
        QTRY_COMPARE_WITH_TIMEOUT(log.linesWith("Retention deletes nothing").size(), 1, 10000);
    } else {
        // Past the bound a waiting request would have warned.
        QTest::qWait(600);
        QCOMPARE(log.linesWith("Retention deletes nothing"), QStringList());
    }
}

void tst_DeleteFromServerWorker::copyThatDoesNotReadBackDeletesNothing_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<bool>("trash"); // a request with message ids, else the retention rule

    QTest::newRow("every copy reads back: every message is deleted") << "none" << false;
    QTest::newRow("trashed, every copy reads back: every message is deleted") << "none" << true;
    QTest::newRow("an attachment file removed: nothing is deleted") << "file removed" << false;
    QTest::newRow("an attachment file cut short: nothing is deleted") << "file cut" << false;
    QTest::newRow("trashed, an attachment file removed: nothing is deleted") << "file removed" << true;
    QTest::newRow("the kept raw download removed: nothing is deleted") << "raw removed" << false;
    QTest::newRow("a page of the attachment rows damaged: nothing is deleted") << "attachment page" << false;
}

// A start that does not check the whole store file: what each deletion
// would leave as the only copy is read back first. A copy that does not
// read back stops the run and every later one of the process, and is told
// once (by the store's own notice where its driver found the damage).
void tst_DeleteFromServerWorker::copyThatDoesNotReadBackDeletesNothing()
{
    QFETCH(QString, damage);
    QFETCH(bool, trash);

    DovecotServer dovecot(TestEnv::freshDir("dovecot"));
    for (int n = 0; n < 5; ++n)
        dovecot.addMessage(messageWithFile(n));
    QString why;
    QVERIFY2(dovecot.start(&why), qPrintable(why));
    const int me = addAccount(m_store, "me@example.org", false, 2, {}, pop3Of(dovecot));
    QVERIFY(me > 0);
    {
        EventLog log;
        WorkerThread<MailReceiverWorker> receiver;
        EventBus::instance()->postEvent(MessageReceivedEvent(me));
        QTRY_VERIFY_WITH_TIMEOUT(log.progress(me).contains(QString("progress %1 0 0 1").arg(me)), 60000);
    }
    const QStringList uids = serverUids(dovecot);
    QCOMPARE(m_store->rows("SELECT count(*) FROM attachment"), QStringList { "5" });
    for (const QString &uid : uids)
        QVERIFY(downloadedDaysAgo(m_store, me, uid, 15));
    QVERIFY(setCleanup(m_store, me, true, true));
    QList<int> emailIds;
    for (const QString &id : m_store->rows("SELECT id FROM email ORDER BY id"))
        emailIds << id.toInt();

    // The third message's copy here.
    const QString third = QString::number(emailIds.at(2));
    const QString file = Utils::filesDirFilePath(m_store->attachmentsList(emailIds.at(2)).value(0).relativeFilePath());
    if (damage == "file removed")
        QVERIFY(QFile::remove(file));
    if (damage == "file cut")
        QVERIFY(QFile::resize(file, QFileInfo(file).size() - 7));
    if (damage == "raw removed")
        QVERIFY(m_store->exec("UPDATE uuid SET mime_file = 'kept-raw-gone' WHERE email_id = " + third));
    if (damage == "attachment page")
        QVERIFY(damagePage(
            m_store, m_store->rows("SELECT rootpage FROM sqlite_master WHERE name = 'attachment'").value(0).toInt()));
    int storeNotices = 0;
    StoreDamage::setListener([&](const QString &) { ++storeNotices; });

    EventLog log;
    WorkerThread<DeleteFromServerWorker> thread(&shortTimeouts);
    // Asked twice: the second request meets the damage the first found.
    for (int request = 0; request < 2; ++request) {
        bool running = true;
        thread.call([&](DeleteFromServerWorker *w) { w->deleteFromServer(me, trash ? emailIds : QList<int>()); });
        QTRY_VERIFY_WITH_TIMEOUT(
            (thread.call([&](DeleteFromServerWorker *w) { running = w->isRunning(me); }), !running), 60000);
    }
    QTest::qWait(100);
    QCoreApplication::sendPostedEvents();
    const QStringList told = log.progress(me).filter(QString("progress %1 0 0 %2 ").arg(me).arg(int(Progress::Error)));
    if (damage == "none") {
        QCOMPARE(serverUids(dovecot), QStringList { "(none)" });
        QCOMPARE(told, QStringList());
        QCOMPARE(storeNotices, 0);
        return;
    }
    QCOMPARE(serverUids(dovecot), uids);
    if (damage == "attachment page") {
        QCOMPARE(told, QStringList());
        QCOMPARE(storeNotices, 1);
    } else {
        QCOMPARE(told.size(), 1);
        QVERIFY2(told.first().contains("A message kept here does not read back whole"), qPrintable(told.first()));
        QCOMPARE(storeNotices, 0);
        QCOMPARE(m_store->rows("SELECT count(*) FROM uuid WHERE deleted_from_server = 1"), QStringList { "0" });
    }
}

QTEST_GUILESS_MAIN(tst_DeleteFromServerWorker)
#include "moc_EngineTestSupport.cpp"
#include "tst_deletefromserverworker.moc"
