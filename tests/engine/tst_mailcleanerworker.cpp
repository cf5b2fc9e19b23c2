// The final deletion of completely removed messages: at once for an external
// account and for a service account's received mail, after the HomeBridge
// confirmed DELETE OUTBOX for a service account's sent copies; attachment
// files go at once, but only below the file store. The messages go in
// batches, each durable on its own, and what the store does for them does
// not grow with the rest of the account.

#define SQLITE_HAS_CODEC 1
#include <sqlcipher/sqlite3.h>

#include "DownloadRecords.h"
#include "EngineTestSupport.h"
#include "HomeBridgeCertificates.h"
#include "MailCleanerWorker.h"
#include "MessageDeletedEvent.h"
#include "Pop3ProtocolManager.h"
#include "ScriptedServer.h"
#include "ServerDeletion.h"
#include "SqlCipherDriver.h"
#include "StoreConnection.h"
#include "TestCa.h"

#include <QElapsedTimer>

#include <atomic>
#include <thread>

using namespace EngineTest;

namespace {

QStringList login()
{
    return { "S: +OK POP3 ready", "C: USER hb-user", "S: +OK", "C: PASS hb-pass", "S: +OK logged in" };
}

QStringList quit()
{
    return { "C: QUIT ", "S: +OK bye", "!close" };
}

// Called for each message row the cleaner's connection deletes (a temporary
// trigger of that connection): the first waits until the window waits for
// the write turn; every later one waits until the window has written, so
// that a transaction going on past the first row holds the window out.
struct RowGate
{
    std::atomic<int> rows { 0 };
    std::atomic<bool> windowWrote { false };
};

void onRowDeleted(sqlite3_context *context, int, sqlite3_value **)
{
    auto *gate = static_cast<RowGate *>(sqlite3_user_data(context));
    QElapsedTimer timer;
    timer.start();
    const bool first = gate->rows++ == 0;
    while (timer.elapsed() < 10000 && !(first ? StoreConnection::WriteTurn::windowWaits() : gate->windowWrote.load()))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    sqlite3_result_null(context);
}

// Short POP3 waits, so that a failing script ends quickly.
void shortTimeouts(MailCleanerWorker *worker)
{
    worker->setSessionSetup([](ProtocolManager *session) {
        if (auto *pop3 = qobject_cast<Pop3ProtocolManager *>(session)) {
            Pop3ProtocolManager::Timeouts timeouts;
            timeouts.uidl = timeouts.retr = timeouts.dele = timeouts.deleteOutbox = timeouts.quit = 10000;
            pop3->setTimeouts(timeouts);
        }
    });
}

} // namespace

class tst_MailCleanerWorker : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void removedMessagesGo_data();
    void removedMessagesGo();
    void requestsDuringARunLeadToOneCleaning();
    void timerCleansEveryAccount();
    void removedPlaceholderTakesItsRawFile();
    void sharedFileGoesWithItsLastMessage();
    void batchesAreDurableOnTheirOwn();
    void windowWritesWhileTheCleanerRuns();
    void storeWorkDoesNotGrowWithTheAccount();
    void sentCopiesGoByTheRuleOfEveryServerDeletion_data();
    void sentCopiesGoByTheRuleOfEveryServerDeletion();

private:
    // A message of the account; with a server uuid it gets its download
    // record, with withFile an attachment file in the store. Returns the
    // attachment file's path (or an empty text).
    QString addMessage(
        int profileId, const QString &subject, int type, bool removed, const QString &uuid = {}, bool withFile = false);
    int serviceAccount(quint16 port);
    QStringList subjects() { return m_store->rows("SELECT subject FROM email ORDER BY subject"); }

    Store *m_store = nullptr;
};

void tst_MailCleanerWorker::initTestCase()
{
    EventBus::instance();
}

void tst_MailCleanerWorker::init()
{
    m_store = freshStore();
}

