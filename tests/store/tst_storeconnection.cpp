// The rules of the store's connections (StoreConnection): the store in
// write-ahead-log mode (an older one converted, whatever kills the program
// on the way), its -wal and -shm files private, readings and writes that
// never wait for each other, a window's write that waits a bounded while for
// another writer, commits held in the log while checkpoints are held, and
// window commits that never wait for a disk sync, and connections that open
// with the key the file has while a password change
// waits for its re-keying.
#include "AddressBook.h"
#include "MessageFixture.h"
#include "SqlCipherDriver.h"
#include "StoreConnection.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSemaphore>
#include <QStandardPaths>
#include <QtTest>

#include <atomic>
#include <thread>

#include <sys/stat.h>

using namespace StoreTest;

namespace {

const QByteArray kKey = "conversion secret";

QByteArray digestOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

int modeOf(const QString &path)
{
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 07777);
}

// A one-row write on the store's connection, as a window's mark read makes it.
bool markRead(ProbeStore &store, const QString &subject)
{
    const QString id = store.rows(QStringLiteral("SELECT id FROM email WHERE subject = '%1'").arg(subject)).value(0);
    return !id.isEmpty() && store.setEmailsReadState({ id.toInt() }, true);
}

// A worker's write of more than a checkpoint's frames (it checkpoints and
// begins the log anew at its end); false when the write failed.
bool writePastACheckpoint()
{
    std::atomic<bool> added { false };
    std::thread([&] {
        ProbeStore store;
        QStringList addresses;
        for (int i = 0; i < 2 * StoreConnection::kCheckpointFrames; ++i)
            addresses << QStringLiteral("a%1.%2@example.org").arg(i).arg(QString(2000, QLatin1Char('x')));
        added = store.addSpamAddresses(addresses);
    }).join();
    return added;
}

} // namespace

class TestStoreConnection : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void olderStoreIsConvertedWhateverStopsTheConversion();
    void logFilesArePrivate();
    void windowWriteDoesNotWaitForAReading();
    void windowWriteWaitsABoundedWhileForAnotherWriter_data();
    void windowWriteWaitsABoundedWhileForAnotherWriter();
    void heldCheckpointsKeepCommitsInTheLog();
    void windowCommitsWaitForNoDiskSync();
    void windowCommitsAppendToTheLog();
    void heldLogStopsAtItsLimit();
    void connectionOpensAfterAPasswordChangeInTheSession();
};

void TestStoreConnection::cleanup()
{
    SqlCipherDriver::holdCheckpoints(false);
    SqlCipherDriver::setHeldWalLimit(SqlCipherDriver::kHeldWalLimit);
    PasswordHolder::instance()->dropPreviousPassword();
    resetStore();
}