void tst_MailCleanerWorker::cleanup()
{
    ServerDeletion::reset();
    HomeBridgeCertificates::instance()->clear();
    delete m_store;
    m_store = nullptr;
}

QString tst_MailCleanerWorker::addMessage(
    int profileId, const QString &subject, int type, bool removed, const QString &uuid, bool withFile)
{
    if (!m_store->exec(QString("INSERT INTO email(profile_id, subject, type, is_completely_removed) VALUES (%1, '%2', "
                               "%3, %4)")
                           .arg(profileId)
                           .arg(subject)
                           .arg(type)
                           .arg(removed ? 1 : 0)))
        return QString();
    const QString emailId = m_store->rows("SELECT max(id) FROM email").value(0);
    if (!uuid.isEmpty())
        m_store->exec(QString("INSERT INTO uuid(profile_id, email_id, uuid) VALUES (%1, %2, '%3')")
                          .arg(profileId)
                          .arg(emailId, uuid));
    if (!withFile)
        return QString();
    const QString path = Utils::newStorageFilePath();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write("attached bytes") != 14)
        return QString();
    file.close();
    m_store->exec(QString("INSERT INTO attachment(email_id, relative_file_path, name, is_fetched, type) VALUES (%1, "
                          "'%2', 'a.bin', 1, 1)")
                      .arg(emailId, QFileInfo(path).fileName()));
    return path;
}

int tst_MailCleanerWorker::serviceAccount(quint16 port)
{
    Server hb;
    hb.port = port;
    hb.user = "hb-user";
    hb.password = "hb-pass";
    const int id = addAccount(m_store, "me@norvanemail.com", true, 3, hb, hb);
    HomeBridgeCertificates::instance()->insert(id, TestCa::instance().serverCertificate);
    return id;
}

void tst_MailCleanerWorker::removedMessagesGo_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QStringList>("left");
    QTest::newRow("+OK to DELETE OUTBOX: the sent copy goes")
        << "+OK dropped" << QStringList { "ext kept", "svc kept" };
    QTest::newRow("-ERR to DELETE OUTBOX: the sent copy stays")
        << "-ERR unknown id" << QStringList { "ext kept", "svc kept", "svc sent" };
}

void tst_MailCleanerWorker::removedMessagesGo()
{
    QFETCH(QString, answer);
    QFETCH(QStringList, left);
    ScriptedServer server(login() + QStringList { "C: DELETE OUTBOX srv-1", "S: " + answer } + quit());
    server.setLockstep(true);
    QVERIFY(server.start());

    const int ext = addAccount(m_store, "me@example.org", false, 2, {}, {});
    const int svc = serviceAccount(server.port());
    QStringList files;
    files << addMessage(ext, "ext received", 0, true, "pop-1", true) << addMessage(ext, "ext sent", 2, true, "pop-2");
    addMessage(ext, "ext kept", 0, false);
    files << addMessage(svc, "svc received", 0, true, "hb-in-1", true);
    addMessage(svc, "svc sent without uuid", 2, true);
    files << addMessage(svc, "svc sent", 2, true, "srv-1", true);
    addMessage(svc, "svc kept", 2, false, "srv-9");
    files.removeAll(QString());
    QCOMPARE(files.size(), 3);
    // A stored path that leads out of the file store is never followed.
    const QString outside = QDir::cleanPath(Utils::dataDir() + "/../../victim");
    QFile victim(outside);
    QVERIFY(victim.open(QIODevice::WriteOnly));
    victim.close();
    QVERIFY(
        m_store->exec(QString("INSERT INTO attachment(email_id, relative_file_path, name, is_fetched, type) "
                              "SELECT id, '../../../victim', 'v', 1, 1 FROM email WHERE subject = 'ext received'")));

    WorkerThread<MailCleanerWorker> thread(&shortTimeouts);
    EventBus::instance()->postEvent(MessageDeletedEvent(ext));
    EventBus::instance()->postEvent(MessageDeletedEvent(svc));
    QVERIFY2(server.waitForConsumed(20000), qPrintable(server.report()));
    QTRY_COMPARE_WITH_TIMEOUT(subjects(), left, 10000);
    bool running = true;
    QTRY_VERIFY_WITH_TIMEOUT(
        (thread.call([&](MailCleanerWorker *w) { running = w->isRunning(svc); }), !running), 10000);
    QCOMPARE(subjects(), left);
    for (const QString &file : files)
        QVERIFY2(!QFile::exists(file), qPrintable(file));
    QVERIFY(QFile::exists(outside));
    QCOMPARE(server.connectionCount(), 1);
}

// Requests for an account whose DELETE OUTBOX run is going wait for its end
// and are then served by one cleaning.
void tst_MailCleanerWorker::requestsDuringARunLeadToOneCleaning()
{
    ScriptedServer server(login() + QStringList { "C: DELETE OUTBOX srv-1", "!pause 700", "S: +OK" } + quit() + login()
        + QStringList { "C: DELETE OUTBOX srv-2", "S: +OK" } + quit());
    server.setLockstep(true);
    QVERIFY(server.start());
    const int svc = serviceAccount(server.port());
    addMessage(svc, "first", 2, true, "srv-1");

    WorkerThread<MailCleanerWorker> thread(&shortTimeouts);
    EventBus::instance()->postEvent(MessageDeletedEvent(svc));
    QTRY_VERIFY_WITH_TIMEOUT(server.received().contains("DELETE OUTBOX srv-1"), 10000);
    addMessage(svc, "second", 2, true, "srv-2");
    EventBus::instance()->postEvent(MessageDeletedEvent(svc));
    EventBus::instance()->postEvent(MessageDeletedEvent(svc));
    QVERIFY2(server.waitForConsumed(20000), qPrintable(server.report()));
    QTRY_COMPARE_WITH_TIMEOUT(subjects(), QStringList(), 10000);
    QTest::qWait(300);
    QCOMPARE(server.connectionCount(), 2);
}

void tst_MailCleanerWorker::timerCleansEveryAccount()
{
    const int one = addAccount(m_store, "one@example.org", false, 2, {}, {});
    const int two = addAccount(m_store, "two@example.org", false, 2, {}, {});
    addMessage(one, "one removed", 0, true);
    addMessage(two, "two removed", 1, true);
    addMessage(two, "two kept", 1, false);

    WorkerThread<MailCleanerWorker> thread([](MailCleanerWorker *worker) { worker->setInterval(100); });
    QTRY_COMPARE_WITH_TIMEOUT(subjects(), QStringList { "two kept" }, 5000);
}

// Messages stored for the recipient groups of one sending share the copies
// of their pictures: a file goes only when no kept message names it.
void tst_MailCleanerWorker::sharedFileGoesWithItsLastMessage()
{
    const int ext = addAccount(m_store, "me@example.org", false, 2, {}, {});
    const QString shared = addMessage(ext, "first group", 1, true, {}, true);
    addMessage(ext, "second group", 1, false);
    const QString onlyRemoved = addMessage(ext, "third removed", 1, true, {}, true);
    addMessage(ext, "fourth removed", 1, true);
    QVERIFY(!shared.isEmpty() && !onlyRemoved.isEmpty());
    const auto share = [&](const QString &subject, const QString &file) {
        return m_store->exec(QString("INSERT INTO attachment(email_id, relative_file_path, name, is_fetched, type) "
                                     "SELECT id, '%1', 'p.png', 1, 0 FROM email WHERE subject = '%2'")
                                 .arg(QFileInfo(file).fileName(), subject));
    };
    QVERIFY(share("second group", shared));
    QVERIFY(share("fourth removed", onlyRemoved));

    WorkerThread<MailCleanerWorker> thread(&shortTimeouts);
    EventBus::instance()->postEvent(MessageDeletedEvent(ext));
    QTRY_COMPARE_WITH_TIMEOUT(subjects(), QStringList { "second group" }, 10000);
    // Still named by the kept message; the other named by removed ones only.
    QVERIFY(QFile::exists(shared));
    QVERIFY(!QFile::exists(onlyRemoved));

    QVERIFY(m_store->exec("UPDATE email SET is_completely_removed = 1 WHERE subject = 'second group'"));
    EventBus::instance()->postEvent(MessageDeletedEvent(ext));
    QTRY_COMPARE_WITH_TIMEOUT(subjects(), QStringList(), 10000);
    QVERIFY(!QFile::exists(shared));
}