// An older store (rollback journal) is converted at its first opening: a
// program killed at any write or sync of the conversion leaves every row,
// and a later opening converts it.
void TestStoreConnection::olderStoreIsConvertedWhateverStopsTheConversion()
{
    resetStore();
    {
        RawDb older(kKey);
        QVERIFY(older.isOpen());
        QCOMPARE(older.value(QStringLiteral("PRAGMA journal_mode")), QStringLiteral("delete"));
        QVERIFY(older.exec(QStringLiteral("CREATE TABLE kept(n INTEGER, text TEXT)")));
        QVERIFY(older.exec(QStringLiteral("WITH RECURSIVE k(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM k "
                                          "WHERE n < 500) INSERT INTO kept SELECT n, hex(randomblob(100)) FROM k")));
    }
    const QString expected = QStringLiteral("500|125250");
    int kills = 0;
    bool converted = false;
    for (int at = 1; at < 200 && !converted; ++at) {
        QProcess helper;
        helper.start(QStringLiteral(WALCONVERSION_HELPER), { QString::number(at) });
        QVERIFY(helper.waitForFinished(60000));
        if (helper.exitStatus() == QProcess::NormalExit) {
            QCOMPARE(helper.exitCode(), 0);
            converted = true;
        } else {
            ++kills;
        }
        RawDb after(kKey);
        QCOMPARE(after.value(QStringLiteral("SELECT count(*), sum(n) FROM kept")), expected);
        QCOMPARE(after.value(QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
    }
    QVERIFY(converted);
    QVERIFY2(kills >= 2, qPrintable(QString::number(kills)));
    RawDb after(kKey);
    QCOMPARE(after.value(QStringLiteral("PRAGMA journal_mode")), QStringLiteral("wal"));
}

void TestStoreConnection::logFilesArePrivate()
{
    resetStore();
    PasswordHolder::instance()->setPassword(kKey);
    const mode_t mask = ::umask(022);
    const auto restore = qScopeGuard([mask] { ::umask(mask); });
    ProbeStore store;
    QVERIFY(store.init());
    const QString path = store.db().databaseName();
    for (const QString &file : { path, path + "-wal", path + "-shm" })
        QCOMPARE(modeOf(file), 0600);
}

// A reading of two seconds on another connection (a grouping, a search's
// count, the check of the file) holds up no write of the window.
void TestStoreConnection::windowWriteDoesNotWaitForAReading()
{
    MessageFixture fixture;
    QVERIFY(fixture.add(MessageFixture::mailbox()));
    QSemaphore reading;
    std::atomic<bool> ended { false };
    std::thread reader([&] {
        ProbeStore store;
        store.exec(QStringLiteral("BEGIN"));
        store.rows(QStringLiteral("SELECT count(*) FROM email"));
        reading.release();
        QThread::msleep(2000);
        store.exec(QStringLiteral("COMMIT"));
        ended = true;
    });
    const auto joined = qScopeGuard([&reader] { reader.join(); });
    QVERIFY(reading.tryAcquire(1, 30000));
    QElapsedTimer timer;
    timer.start();
    QVERIFY(markRead(fixture.db(), QStringLiteral("inbox")));
    const qint64 took = timer.elapsed();
    QVERIFY2(!ended, "the write waited for the reading to end");
    QVERIFY2(took < 1000, qPrintable(QStringLiteral("the write took %1 ms").arg(took)));
    ProbeStore other;
    QCOMPARE(other.rows(QStringLiteral("SELECT is_read FROM email WHERE subject = 'inbox'")), QStringList { "1" });
}

void TestStoreConnection::windowWriteWaitsABoundedWhileForAnotherWriter_data()
{
    QTest::addColumn<bool>("otherProcess");
    QTest::newRow("another thread's write of the program") << false;
    QTest::newRow("another program's write") << true;
}

// Another writer holds the store for seconds: the window's write fails
// within a bounded while (it is told at once) and changes nothing; once the
// other writer is done, the write goes through.
void TestStoreConnection::windowWriteWaitsABoundedWhileForAnotherWriter()
{
    QFETCH(bool, otherProcess);
    if (otherProcess && QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty())
        QSKIP("sqlite3 is not installed");
    MessageFixture fixture;
    QVERIFY(fixture.add(MessageFixture::mailbox()));
    const QString path = fixture.db().db().databaseName();
    QSemaphore writing;
    QSemaphore finish;
    std::thread writer;
    QProcess shell;
    const auto released = qScopeGuard([&] {
        finish.release();
        if (writer.joinable())
            writer.join();
        if (shell.state() == QProcess::Running) {
            shell.write("ROLLBACK;\n.quit\n");
            shell.closeWriteChannel();
            shell.waitForFinished(30000);
        }
    });
    if (otherProcess) {
        shell.start(QStringLiteral("sqlite3"), { QStringLiteral("-batch"), path });
        QVERIFY(shell.waitForStarted(30000));
        shell.write("BEGIN IMMEDIATE;\nUPDATE email SET subject = subject;\n");
        // Its output waits in its buffer: the lock it holds says it.
        const auto heldByTheShell = [] {
            ProbeStore probe;
            QSqlQuery begin(probe.db());
            if (!begin.exec(QStringLiteral("BEGIN IMMEDIATE")))
                return true;
            QSqlQuery(probe.db()).exec(QStringLiteral("ROLLBACK"));
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(heldByTheShell(), 30000);
    } else {
        writer = std::thread([&] {
            ProbeStore store;
            ProbeStore::WriteTurn turn(store.db());
            store.exec(QStringLiteral("BEGIN IMMEDIATE"));
            store.exec(QStringLiteral("UPDATE email SET subject = subject"));
            writing.release();
            finish.tryAcquire(1, 30000);
            store.exec(QStringLiteral("ROLLBACK"));
        });
        QVERIFY(writing.tryAcquire(1, 30000));
    }
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!markRead(fixture.db(), QStringLiteral("inbox")));
    const qint64 took = timer.elapsed();
    QVERIFY2(took < 2000, qPrintable(QStringLiteral("the write waited %1 ms").arg(took)));
    QCOMPARE(
        fixture.db().rows(QStringLiteral("SELECT is_read FROM email WHERE subject = 'inbox'")), QStringList { "0" });
    finish.release();
    if (writer.joinable())
        writer.join();
    if (otherProcess) {
        shell.write("ROLLBACK;\n.quit\n");
        shell.closeWriteChannel();
        QVERIFY(shell.waitForFinished(30000));
    }
    QVERIFY(markRead(fixture.db(), QStringLiteral("inbox")));
}

// While checkpoints are held, commits stay in the log, also when every
// connection closes: the store file is the same to the byte, and the next
// opening (or another program, the sqlcipher shell) reads them. Once let
// go, the last connection's close moves them into the file.
void TestStoreConnection::heldCheckpointsKeepCommitsInTheLog()
{
    resetStore();
    PasswordHolder::instance()->setPassword(kKey);
    {
        ProbeStore store;
        QVERIFY(store.init());
    }
    const QString path = DbManager::dbFilePath(QStringLiteral("db.dat"));
    const QByteArray before = digestOf(path);
    QVERIFY(!before.isEmpty());
    SqlCipherDriver::holdCheckpoints(true);
    {
        ProbeStore window;
        QVERIFY(window.addImportServer(QStringLiteral("held.example.org")));
        // Enough to make a worker's write checkpoint, were it not held.
        std::atomic<bool> added { false };
        std::thread worker([&added] {
            ProbeStore store;
            QStringList addresses;
            for (int i = 0; i < 2 * StoreConnection::kCheckpointFrames; ++i)
                addresses << QStringLiteral("a%1@example.org").arg(i);
            added = store.addSpamAddresses(addresses);
        });
        worker.join();
        QVERIFY(added);
        QVERIFY(SqlCipherDriver::walFrames(window.db()) >= 0);
    }
    QCOMPARE(digestOf(path), before);
    QVERIFY(QFile::exists(path + "-wal"));
    {
        ProbeStore again;
        QCOMPARE(again.rows(QStringLiteral("SELECT count(*) FROM import_servers WHERE host = 'held.example.org'")),
            QStringList { "1" });
    }
    QCOMPARE(digestOf(path), before);
    if (!QStandardPaths::findExecutable(QStringLiteral("sqlcipher")).isEmpty()) {
        QProcess shell;
        shell.start(QStringLiteral("sqlcipher"), { QStringLiteral("-batch"), path });
        QVERIFY(shell.waitForStarted(30000));
        shell.write("PRAGMA key = '" + kKey + "';\nSELECT count(*) FROM spam_address;\n");
        shell.closeWriteChannel();
        QVERIFY(shell.waitForFinished(30000));
        QCOMPARE(shell.readAllStandardOutput().trimmed(), QByteArray::number(2 * StoreConnection::kCheckpointFrames));
    }
    SqlCipherDriver::holdCheckpoints(false);
    {
        ProbeStore last;
        QCOMPARE(last.rows(QStringLiteral("SELECT count(*) FROM spam_address")),
            QStringList { QString::number(2 * StoreConnection::kCheckpointFrames) });
    }
    QVERIFY(!QFile::exists(path + "-wal"));
    QVERIFY(digestOf(path) != before);
    RawDb raw(kKey);
    QCOMPARE(raw.value(QStringLiteral("SELECT count(*) FROM import_servers WHERE host = 'held.example.org'")),
        QStringLiteral("1"));
}

// The window's commits never wait for the disk: the commit that begins the
// log anew (the first into a new log, the first after a checkpoint copied
// all of it) syncs its header, and a worker makes it ahead of the window:
// at the start, and after its own checkpoint. The close as the file's last
// connection still syncs its checkpoint, and every row stays.
void TestStoreConnection::windowCommitsWaitForNoDiskSync()
{
    resetStore();
    PasswordHolder::instance()->setPassword(kKey);
    {
        ProbeStore store;
        QVERIFY(store.init());
    }
    const QString path = DbManager::dbFilePath(QStringLiteral("db.dat"));
    QVERIFY(!QFile::exists(path + "-wal"));
    quint64 beforeClose = 0;
    {
        ProbeStore window;
        std::atomic<quint64> workerSyncs { 0 };
        std::thread([&] {
            ProbeStore store;
            const quint64 began = SqlCipherDriver::syncsOfThisThread();
            store.beginLogAhead();
            workerSyncs = SqlCipherDriver::syncsOfThisThread() - began;
        }).join();
        QVERIFY(workerSyncs > 0);
        quint64 before = SqlCipherDriver::syncsOfThisThread();
        QVERIFY(window.addImportServer(QStringLiteral("first.example.org")));
        QCOMPARE(SqlCipherDriver::syncsOfThisThread(), before);

        const quint64 checkpoints = StoreConnection::checkpointsMade();
        QVERIFY(writePastACheckpoint());
        QCOMPARE(StoreConnection::checkpointsMade(), checkpoints + 1);
        before = SqlCipherDriver::syncsOfThisThread();
        QVERIFY(window.addImportServer(QStringLiteral("second.example.org")));
        QCOMPARE(SqlCipherDriver::syncsOfThisThread(), before);
        beforeClose = SqlCipherDriver::syncsOfThisThread();
    }
    QVERIFY(SqlCipherDriver::syncsOfThisThread() > beforeClose);
    QVERIFY(!QFile::exists(path + "-wal"));
    RawDb raw(kKey);
    QCOMPARE(raw.value(QStringLiteral("SELECT count(*) FROM import_servers WHERE host LIKE '%.example.org'")),
        QStringLiteral("2"));
    QCOMPARE(raw.value(QStringLiteral("SELECT count(*) FROM spam_address")),
        QString::number(2 * StoreConnection::kCheckpointFrames));
}

// After a worker's checkpoint the log's file holds only the commit that
// begins the log anew: the window's commits write past its end, not over
// the pages of an older log (which the kernel reads back from the disk
// first when they are no longer cached).
void TestStoreConnection::windowCommitsAppendToTheLog()
{
    resetStore();
    PasswordHolder::instance()->setPassword(kKey);
    ProbeStore window;
    QVERIFY(window.init());
    const QString wal = window.db().databaseName() + "-wal";
    const qint64 frame = 24 + window.rows(QStringLiteral("PRAGMA page_size")).value(0).toLongLong();
    QVERIFY(frame > 24);
    const quint64 checkpoints = StoreConnection::checkpointsMade();
    QVERIFY(writePastACheckpoint());
    QCOMPARE(StoreConnection::checkpointsMade(), checkpoints + 1);
    const qint64 begun = QFileInfo(wal).size();
    QVERIFY2(begun > 0 && begun <= 32 + 8 * frame, qPrintable(QString::number(begun)));
    for (const QString &host : { QStringLiteral("first.example.org"), QStringLiteral("second.example.org") }) {
        const qint64 before = QFileInfo(wal).size();
        QVERIFY(window.addImportServer(host));
        QVERIFY2(QFileInfo(wal).size() > before, qPrintable(host));
    }
    QCOMPARE(window.rows(QStringLiteral("SELECT count(*) FROM spam_address")),
        QStringList { QString::number(2 * StoreConnection::kCheckpointFrames) });
}

// The log of held commits grows to its limit and no further: a write past
// it fails as on a full disk, and what was committed before stays.
void TestStoreConnection::heldLogStopsAtItsLimit()
{
    MessageFixture fixture;
    QVERIFY(fixture.add(MessageFixture::mailbox()));
    const QString count = fixture.db().rows(QStringLiteral("SELECT count(*) FROM email")).value(0);
    QVERIFY(fixture.db().exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")));
    SqlCipherDriver::setHeldWalLimit(256 * 1024);
    SqlCipherDriver::holdCheckpoints(true);
    QVERIFY(markRead(fixture.db(), QStringLiteral("inbox")));
    QSqlQuery big(fixture.db().db());
    QVERIFY(!big.exec(QStringLiteral("INSERT INTO email(profile_id, type, email_text) "
                                     "SELECT 1, 0, hex(randomblob(1000)) FROM email, email, email LIMIT 2000")));
    QCOMPARE(big.lastError().nativeErrorCode().toInt() & 0xff, 13 /* SQLITE_FULL */);
    QVERIFY(QFileInfo(fixture.db().db().databaseName() + "-wal").size() <= 256 * 1024);
    QCOMPARE(fixture.db().rows(QStringLiteral("SELECT count(*) FROM email")).value(0), count);
    QCOMPARE(
        fixture.db().rows(QStringLiteral("SELECT is_read FROM email WHERE subject = 'inbox'")), QStringList { "1" });
}

// After the application password is changed in a session, the file keeps
// its key until the next start's re-keying: a connection opened meanwhile
// opens with that key, reads and writes.
void TestStoreConnection::connectionOpensAfterAPasswordChangeInTheSession()
{
    resetStore();
    PasswordHolder *holder = PasswordHolder::instance();
    holder->setPassword("before the change");
    {
        ProbeStore store;
        QVERIFY(store.init());
    }
    holder->beginPasswordChange();
    holder->setPassword("after the change");
    ProbeStore opened;
    QVERIFY2(opened.db().isOpen(), qPrintable(opened.db().lastError().text()));
    bool ok = false;
    QCOMPARE(opened.addressBookList(&ok).size(), 2);
    QVERIFY(ok);
    QVERIFY(opened.addImportServer(QStringLiteral("after.example.org")));
    RawDb raw("before the change");
    QCOMPARE(raw.value(QStringLiteral("SELECT count(*) FROM import_servers WHERE host = 'after.example.org'")),
        QStringLiteral("1"));
}

QTEST_GUILESS_MAIN(TestStoreConnection)
#include "tst_storeconnection.moc"