// A "decryption failed" placeholder or a message too large to be shown that
// the user removed completely takes its raw file with it; its download row stays (the message is not fetched
// again) but names no file, so no decryption retry takes it up.
void tst_MailCleanerWorker::removedPlaceholderTakesItsRawFile()
{
    const int svc = serviceAccount(1);
    const QString folder = Utils::dataDir() + QString::number(svc);
    QVERIFY(QDir().mkpath(folder));
    auto rawFile = [&](const QString &name) {
        QFile file(folder + "/" + name);
        return file.open(QIODevice::WriteOnly) && file.write("encrypted bytes") == 15;
    };
    auto placeholder = [&](const QString &subject, bool removed, const QString &uuid, const QString &mimeFile) {
        addMessage(svc, subject, 0, removed, uuid);
        return m_store->exec(
            QString("UPDATE uuid SET decrypt_failed = 1, mime_file = '%1' WHERE uuid = '%2'").arg(mimeFile, uuid));
    };
    QVERIFY(rawFile("raw-removed") && rawFile("raw-kept"));
    QVERIFY(placeholder("removed placeholder", true, "hb-1", "raw-removed"));
    QVERIFY(placeholder("absolute placeholder", true, "hb-2", folder + "/raw-absolute"));
    QVERIFY(rawFile("raw-absolute"));
    QVERIFY(placeholder("kept placeholder", false, "hb-3", "raw-kept"));
    // A stored name that leads out of the account's folder is never followed.
    const QString outside = QDir::cleanPath(Utils::dataDir() + "/../../victim-raw");
    QFile victim(outside);
    QVERIFY(victim.open(QIODevice::WriteOnly));
    victim.close();
    QVERIFY(placeholder("outside placeholder", true, "hb-4", outside));
    // A message too large to be shown keeps its raw file beside its row
    // (its decryption did not fail): the file goes with the message too.
    QVERIFY(rawFile("raw-large-removed") && rawFile("raw-large-kept"));
    addMessage(svc, "removed large", 0, true, "hb-5");
    addMessage(svc, "kept large", 0, false, "hb-6");
    QVERIFY(m_store->exec("UPDATE uuid SET mime_file = 'raw-large-removed' WHERE uuid = 'hb-5'"));
    QVERIFY(m_store->exec("UPDATE uuid SET mime_file = 'raw-large-kept' WHERE uuid = 'hb-6'"));

    WorkerThread<MailCleanerWorker> thread(&shortTimeouts);
    EventBus::instance()->postEvent(MessageDeletedEvent(svc));
    QTRY_COMPARE_WITH_TIMEOUT(subjects(), (QStringList { "kept large", "kept placeholder" }), 10000);
    QVERIFY(!QFile::exists(folder + "/raw-removed"));
    QVERIFY(!QFile::exists(folder + "/raw-large-removed"));
    QVERIFY(QFile::exists(folder + "/raw-large-kept"));
    QVERIFY(!QFile::exists(folder + "/raw-absolute"));
    QVERIFY(QFile::exists(folder + "/raw-kept"));
    QVERIFY(QFile::exists(outside));
    QCOMPARE(m_store->rows("SELECT uuid || ':' || decrypt_failed || ':' || ifnull(mime_file, '') FROM uuid "
                           "ORDER BY uuid"),
        (QStringList {
            "hb-1:0:", "hb-2:0:", "hb-3:1:raw-kept", "hb-4:1:" + outside, "hb-5:0:", "hb-6:0:raw-large-kept" }));
    // What a retry reads: only the kept placeholder's row.
    bool ok = false;
    const QList<Uuid> retried = DownloadRecords(m_store).decryptFailed(svc, &ok);
    QVERIFY(ok);
    QStringList retriedUuids;
    for (const Uuid &row : retried)
        retriedUuids << row.uuid();
    retriedUuids.sort();
    QCOMPARE(retriedUuids, (QStringList { "hb-3", "hb-4" }));
}

// The messages go a batch at a time, each batch in a transaction of its
// own: a batch that cannot be removed (here a message the store refuses to
// delete) leaves the batches before it removed, and it and the batches
// after it stay for the next run. A message with two download records is
// one message of its batch.
void tst_MailCleanerWorker::batchesAreDurableOnTheirOwn()
{
    const int ext = addAccount(m_store, "me@example.org", false, 2, {}, {});
    addMessage(ext, "a", 0, true, "pop-a");
    addMessage(ext, "b", 0, true, "pop-b1");
    QVERIFY(m_store->exec(
        QString("INSERT INTO uuid(profile_id, email_id, uuid) SELECT %1, id, 'pop-b2' FROM email WHERE subject = 'b'")
            .arg(ext)));
    addMessage(ext, "c", 0, true);
    addMessage(ext, "d", 0, false);
    addMessage(ext, "e", 0, true);
    addMessage(ext, "f", 0, true, "pop-f");
    addMessage(ext, "g", 0, true);
    QVERIFY(m_store->exec("CREATE TRIGGER refuse_e BEFORE DELETE ON email WHEN old.subject = 'e' BEGIN SELECT "
                          "RAISE(ABORT, 'refused'); END"));

    MailCleanerWorker worker;
    worker.setBatchSize(2);
    worker.cleanProfiles(ext);
    // {a, b} went; {c, e} failed and the run stopped there.
    QCOMPARE(subjects(), (QStringList { "c", "d", "e", "f", "g" }));
    // The records of the removed messages stay, detached.
    QCOMPARE(m_store->rows("SELECT uuid || ':' || ifnull(email_id, 'none') FROM uuid ORDER BY uuid").mid(0, 3),
        (QStringList { "pop-a:none", "pop-b1:none", "pop-b2:none" }));

    QVERIFY(m_store->exec("DROP TRIGGER refuse_e"));
    worker.cleanProfiles(ext);
    QCOMPARE(subjects(), QStringList { "d" });
}

// A window's write made while the cleaner removes a batch waits for one
// message's removal at most: the cleaner commits what it removed and lets the
// window go first, then goes on; every removed message and its file go.
void tst_MailCleanerWorker::windowWritesWhileTheCleanerRuns()
{
    const int ext = addAccount(m_store, "me@example.org", false, 2, {}, {});
    QStringList files;
    for (int i = 0; i < 6; ++i)
        files << addMessage(ext, QString("removed %1").arg(i), 0, true, QString("pop-%1").arg(i), i % 2 == 0);
    files.removeAll(QString());
    QCOMPARE(files.size(), 3);
    addMessage(ext, "kept", 0, false);
    const int kept = m_store->rows("SELECT id FROM email WHERE subject = 'kept'").value(0).toInt();

    RowGate gate;
    const QStringList before = QSqlDatabase::connectionNames();
    WorkerThread<MailCleanerWorker> thread(&shortTimeouts);
    QString name;
    for (const QString &connection : QSqlDatabase::connectionNames())
        if (!before.contains(connection))
            name = connection;
    bool gated = false;
    thread.call([&](MailCleanerWorker *) {
        sqlite3 *db = SqlCipherDriver::connectionOf(QSqlDatabase::database(name, false));
        gated = db
            && sqlite3_create_function(db, "row_deleted", 1, SQLITE_UTF8, &gate, &onRowDeleted, nullptr, nullptr)
                == SQLITE_OK
            && sqlite3_exec(db,
                   "CREATE TEMP TRIGGER gate BEFORE DELETE ON main.email BEGIN SELECT row_deleted(old.id); END",
                   nullptr, nullptr, nullptr)
                == SQLITE_OK;
    });
    QVERIFY(gated);

    EventBus::instance()->postEvent(MessageDeletedEvent(ext));
    QTRY_VERIFY_WITH_TIMEOUT(gate.rows > 0, 10000);
    const bool written = m_store->setEmailsReadState({ kept }, true);
    gate.windowWrote = true;
    QVERIFY(written);
    QCOMPARE(m_store->rows(QString("SELECT is_read FROM email WHERE id = %1").arg(kept)), QStringList { "1" });
    QTRY_COMPARE_WITH_TIMEOUT(subjects(), QStringList { "kept" }, 10000);
    QCOMPARE(gate.rows.load(), 6);
    for (const QString &file : files)
        QVERIFY2(!QFile::exists(file), qPrintable(file));
    QCOMPARE(m_store->rows("SELECT count(*) FROM uuid WHERE email_id IS NOT NULL"), QStringList { "0" });
}

// The cleaner finds the removed messages and their rows through indexes and
// removes them without reading the account's other messages, download
// records or keys: the store does the same work for the same removed
// messages whether the account keeps 40 messages or 40 times as many.
void tst_MailCleanerWorker::storeWorkDoesNotGrowWithTheAccount()
{
    const int ext = addAccount(m_store, "me@example.org", false, 2, {}, {});
    // Kept messages with a download record, a public key and a file each.
    const auto keep = [&](int count) {
        return m_store->exec(QString("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                                     "INSERT INTO email(profile_id, subject, type) SELECT %2, 'kept', 0 FROM n")
                                 .arg(count)
                                 .arg(ext))
            && m_store->exec(QString("INSERT INTO uuid(profile_id, email_id, uuid) SELECT %1, id, 'kept-' || id FROM "
                                     "email WHERE subject = 'kept' AND id NOT IN (SELECT email_id FROM uuid WHERE "
                                     "email_id IS NOT NULL)")
                                 .arg(ext))
            && m_store->exec("INSERT INTO public_key(email_id, key_pem) SELECT id, 'pem' FROM email WHERE subject = "
                             "'kept' AND id NOT IN (SELECT email_id FROM public_key)")
            && m_store->exec("INSERT INTO attachment(email_id, relative_file_path, name, is_fetched, type) SELECT id, "
                             "'kept-file-' || id, 'k.bin', 1, 1 FROM email WHERE subject = 'kept' AND id NOT IN "
                             "(SELECT email_id FROM attachment)");
    };
    // Removed messages of each type, with a record, a key, a recipient, and
    // every other one a file.
    int removedCount = 0;
    const auto removeSome = [&] {
        for (int i = 0; i < 12; ++i, ++removedCount) {
            addMessage(ext, "removed", i % 3, true, QString("removed-%1").arg(removedCount), i % 2 == 0);
            const QString last = "(SELECT max(id) FROM email WHERE subject = 'removed')";
            if (!m_store->exec("INSERT INTO public_key(email_id, key_pem) SELECT " + last + ", 'pem'")
                || !m_store->exec(
                    "INSERT INTO address(email_id, address, type) SELECT " + last + ", 'to@example.org', 0"))
                return false;
        }
        return m_store->rows("SELECT count(*) FROM email WHERE subject = 'removed'") == QStringList { "12" };
    };
    // The virtual machine steps a cleaning takes on the worker's own store
    // connection, in hundreds.
    const auto workOfOneCleaning = [&] {
        const QStringList before = QSqlDatabase::connectionNames();
        MailCleanerWorker worker;
        worker.setBatchSize(5);
        QString name;
        for (const QString &connection : QSqlDatabase::connectionNames())
            if (!before.contains(connection))
                name = connection;
        sqlite3 *db = SqlCipherDriver::connectionOf(QSqlDatabase::database(name, false));
        if (!db)
            return -1;
        int hundreds = 0;
        sqlite3_progress_handler(
            db, 100,
            [](void *count) {
                ++*static_cast<int *>(count);
                return 0;
            },
            &hundreds);
        worker.cleanProfiles(ext);
        sqlite3_progress_handler(db, 0, nullptr, nullptr);
        return hundreds;
    };

    QVERIFY(keep(40));
    QVERIFY(removeSome());
    const int small = workOfOneCleaning();
    QVERIFY(small > 0);
    QCOMPARE(m_store->rows("SELECT count(*) FROM email WHERE subject = 'removed'"), QStringList { "0" });

    QVERIFY(keep(1600));
    QVERIFY(removeSome());
    const int large = workOfOneCleaning();
    QCOMPARE(m_store->rows("SELECT count(*) FROM email WHERE subject = 'removed'"), QStringList { "0" });
    QCOMPARE(m_store->rows("SELECT count(*) FROM email"), QStringList { "1640" });
    QVERIFY2(large < small * 3 / 2, qPrintable(QString("%1 against %2 hundred steps").arg(large).arg(small)));
}

void tst_MailCleanerWorker::sentCopiesGoByTheRuleOfEveryServerDeletion_data()
{
    QTest::addColumn<bool>("damageFound"); // by an earlier read-back, of the retention rule
    QTest::newRow("the HomeBridge's copy is dropped; an imported sent message goes here at once") << false;
    QTest::newRow("after damage was found: no copy is dropped, the sent messages stay") << true;
}

// The service's sent copies go by the rule of every deletion on a server
// (ServerDeletion): an imported record names no copy of the HomeBridge's,
// and once a copy did not read back nothing more is dropped there. Another
// message of the same uid, which the user keeps, stays.
void tst_MailCleanerWorker::sentCopiesGoByTheRuleOfEveryServerDeletion()
{
    QFETCH(bool, damageFound);
    ScriptedServer server(
        damageFound ? QStringList() : login() + QStringList { "C: DELETE OUTBOX srv-1", "S: +OK dropped" } + quit());
    server.setLockstep(true);
    QVERIFY(server.start());
    const int svc = serviceAccount(server.port());
    addMessage(svc, "sent", 2, true, "srv-1");
    addMessage(svc, "kept twin", 2, false, "srv-1");
    addMessage(svc, "imported sent", 2, true);
    Uuid imported(svc, m_store->rows("SELECT max(id) FROM email").value(0).toInt(), "srv-2", false, QString());
    QVERIFY(DownloadRecords(m_store).addImported(&imported, DownloadRecords::archiveSource(), ImportedCopy(), true));
    if (damageFound)
        ServerDeletion::damageFound(svc, "a file of another message does not read back");

    WorkerThread<MailCleanerWorker> thread(&shortTimeouts);
    EventBus::instance()->postEvent(MessageDeletedEvent(svc));
    if (damageFound) {
        QTest::qWait(500);
        QCOMPARE(subjects(), QStringList({ "imported sent", "kept twin", "sent" }));
        QCOMPARE(server.connectionCount(), 0);
        return;
    }
    QVERIFY2(server.waitForConsumed(20000), qPrintable(server.report()));
    QTRY_COMPARE_WITH_TIMEOUT(subjects(), QStringList { "kept twin" }, 10000);
    QTest::qWait(300);
    QCOMPARE(server.connectionCount(), 1);
    QVERIFY(!server.received().contains("srv-2"));
}

QTEST_GUILESS_MAIN(tst_MailCleanerWorker)
#include "moc_EngineTestSupport.cpp"
#include "tst_mailcleanerworker.moc"
