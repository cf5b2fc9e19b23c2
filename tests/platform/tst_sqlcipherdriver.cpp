/*
 * Exercises the SQLCipher driver for QtSql on real database files: keys and file format, values
 * and placeholders, errors, locking, threads, damage and a full disk. A test opens a connection
 * through openDb(), runs SQL with QSqlQuery or SqlCipherCursor, lets its queries go and ends with
 * closeAndRemove(). Results are checked against second connections, the sqlite3 and sqlcipher
 * shells, the raw bytes of the file and a file layer that times read locks. initTestCase() must
 * come first, as it registers the driver and makes the folder newPath() points into. StoreDamage
 * and StoreSpace hold state for the whole process, so the tests that use them reset it.
 */
#include "ForwardingFileLayer.h"
#include "SqlCipherCursor.h"
#include "SqlCipherDriver.h"
#include "StoreDamage.h"
#include "StoreSpace.h"
#include "TestEnv.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPoint>
#include <QProcess>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlField>
#include <QSqlIndex>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStandardPaths>
#include <QTest>
#include <QTimeZone>
#include <QUuid>

// SQLCipher's header declares its key functions only when this macro is defined, so it has to
// stand before the include.
#define SQLITE_HAS_CODEC 1
#include <sqlcipher/sqlite3.h>

#include <openssl/evp.h>

#include <atomic>
#include <ctime>
#include <thread>

namespace {

// A file layer over the library's own that measures the work a connection
// does while it holds a main file's read lock, from taking it to letting it
// go: the CPU time of its thread, which a busy machine's waits for a core do
// not add to.
namespace LockWatch {

// One open file as SQLite sees it. SQLite hands out the memory by size and runs no constructor, so
// the fields hold nothing useful until opened() has set them.
struct File
{
    // Has to stay the first member: the functions below cast the sqlite3_file pointer they receive
    // to this struct, and the forwarding functions use the same address as their own File.
    ForwardingFileLayer::File forward;
    bool main;
    // The thread's CPU time when the read lock was taken, or -1 while no measured lock is held.
    qint64 sharedSinceNs;
};

// The longest hold seen since a test last set this to 0, over the main files of whatever
// connections use the layer. It is atomic because connections may run on several threads.
std::atomic<qint64> s_longestHoldNs { 0 };

// Gives the CPU time used so far by the calling thread, so two readings can be subtracted only
// when they come from the same thread. The cast comes before the multiplication to keep it in 64
// bits: 2 s and 5 ns give 2000000005.
qint64 threadCpuNs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int xLock(sqlite3_file *f, int level)
{
    auto *file = reinterpret_cast<File *>(f);
    const int rc = file->forward.real->pMethods->xLock(file->forward.real, level);
    // The clock starts after the real call has succeeded, so neither a refused lock nor the
    // attempt to get it counts. Raising a read lock to a write lock passes another level and
    // leaves the start time alone.
    if (rc == SQLITE_OK && level == SQLITE_LOCK_SHARED && file->main)
        file->sharedSinceNs = threadCpuNs();
    return rc;
}
int xUnlock(sqlite3_file *f, int level)
{
    auto *file = reinterpret_cast<File *>(f);
    // Only letting go completely ends the measurement; falling back from a write lock to a read
    // lock goes on counting. An unlock without a start time, which -1 marks, adds nothing. The
    // time is read before the real unlock, so the cost of that call stays out of it.
    if (level == SQLITE_LOCK_NONE && file->main && file->sharedSinceNs >= 0) {
        const qint64 held = threadCpuNs() - file->sharedSinceNs;
        file->sharedSinceNs = -1;
        qint64 longest = s_longestHoldNs.load();
        // Raises the maximum without a mutex. A failed exchange loads the current value into
        // longest and the loop compares again: with held 7 and longest 5, another thread may store
        // 9 first; then longest becomes 9, the loop ends and 9 stays.
        while (held > longest && !s_longestHoldNs.compare_exchange_weak(longest, held)) { }
    }
    return file->forward.real->pMethods->xUnlock(file->forward.real, level);
}

// Starts from the forwarding table and replaces just the two lock functions, so the other calls go
// to the real file unchanged. SQLite keeps a pointer to the table in each open file, which is why
// it has static lifetime.
const sqlite3_io_methods kMethods = [] {
    sqlite3_io_methods methods = ForwardingFileLayer::forwardingMethods();
    methods.xLock = xLock;
    methods.xUnlock = xUnlock;
    return methods;
}();

void opened(sqlite3_file *f, int flags)
{
    auto *file = reinterpret_cast<File *>(f);
    // SQLite passes the kind of file in the flags. Journals and temporary files lack this one and
    // are left out of the measurement.
    file->main = (flags & SQLITE_OPEN_MAIN_DB) != 0;
    file->sharedSinceNs = -1;
}

// Becomes the default file layer until the object goes.
struct Installed : ForwardingFileLayer::Installed
{
    // The size passed is that of this File, not of the smaller forwarding one: SQLite reserves
    // memory for each open file by it, and too small a number would let opened() write past the
    // end.
    Installed()
        : ForwardingFileLayer::Installed("nmc-lockwatch", &kMethods, int(sizeof(File)), opened)
    {
    }
};

} // namespace LockWatch

// What a shell printed and how it ended. When the shell could not be started, the defaults remain,
// -1 and no output, so a comparison with an expected text fails.
struct CliResult
{
    int exitCode = -1;
    QString output;
};

// Runs one of the command-line shells on a database file with a script on stdin.
CliResult runCli(const QString &program, const QString &path, const QString &script)
{
    QProcess process;
    // Errors go to stderr; merging the channels puts them in the same output, where fileFormat()
    // looks for "not a database".
    process.setProcessChannelMode(QProcess::MergedChannels);
    // With -batch the shell does not act as if a person were typing; with -bail it stops at the
    // first error and returns a non-zero exit code instead of going on with the script.
    process.start(program, { QStringLiteral("-batch"), QStringLiteral("-bail"), path });
    if (!process.waitForStarted(10000))
        return {};
    process.write(script.toUtf8());
    // Tells the shell that its input has ended. Without it the shell would wait for more commands
    // until the 30 seconds below had passed.
    process.closeWriteChannel();
    process.waitForFinished(30000);
    return { process.exitCode(), QString::fromUtf8(process.readAll()).trimmed() };
}

// Makes an SQL text literal by doubling the quotes inside: pä'ss becomes 'pä''ss'. The text is
// taken by value because replace() changes it in place.
QString sqlQuoted(QString text)
{
    return QLatin1Char('\'') + text.replace(QLatin1Char('\''), QLatin1String("''")) + QLatin1Char('\'');
}

// Hands the connection back whether or not it opened, so that tests can read the error of a
// refused open; a caller that needs it open must check isOpen(). Qt finds connections by name
// across the process, and the fresh UUID lets several of them stand on one file and lets threads
// open theirs side by side.
QSqlDatabase openDb(const QString &path, const QString &password, const QString &options = QString())
{
    QSqlDatabase db = QSqlDatabase::addDatabase(
        QLatin1String(SqlCipherDriverName), QUuid::createUuid().toString(QUuid::WithBraces));
    db.setDatabaseName(path);
    db.setPassword(password);
    db.setConnectOptions(options);
    db.open();
    return db;
}

// The name is copied first, since the handle that knows it is emptied before the removal. Qt
// expects no QSqlDatabase or active QSqlQuery to be left on a connection when removeDatabase() is
// called, so callers set their queries to QSqlQuery() beforehand.
void closeAndRemove(QSqlDatabase &db)
{
    const QString name = db.connectionName();
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(name);
}

// Gives the first column of the first row. A statement that fails or has no row gives an invalid
// QVariant, which toInt() reads as 0. The query ends with the function, so no read is left open on
// the connection.
QVariant selectOne(QSqlDatabase &db, const QString &sql)
{
    QSqlQuery query(db);
    if (!query.exec(sql) || !query.next())
        return QVariant();
    return query.value(0);
}

} // namespace

// A slot with a _data partner runs once for each row. Where rows share one file name and write to
// it, the slot first drops or empties its table or removes the file; other slots take a fresh UUID
// as the name.
class TestSqlCipherDriver : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void fileFormat_data();
    void fileFormat();
    void openChecksKey_data();
    void openChecksKey();
    void openRefusesWhatIsNoDatabase_data();
    void openRefusesWhatIsNoDatabase();
    void valueRoundTrip_data();
    void valueRoundTrip();
    void dateText_data();
    void dateText();
    void placeholders_data();
    void placeholders();
    void batch_data();
    void batch();
    void lastInsertIdAndAffectedRows();
    void transactions();
    void tablesAndRecords();
    void scrolling_data();
    void scrolling();
    void statementErrors_data();
    void statementErrors();
    void busyTimeout_data();
    void busyTimeout();
    void threadsWriteTheSameFile();
    void callsOnAConnectionTakeNoLock();
    void closeWithLiveQuery();
    void aStoppedConnectionRunsNoStatementToItsEnd_data();
    void aStoppedConnectionRunsNoStatementToItsEnd();
    void statementRunAgain_data();
    void statementRunAgain();
    void textBoundAgain();
    void contentMark_data();
    void contentMark();
    void cursor();
    void damagedFileTakesNoMoreWrites_data();
    void damagedFileTakesNoMoreWrites();
    void openDerivesTheKeyBeforeLockingTheFile();
    void fullDiskIsToldUntilAWriteHasRoom();
    void anotherProgramLeavesTheLogOfOpenConnections();

private:
    // Only joins the path and creates nothing, so a name such as "missing/db.dat" can point into a
    // folder that does not exist. m_dir is empty until initTestCase() has run.
    QString newPath(const QString &name) const { return m_dir + QLatin1Char('/') + name; }
    QString m_dir;
};

void TestSqlCipherDriver::initTestCase()
{
    registerSqlCipherDriver();
    registerSqlCipherDriver(); // a second call changes nothing
    QVERIFY(QSqlDatabase::isDriverAvailable(QLatin1String(SqlCipherDriverName)));
    m_dir = TestEnv::freshDir(QStringLiteral("sqlcipher"));
}

// A failed QVERIFY or QCOMPARE returns from the slot at once and skips its closeAndRemove(). What
// is left is removed here after each slot and each row, so that a failure does not pass an open
// connection, and perhaps a lock, on to the next one.
void TestSqlCipherDriver::cleanup()
{
    for (const QString &name : QSqlDatabase::connectionNames())
        QSqlDatabase::removeDatabase(name);
}

void TestSqlCipherDriver::fileFormat_data()
{
    QTest::addColumn<QString>("password");
    QTest::newRow("a key encrypts the file") << QStringLiteral("s3cret");
    // The quote has to be doubled on its way to the shell by sqlQuoted(), and the other letters
    // take more than one byte in UTF-8. The shell can open the file only if driver and shell make
    // the same bytes of the password.
    QTest::newRow("a key with quote and non-ASCII letters") << QStringLiteral("pä'ss wörd ✓");
    QTest::newRow("an empty password writes a plain SQLite file") << QString();
}

// Files must be readable by the standard tools: encrypted ones by the sqlcipher
// shell given just the key (so the cipher parameters are the library's
// defaults), plain ones by sqlite3.
void TestSqlCipherDriver::fileFormat()
{
    QFETCH(QString, password);
    const QString path = newPath(QUuid::createUuid().toString(QUuid::WithoutBraces) + QLatin1String(".dat"));
    QSqlDatabase db = openDb(path, password);
    QVERIFY2(db.isOpen(), qPrintable(db.lastError().text()));
    QSqlQuery query(db);
    QVERIFY(query.exec(QStringLiteral("CREATE TABLE t (v TEXT)")));
    QVERIFY(query.exec(QStringLiteral("INSERT INTO t VALUES ('the secret mark')")));
    // Lets go of the statement before the connection is closed and removed; a query still alive
    // would keep a hold on it.
    query = QSqlQuery();
    closeAndRemove(db);

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // Both comparisons work in both directions: with a password neither the text nor SQLite's
    // usual file head may be found, without one both have to be there. The second part shows that
    // the search would find the text if it were readable.
    QCOMPARE(bytes.contains("the secret mark"), password.isEmpty());
    QCOMPARE(bytes.startsWith("SQLite format 3"), password.isEmpty());

    const CliResult plain = runCli(QStringLiteral("sqlite3"), path, QStringLiteral("SELECT v FROM t;\n"));
    if (password.isEmpty()) {
        QCOMPARE(plain.output, QStringLiteral("the secret mark"));
    } else {
        // The exit code alone would also be non-zero for a shell that did not start, so the
        // message is checked as well.
        QVERIFY(plain.exitCode != 0);
        QVERIFY2(plain.output.contains(QLatin1String("not a database")), qPrintable(plain.output));
        // The key has to come before the first statement that reads the file, since nothing can be
        // decrypted until it is set.
        const CliResult keyed = runCli(QStringLiteral("sqlcipher"), path,
            QStringLiteral("PRAGMA key = %1;\nSELECT v FROM t;\n").arg(sqlQuoted(password)));
        QCOMPARE(keyed.output, QStringLiteral("the secret mark"));
    }

    // And we read back what the shells read.
    db = openDb(path, password);
    QVERIFY2(db.isOpen(), qPrintable(db.lastError().text()));
    QCOMPARE(selectOne(db, QStringLiteral("SELECT v FROM t")).toString(), QStringLiteral("the secret mark"));
    closeAndRemove(db);
}

void TestSqlCipherDriver::openChecksKey_data()
{
    QTest::addColumn<QString>("createKey");
    QTest::addColumn<QString>("openKey");
    QTest::addColumn<bool>("opens");

    QTest::newRow("right key opens") << "alpha"
                                     << "alpha" << true;
    QTest::newRow("wrong key is refused") << "alpha"
                                          << "beta" << false;
    QTest::newRow("key differing in case is refused") << "alpha"
                                                      << "Alpha" << false;
    QTest::newRow("encrypted file without key is refused") << "alpha"
                                                           << "" << false;
    QTest::newRow("plain file with a key is refused") << ""
                                                      << "alpha" << false;
    QTest::newRow("plain file without key opens") << ""
                                                  << "" << true;
}

void TestSqlCipherDriver::openChecksKey()
{
    QFETCH(QString, createKey);
    QFETCH(QString, openKey);
    QFETCH(bool, opens);

    const QString path = newPath(QUuid::createUuid().toString(QUuid::WithoutBraces) + QLatin1String(".dat"));
    QSqlDatabase db = openDb(path, createKey);
    QVERIFY(db.isOpen());
    // A new SQLite file stays at zero bytes until something is written, and an empty file would
    // give a wrong key nothing to fail on. The table makes sure that there is an encrypted first
    // page.
    QVERIFY(QSqlQuery(db).exec(QStringLiteral("CREATE TABLE t (v INTEGER)")));
    // The number is kept in the head of the file, so reading it back shows that the first page was
    // decrypted properly. It has nothing to do with the error code 26 further down.
    QVERIFY(QSqlQuery(db).exec(QStringLiteral("PRAGMA user_version = 26")));
    closeAndRemove(db);
    // Taken after the connection has closed, so the bytes are final. The function's end closes the
    // file before the next open.
    const QByteArray before = [&] {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();

    db = openDb(path, openKey);
    QCOMPARE(db.isOpen(), opens);
    if (opens) {
        QCOMPARE(selectOne(db, QStringLiteral("PRAGMA user_version")).toInt(), 26);
    } else {
        QVERIFY(db.isOpenError());
        const QSqlError error = db.lastError();
        QCOMPARE(error.type(), QSqlError::ConnectionError);
        QVERIFY2(error.driverText().contains(QLatin1String("wrong key")), qPrintable(error.driverText()));
        QVERIFY2(error.databaseText().contains(QLatin1String("not a database")), qPrintable(error.databaseText()));
        // 26 is SQLITE_NOTADB. A page decrypted with the wrong key looks no different from a file
        // that is no database, so the driver's text mentions the key while the database's own text
        // speaks of the file.
        QCOMPARE(error.nativeErrorCode(), QStringLiteral("26"));
        // A refused open leaves no usable connection and does not touch the file.
        QSqlQuery query(db);
        QVERIFY(!query.exec(QStringLiteral("PRAGMA user_version")));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), before);
    }
    closeAndRemove(db);
}

void TestSqlCipherDriver::openRefusesWhatIsNoDatabase_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content"); // empty: no file is written
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("code");

    // SQLite creates a missing file but not a missing folder, hence 14, SQLITE_CANTOPEN. The two
    // text files below can be opened and read and fail on their content, with 26, SQLITE_NOTADB.
    QTest::newRow("folder that does not exist") << "missing/db.dat" << QByteArray() << "key"
                                                << "14";
    QTest::newRow("text file opened without key") << "notes.txt" << QByteArray(2048, 'x') << ""
                                                  << "26";
    QTest::newRow("text file opened with a key") << "notes2.txt" << QByteArray(2048, 'x') << "key"
                                                 << "26";
}

void TestSqlCipherDriver::openRefusesWhatIsNoDatabase()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, password);
    QFETCH(QString, code);

    const QString path = newPath(name);
    if (!content.isEmpty()) {
        // The file object ends with this block, which writes out its buffer and closes it before
        // the driver opens the same path.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    QSqlDatabase db = openDb(path, password);
    QVERIFY(!db.isOpen());
    QCOMPARE(db.lastError().type(), QSqlError::ConnectionError);
    QVERIFY(!db.lastError().driverText().isEmpty());
    QVERIFY(!db.lastError().databaseText().isEmpty());
    QCOMPARE(db.lastError().nativeErrorCode(), code);
    if (!content.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // A refused open must leave somebody else's file as it was: no page written, nothing
        // added.
        QCOMPARE(file.readAll(), content);
    }
    closeAndRemove(db);
}

void TestSqlCipherDriver::valueRoundTrip_data()
{
    QTest::addColumn<QString>("declaredType");
    QTest::addColumn<QVariant>("bound");
    QTest::addColumn<QVariant>("expected");
    QTest::addColumn<QString>("stored"); // SQLite's quote() of the stored value

    const QDateTime utc(QDate(2026, 12, 14), QTime(8, 40, 1, 123), Qt::UTC);
    // The length is given because the bytes contain zeros: a constructor that looks for the end of
    // a C string would stop before the first byte. The four bytes read as X'006100FF' in SQL.
    const QByteArray withZeros("\0a\0\xff", 4);
    const qlonglong big = std::numeric_limits<qlonglong>::max();
    const qlonglong small = std::numeric_limits<qlonglong>::min();

    QTest::newRow("text") << "TEXT" << QVariant(QStringLiteral("héllo ✓")) << QVariant(QStringLiteral("héllo ✓"))
                          << QStringLiteral("'héllo ✓'");
    QTest::newRow("empty text is not NULL")
        << "varchar(100)" << QVariant(QStringLiteral("")) << QVariant(QStringLiteral("")) << "''";
    QTest::newRow("null text keeps its type")
        << "TEXT" << QVariant(QVariant::String) << QVariant(QVariant::String) << "NULL";
    // The bound type is Int but the null comes back as LongLong: for a NULL the declared type of
    // the column decides the type, and integer columns read as 64-bit.
    QTest::newRow("null integer keeps its type")
        << "integer" << QVariant(QVariant::Int) << QVariant(QVariant::LongLong) << "NULL";
    QTest::newRow("null blob keeps its type")
        << "BLOB" << QVariant(QVariant::ByteArray) << QVariant(QVariant::ByteArray) << "NULL";
    QTest::newRow("null date keeps its type")
        << "DATETIME" << QVariant(QVariant::DateTime) << QVariant(QVariant::DateTime) << "NULL";
    QTest::newRow("largest integer") << "INTEGER" << QVariant(big) << QVariant(big) << QString::number(big);
    QTest::newRow("smallest integer") << "INTEGER" << QVariant(small) << QVariant(small) << QString::number(small);
    QTest::newRow("int is read as a 64-bit integer") << "[integer]" << QVariant(42) << QVariant(qlonglong(42)) << "42";
    // 18446744073709551615 is above SQLite's largest integer, 9223372036854775807, so the value
    // travels as text. The column is TEXT because an INTEGER column would turn such digits into a
    // floating-point number and lose the last ones.
    QTest::newRow("unsigned beyond 64-bit signed keeps its digits")
        << "TEXT" << QVariant(std::numeric_limits<qulonglong>::max())
        << QVariant(QStringLiteral("18446744073709551615")) << "'18446744073709551615'";
    QTest::newRow("true is stored as 1") << "BOOLEAN" << QVariant(true) << QVariant(qlonglong(1)) << "1";
    QTest::newRow("false is stored as 0") << "BOOLEAN" << QVariant(false) << QVariant(qlonglong(0)) << "0";
    QTest::newRow("real") << "REAL" << QVariant(2.5) << QVariant(2.5) << "2.5";
    QTest::newRow("blob with zero bytes") << "BLOB" << QVariant(withZeros) << QVariant(withZeros) << "X'006100FF'";
    QTest::newRow("empty blob is not NULL") << "BLOB" << QVariant(QByteArray("")) << QVariant(QByteArray("")) << "X''";
    QTest::newRow("date and time in UTC")
        << "DATETIME" << QVariant(utc) << QVariant(utc) << "'2026-12-14T08:40:01.123Z'";
    // 08:40:01.123 in UTC is 09:40:01.123 at an offset of 3600 seconds. The offset is stored with
    // the text and has to come back, not just the moment it stands for.
    QTest::newRow("date and time with offset")
        << "DATETIME" << QVariant(utc.toOffsetFromUtc(3600)) << QVariant(utc.toOffsetFromUtc(3600))
        << "'2026-12-14T09:40:01.123+01:00'";
    // This is the form SQLite's CURRENT_TIMESTAMP writes: a blank between date and time, no zone
    // mark, meant as UTC. The row below stores a local time, also without a zone mark but with a
    // T, and that one has to be read as local.
    QTest::newRow("SQLite's own date text is read as a UTC date")
        << "DATETIME" << QVariant(QStringLiteral("2026-12-14 08:40:01"))
        << QVariant(QDateTime(QDate(2026, 12, 14), QTime(8, 40, 1), Qt::UTC)) << "'2026-12-14 08:40:01'";
    QTest::newRow("local date and time") << "DATETIME" << QVariant(utc.toLocalTime()) << QVariant(utc.toLocalTime())
                                         << QString("'%1'").arg(utc.toLocalTime().toString(Qt::ISODateWithMs));
    QTest::newRow("text in a date column that is no date stays text")
        << "DATETIME" << QVariant(QStringLiteral("soon")) << QVariant(QStringLiteral("soon")) << "'soon'";
    QTest::newRow("date only") << "DATE" << QVariant(QDate(2026, 2, 28)) << QVariant(QDate(2026, 2, 28))
                               << "'2026-02-28'";
    // The declared type of the column decides what is returned, while quote() shows that the value
    // is still stored as text and was not converted.
    QTest::newRow("text bound to a blob column reads as bytes")
        << "BLOB" << QVariant(QStringLiteral("abc")) << QVariant(QByteArray("abc")) << "'abc'";
}

void TestSqlCipherDriver::valueRoundTrip()
{
    QFETCH(QString, declaredType);
    QFETCH(QVariant, bound);
    QFETCH(QVariant, expected);
    QFETCH(QString, stored);

    QSqlDatabase db = openDb(newPath(QStringLiteral("values.dat")), QStringLiteral("key"));
    QVERIFY(db.isOpen());
    QSqlQuery query(db);
    QVERIFY(query.exec(QStringLiteral("DROP TABLE IF EXISTS v")));
    // The rows share one file but differ in the declared type, so the table is dropped and made
    // anew for each.
    QVERIFY(query.exec(QStringLiteral("CREATE TABLE v (id INTEGER PRIMARY KEY, value %1)").arg(declaredType)));
    QVERIFY(query.prepare(QStringLiteral("INSERT INTO v (value) VALUES (:value)")));
    query.bindValue(QStringLiteral(":value"), bound);
    QVERIFY2(query.exec(), qPrintable(query.lastError().text()));
    // The same value written as an SQL literal by the driver must store the same.
    QSqlField field(QStringLiteral("value"), bound.type());
    field.setValue(bound);
    const QString literal = db.driver()->formatValue(field);
    QVERIFY2(query.exec(QStringLiteral("INSERT INTO v (value) VALUES (%1)").arg(literal)), qPrintable(literal));

    // quote() shows how a value is stored: 1 for an integer, '1' for text, X'31' for a blob. A
    // value that reads back well but was stored as another kind is caught this way.
    QVERIFY(query.exec(QStringLiteral("SELECT value, quote(value) FROM v ORDER BY id")));
    // Row 1 was written through the placeholder and row 2 through the literal, in the order of
    // their ids. Both must pass the same checks, and the name tells which of them is missing.
    for (const char *row : { "bound", "literal" }) {
        QVERIFY2(query.next(), row);
        const QVariant value = query.value(0);
        QCOMPARE(value.isNull(), expected.isNull());
        QCOMPARE(value.userType(), expected.userType());
        QCOMPARE(value, expected);
        // Two QDateTime values are equal when they mean the same moment, so 09:40 at +01:00 equals
        // 08:40 in UTC. The kind of time and the offset therefore need checks of their own.
        if (expected.userType() == QMetaType::QDateTime) {
            QCOMPARE(value.toDateTime().timeSpec(), expected.toDateTime().timeSpec());
            QCOMPARE(value.toDateTime().offsetFromUtc(), expected.toDateTime().offsetFromUtc());
        }
        QCOMPARE(query.isNull(0), expected.isNull());
        QCOMPARE(query.value(1).toString(), stored);
    }
    query = QSqlQuery();
    closeAndRemove(db);
}

void TestSqlCipherDriver::dateText_data()
{
    QTest::addColumn<QDateTime>("date");

    const QDateTime utc(QDate(2026, 12, 14), QTime(8, 40, 1, 123), Qt::UTC);
    QTest::newRow("UTC") << utc;
    // The format asked for includes milliseconds even when they are zero, so the text ends in
    // .000Z.
    QTest::newRow("UTC midnight without milliseconds") << QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
    QTest::newRow("UTC before the year 1000") << QDateTime(QDate(999, 3, 7), QTime(23, 59, 59, 999), Qt::UTC);
    QTest::newRow("UTC in the year 9999") << QDateTime(QDate(9999, 12, 31), QTime(1, 2, 3, 4), Qt::UTC);
    // A year of more than four digits, and the one before year 1 below, fall outside what ISO text
    // can hold. The test takes its expected text from Qt, so the driver has to do whatever Qt does
    // with them.
    QTest::newRow("UTC beyond the year 9999") << QDateTime(QDate(10000, 1, 1), QTime(0, 0), Qt::UTC);
    QTest::newRow("UTC before the year 1") << QDateTime(QDate(-5, 1, 1), QTime(0, 0), Qt::UTC);
    // 5 * 3600 + 45 * 60 is 20700 seconds, so 08:40:01.123 in UTC becomes 14:25:01.123+05:45. The
    // row below is 12600 seconds to the west and gives 05:10:01.123-03:30: the minutes count in
    // the direction of the sign.
    QTest::newRow("offset east") << utc.toOffsetFromUtc(5 * 3600 + 45 * 60);
    QTest::newRow("offset west with minutes") << utc.toOffsetFromUtc(-(3 * 3600 + 30 * 60));
    QTest::newRow("offset of 14 hours") << utc.toOffsetFromUtc(14 * 3600);
    // 3661 seconds are one hour, one minute and one second, while the offset in the text has hours
    // and minutes only. The clock time still moves by the full offset, to 09:41:02.123.
    QTest::newRow("offset with seconds") << utc.toOffsetFromUtc(3600 + 61);
    // Nine hours back from 08:40 is 23:40 on the day before, so the date in the text has to change
    // along with the time.
    QTest::newRow("offset across midnight") << utc.toOffsetFromUtc(-9 * 3600);
    QTest::newRow("local time") << utc.toLocalTime();
    QTest::newRow("time zone") << utc.toTimeZone(QTimeZone("Asia/Kolkata"));
}

// A bound date is stored as Qt's ISO text with milliseconds, whatever its kind.
void TestSqlCipherDriver::dateText()
{
    QFETCH(QDateTime, date);

    QSqlDatabase db = openDb(newPath(QStringLiteral("dates.dat")), QStringLiteral("key"));
    QVERIFY(db.isOpen());
    QSqlQuery query(db);
    // A bare placeholder belongs to no column and so has no declared type. Nothing turns the text
    // back into a date, and the query returns exactly what was bound.
    QVERIFY(query.prepare(QStringLiteral("SELECT :date")));
    query.bindValue(QStringLiteral(":date"), date);
    QVERIFY2(query.exec(), qPrintable(query.lastError().text()));
    QVERIFY(query.next());
    QCOMPARE(query.value(0).toString(), date.toString(Qt::ISODateWithMs));
    QSqlField field(QStringLiteral("date"), QVariant::DateTime);
    field.setValue(date);
    // The literal path has to write the same text as the bound path, or a date compared as text in
    // SQL would differ by the way it was written.
    QCOMPARE(db.driver()->formatValue(field), QStringLiteral("'%1'").arg(date.toString(Qt::ISODateWithMs)));
    query = QSqlQuery();
    closeAndRemove(db);
}

void TestSqlCipherDriver::placeholders_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QStringList>("names"); // empty name: bound by position
    QTest::addColumn<QVariantList>("values");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("expected");

    const QVariantList ab { QStringLiteral("A"), QStringLiteral("B") };
    QTest::newRow("named, bound out of order")
        << "SELECT :first || '/' || :second" << QStringList { ":second", ":first" } << QVariantList { "B", "A" } << true
        << "A/B";
    QTest::newRow("positional") << "SELECT ? || '/' || ?" << QStringList { "", "" } << ab << true << "A/B";
    // Two values fill three places. A driver that counted places instead of names would find one
    // value missing.
    QTest::newRow("a name used twice gets the value twice")
        << "SELECT :a || '/' || :b || '/' || :a" << QStringList { ":a", ":b" } << ab << true << "A/B/A";
    QTest::newRow("named placeholders bound by position")
        << "SELECT :x || '/' || :y" << QStringList { "", "" } << ab << true << "A/B";
    QTest::newRow("a colon inside a literal is no placeholder")
        << "SELECT ':a' || :a" << QStringList { ":a" } << QVariantList { "A" } << true << ":aA";
    // The C++ literals double the backslash: the value is 50\% and the pattern becomes %50\%%.
    // With the backslash as escape character the first percent sign after 50 stands for itself, so
    // the text containing "50%" matches and the result is 1.
    QTest::newRow("LIKE pattern around a named value")
        << "SELECT 'xx50%yy' LIKE '%'||:t||'%' ESCAPE '\\'" << QStringList { ":t" } << QVariantList { "50\\%" } << true
        << "1";
    QTest::newRow("too few positional values is an error")
        << "SELECT ? || ?" << QStringList { "" } << QVariantList { "A" } << false << "";
    // The outer list is the list of values and the inner one is a single value of it. There is one
    // placeholder and one value, so the count is right and only the type can be the reason for the
    // failure.
    QTest::newRow("a value of a type that has no SQL form is an error")
        << "SELECT ?" << QStringList { "" } << QVariantList { QVariant(QVariantList { 1, 2 }) } << false << "";
}

void TestSqlCipherDriver::placeholders()
{
    QFETCH(QString, sql);
    QFETCH(QStringList, names);
    QFETCH(QVariantList, values);
    QFETCH(bool, ok);
    QFETCH(QString, expected);

    QSqlDatabase db = openDb(newPath(QStringLiteral("placeholders.dat")), QString());
    QSqlQuery query(db);
    QVERIFY2(query.prepare(sql), qPrintable(query.lastError().text()));
    // An empty name takes the next free position and another name binds by name. Preparing
    // succeeds for each row, the wrong ones included; their errors belong to exec().
    for (int i = 0; i < values.size(); ++i) {
        if (names.at(i).isEmpty())
            query.addBindValue(values.at(i));
        else
            query.bindValue(names.at(i), values.at(i));
    }
    QCOMPARE(query.exec(), ok);
    if (ok) {
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toString(), expected);
    } else {
        QCOMPARE(query.lastError().type(), QSqlError::StatementError);
        QVERIFY(!query.lastError().driverText().isEmpty());
    }
    query = QSqlQuery();
    closeAndRemove(db);
}

void TestSqlCipherDriver::batch_data()
{
    QTest::addColumn<QVariantList>("ids");
    QTest::addColumn<QVariantList>("names");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("rowsAfter");

    QTest::newRow("three rows, one name NULL")
        << QVariantList { 1, 2, 3 } << QVariantList { "one", QVariant(QVariant::String), "three" } << true << 3;
    QTest::newRow("no rows") << QVariantList {} << QVariantList {} << true << 0;
    // Three ids and two names cannot be paired up. This has to be noticed before the first row is
    // run, so the table stays empty.
    QTest::newRow("lists of different lengths run nothing")
        << QVariantList { 1, 2, 3 } << QVariantList { "one", "two" } << false << 0;
    // The third row repeats the key 2 and fails. The rows 1 and 2 stay in the table, since the
    // batch opens no transaction around itself that would take them back, and row 4 is not tried:
    // two rows remain.
    QTest::newRow("a failing row stops the batch")
        << QVariantList { 1, 2, 2, 4 } << QVariantList { "a", "b", "c", "d" } << false << 2;
}

void TestSqlCipherDriver::batch()
{
    QFETCH(QVariantList, ids);
    QFETCH(QVariantList, names);
    QFETCH(bool, ok);
    QFETCH(int, rowsAfter);

    QSqlDatabase db = openDb(newPath(QStringLiteral("batch.dat")), QStringLiteral("key"));
    QSqlQuery query(db);
    QVERIFY(query.exec(QStringLiteral("DROP TABLE IF EXISTS b")));
    QVERIFY(query.exec(QStringLiteral("CREATE TABLE b (id INTEGER PRIMARY KEY, name TEXT)")));
    // Named placeholders filled by position, as the re-keying copy does.
    QVERIFY(query.prepare(QStringLiteral("INSERT INTO b VALUES(:id,:name)")));
    // Each list is one column, not one row: the first row of the batch takes ids.at(0) and
    // names.at(0).
    query.addBindValue(ids);
    query.addBindValue(names);
    QCOMPARE(query.execBatch(), ok);
    if (!ok)
        QVERIFY(query.lastError().isValid());
    else
        QCOMPARE(query.numRowsAffected(), rowsAfter);
    QCOMPARE(selectOne(db, QStringLiteral("SELECT count(*) FROM b")).toInt(), rowsAfter);
    if (ok && rowsAfter == 3) {
        QVERIFY(query.exec(QStringLiteral("SELECT id, name FROM b ORDER BY id")));
        for (int i = 0; i < 3; ++i) {
            QVERIFY(query.next());
            QCOMPARE(query.value(0), QVariant(ids.at(i).toLongLong()));
            QCOMPARE(query.value(1).isNull(), names.at(i).isNull());
            QCOMPARE(query.value(1).toString(), names.at(i).toString());
        }
    }
    query = QSqlQuery();
    closeAndRemove(db);
}

void TestSqlCipherDriver::lastInsertIdAndAffectedRows()
{
    QSqlDatabase db = openDb(newPath(QStringLiteral("ids.dat")), QString());
    QSqlQuery query(db);
    QVERIFY(query.exec(QStringLiteral("CREATE TABLE a (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT UNIQUE)")));
    QVERIFY(query.exec(QStringLiteral("CREATE TABLE c (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL)")));

    QVERIFY(query.prepare(QStringLiteral("INSERT INTO a (name) VALUES (:name)")));
    query.bindValue(QStringLiteral(":name"), QStringLiteral("x"));
    QVERIFY(query.exec());
    QCOMPARE(query.lastInsertId(), QVariant(qlonglong(1)));
    QCOMPARE(query.numRowsAffected(), 1);

    // The same rowid in another table is still reported.
    QVERIFY(query.exec(QStringLiteral("INSERT INTO c (name) VALUES ('x')")));
    QCOMPARE(query.lastInsertId(), QVariant(qlonglong(1)));

    // Nothing inserted, nothing reported: a failed insert leaves id 0 to the caller.
    QVERIFY(query.exec(QStringLiteral("INSERT OR IGNORE INTO a (name) VALUES ('x')")));
    QVERIFY(!query.lastInsertId().isValid());
    QCOMPARE(query.numRowsAffected(), 0);
    QVERIFY(!query.exec(QStringLiteral("INSERT INTO c (name) VALUES (NULL)")));
    QCOMPARE(query.lastInsertId().toInt(), 0);

    // The expected id is read from the table and not written here, as AUTOINCREMENT promises
    // rising numbers but not numbers without gaps.
    QVERIFY(query.exec(QStringLiteral("INSERT INTO a (name) VALUES ('y')")));
    QCOMPARE(query.lastInsertId(), selectOne(db, QStringLiteral("SELECT id FROM a WHERE name = 'y'")));
    QVERIFY(query.exec(QStringLiteral("UPDATE a SET name = name || '!'")));
    QCOMPARE(query.numRowsAffected(), 2);
    QVERIFY(!query.lastInsertId().isValid());
    // SQLite's count of changed rows is set by INSERT, UPDATE and DELETE alone, so after CREATE
    // TABLE it still holds the 2 of the UPDATE. The driver has to report 0 here.
    QVERIFY(query.exec(QStringLiteral("CREATE TABLE d (x)")));
    QCOMPARE(query.numRowsAffected(), 0);
    QVERIFY(query.exec(QStringLiteral("DELETE FROM a WHERE id = 1")));
    QCOMPARE(query.numRowsAffected(), 1);
    query = QSqlQuery();
    closeAndRemove(db);
}

void TestSqlCipherDriver::transactions()
{
    QSqlDatabase db = openDb(newPath(QStringLiteral("tx.dat")), QStringLiteral("key"));
    QVERIFY(QSqlQuery(db).exec(QStringLiteral("CREATE TABLE t (v INTEGER)")));

    QVERIFY(db.transaction());
    QVERIFY(QSqlQuery(db).exec(QStringLiteral("INSERT INTO t VALUES (1)")));
    // The connection sees its own row before the commit, which shows that the insert took place
    // and that the 0 below is the work of the rollback.
    QCOMPARE(selectOne(db, QStringLiteral("SELECT count(*) FROM t")).toInt(), 1);
    QVERIFY(db.rollback());
    QCOMPARE(selectOne(db, QStringLiteral("SELECT count(*) FROM t")).toInt(), 0);

    QVERIFY(db.transaction());
    QVERIFY(QSqlQuery(db).exec(QStringLiteral("INSERT INTO t VALUES (2)")));
    QVERIFY(db.commit());
    // The sum tells which row survived: 2 stands for the second one alone, 3 would mean that the
    // row rolled back was still there.
    QCOMPARE(selectOne(db, QStringLiteral("SELECT sum(v) FROM t")).toInt(), 2);

    // Committing with no transaction open is a reported failure.
    QVERIFY(!db.commit());
    QCOMPARE(db.lastError().type(), QSqlError::TransactionError);
    QVERIFY(db.lastError().databaseText().contains(QLatin1String("no transaction")));
    closeAndRemove(db);
}

void TestSqlCipherDriver::tablesAndRecords()
{
    QSqlDatabase db = openDb(newPath(QStringLiteral("tables.dat")), QStringLiteral("key"));
    QSqlQuery query(db);
    // Names and one type are written in brackets, a quoting SQLite accepts. The lists and records
    // below must give the names without them and still know the text type.
    QVERIFY(query.exec(QStringLiteral("CREATE TABLE [profile] ([id] INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, "
                                      "[email] [VARCHAR(100)] NOT NULL, is_active BOOLEAN DEFAULT 1, "
                                      "sent DATETIME, photo BLOB)")));
    QVERIFY(query.exec(QStringLiteral("CREATE TABLE email (id integer PRIMARY KEY, profile_id integer)")));
    QVERIFY(query.exec(QStringLiteral("CREATE VIEW active AS SELECT id FROM profile WHERE is_active = 1")));
    QVERIFY(query.exec(QStringLiteral("INSERT INTO profile (email) VALUES ('a@b.c')")));

    QCOMPARE(db.tables(), (QStringList { "profile", "email" }));
    QCOMPARE(db.tables(QSql::Views), QStringList { "active" });
    const QStringList system = db.tables(QSql::SystemTables);
    // sqlite_sequence exists because a table uses AUTOINCREMENT. sqlite_master does not list
    // itself, so the driver has to add its name.
    QVERIFY(system.contains(QLatin1String("sqlite_sequence")));
    QVERIFY(system.contains(QLatin1String("sqlite_master")));
    QVERIFY(!system.contains(QLatin1String("profile")));

    const QSqlRecord table = db.record(QStringLiteral("profile"));
    QCOMPARE(table.count(), 5);
    const QStringList names { "id", "email", "is_active", "sent", "photo" };
    // BOOLEAN comes out as a 64-bit integer, in line with valueRoundTrip(), where true is read as
    // 1.
    const QList<QVariant::Type> types { QVariant::LongLong, QVariant::String, QVariant::LongLong, QVariant::DateTime,
        QVariant::ByteArray };
    for (int i = 0; i < names.size(); ++i) {
        QCOMPARE(table.fieldName(i), names.at(i));
        QCOMPARE(table.field(i).type(), types.at(i));
    }
    QCOMPARE(table.field(QStringLiteral("email")).requiredStatus(), QSqlField::Required);
    QCOMPARE(table.field(QStringLiteral("sent")).requiredStatus(), QSqlField::Optional);
    QCOMPARE(table.field(QStringLiteral("is_active")).defaultValue().toString(), QStringLiteral("1"));
    QVERIFY(table.field(QStringLiteral("id")).isAutoValue());
    QCOMPARE(db.record(QStringLiteral("\"profile\"")).count(), 5);
    QVERIFY(db.record(QStringLiteral("missing")).isEmpty());
    QCOMPARE(db.primaryIndex(QStringLiteral("profile")).fieldName(0), QStringLiteral("id"));

    // The aggregate makes one row of the result even without GROUP BY. The column names come from
    // the AS alias or from the column itself; the table name is the real one, profile, and not the
    // short form p.
    QVERIFY(query.exec(QStringLiteral("SELECT p.id AS profile_id, p.email, count(*) AS n, 'x' FROM profile p")));
    QVERIFY(query.next());
    const QSqlRecord aliased = query.record();
    QCOMPARE(aliased.fieldName(0), QStringLiteral("profile_id"));
    QCOMPARE(aliased.fieldName(1), QStringLiteral("email"));
    QCOMPARE(aliased.fieldName(2), QStringLiteral("n"));
    QCOMPARE(aliased.field(0).tableName(), QStringLiteral("profile"));
    QCOMPARE(aliased.value(QStringLiteral("email")).toString(), QStringLiteral("a@b.c"));
    QCOMPARE(query.value(QStringLiteral("n")).toInt(), 1);
    QVERIFY(query.exec(QStringLiteral("PRAGMA user_version")));
    QVERIFY(query.next());
    QCOMPARE(query.record().fieldName(0), QStringLiteral("user_version"));
    query = QSqlQuery();
    closeAndRemove(db);
}

void TestSqlCipherDriver::scrolling_data()
{
    QTest::addColumn<bool>("forwardOnly");
    QTest::newRow("scrollable") << false;
    QTest::newRow("forward only") << true;
}

void TestSqlCipherDriver::scrolling()
{
    QFETCH(bool, forwardOnly);
    QSqlDatabase db = openDb(newPath(QStringLiteral("scroll.dat")), QString());
    QSqlQuery setup(db);
    QVERIFY(setup.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS s (v INTEGER)")));
    QVERIFY(setup.exec(QStringLiteral("DELETE FROM s")));
    QVERIFY(setup.exec(QStringLiteral("INSERT INTO s VALUES (0), (1), (2), (3), (4)")));

    QSqlQuery query(db);
    query.setForwardOnly(forwardOnly);
    QVERIFY(query.exec(QStringLiteral("SELECT v FROM s ORDER BY v")));
    // SQLite finds rows one step at a time and does not know their number in advance. -1 is Qt's
    // answer for a size that is not known.
    QCOMPARE(query.size(), -1);
    QVERIFY(query.next());
    QCOMPARE(query.value(0).toInt(), 0);
    // Jumping ahead works in both modes, since the rows in between only have to be stepped over.
    // Going back, as in the first branch, needs the rows to be kept.
    QVERIFY(query.seek(2));
    QCOMPARE(query.value(0).toInt(), 2);
    if (!forwardOnly) {
        QVERIFY(query.previous());
        QCOMPARE(query.value(0).toInt(), 1);
        QVERIFY(query.last());
        QCOMPARE(query.at(), 4);
        QVERIFY(query.first());
        QCOMPARE(query.value(0).toInt(), 0);
        // There are five rows, 0 to 4. A seek beyond them fails and runs the statement to its end,
        // yet row 3 must still be there to go back to.
        QVERIFY(!query.seek(7));
        QVERIFY(query.seek(3));
        QCOMPARE(query.value(0).toInt(), 3);
    } else {
        QVERIFY(query.last());
        QCOMPARE(query.at(), 4);
        QCOMPARE(query.value(0).toInt(), 4);
    }
    QVERIFY(query.last());
    QVERIFY(!query.next());

    // An empty result and a result that is not read to its end.
    QVERIFY(query.exec(QStringLiteral("SELECT v FROM s WHERE v > 10")));
    QVERIFY(query.isSelect());
    QVERIFY(!query.next());
    QVERIFY(!query.last());
    QVERIFY(query.exec(QStringLiteral("SELECT v FROM s")));
    QVERIFY(query.next());
    query.finish();
    // A finished read holds no lock: the write in the same file goes through at once.
    QSqlDatabase other = openDb(newPath(QStringLiteral("scroll.dat")), QString(), "QSQLITE_BUSY_TIMEOUT=0");
    // With a time-out of 0 the delete would fail at once with SQLITE_BUSY if the read just
    // finished still held its lock. The query object is still alive here, so it is finish() that
    // has to let go.
    QVERIFY(QSqlQuery(other).exec(QStringLiteral("DELETE FROM s")));
    query = QSqlQuery();
    setup = QSqlQuery();
    closeAndRemove(other);
    closeAndRemove(db);
}

void TestSqlCipherDriver::statementErrors_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("driverText");
    QTest::addColumn<QString>("databaseText");
    QTest::addColumn<QString>("code");

    QTest::newRow("syntax error") << "SELEC 1"
                                  << "prepare"
                                  << "syntax error"
                                  << "1";
    QTest::newRow("unknown table") << "SELECT * FROM nowhere"
                                   << "prepare"
                                   << "no such table: nowhere"
                                   << "1";
    // 1299 is SQLite's extended code for this case: 19 for a constraint plus 5 * 256 for NOT NULL.
    // The plain 19 would not say which kind of constraint it was.
    QTest::newRow("NOT NULL violated") << "INSERT INTO e (v) VALUES (NULL)"
                                       << "execute"
                                       << "NOT NULL constraint failed: e.v"
                                       << "1299";
    // The driver itself turns down this row and the next one, not the database, so the database's
    // text and code are empty. The text is checked with contains(), which an empty text passes,
    // while the code is compared exactly.
    QTest::newRow("two statements at once") << "INSERT INTO e VALUES (1); INSERT INTO e VALUES (2)"
                                            << "multiple statements"
                                            << ""
                                            << "";
    QTest::newRow("a placeholder with nothing bound") << "INSERT INTO e VALUES (?)"
                                                      << "count mismatch"
                                                      << ""
                                                      << "";
}

void TestSqlCipherDriver::statementErrors()
{
    QFETCH(QString, sql);
    QFETCH(QString, driverText);
    QFETCH(QString, databaseText);
    QFETCH(QString, code);

    QSqlDatabase db = openDb(newPath(QStringLiteral("errors.dat")), QStringLiteral("key"));
    QSqlQuery query(db);
    QVERIFY(query.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS e (v INTEGER NOT NULL)")));
    QVERIFY(query.exec(QStringLiteral("DELETE FROM e")));
    // Prepared or run at once: the same report.
    for (bool prepared : { false, true }) {
        // The store executes even when preparing failed and reports the execution's error.
        const bool ok = prepared ? (query.prepare(sql), query.exec()) : query.exec(sql);
        QVERIFY(!ok);
        const QSqlError error = query.lastError();
        QVERIFY(error.isValid());
        QCOMPARE(error.type(), QSqlError::StatementError);
        QVERIFY2(error.driverText().contains(driverText), qPrintable(error.driverText()));
        QVERIFY2(error.databaseText().contains(databaseText), qPrintable(error.databaseText()));
        QCOMPARE(error.nativeErrorCode(), code);
    }
    // Also shows that the first of the two statements sent at once was not run before the second
    // was noticed.
    QCOMPARE(selectOne(db, QStringLiteral("SELECT count(*) FROM e")).toInt(), 0);
    query = QSqlQuery();
    closeAndRemove(db);
}

void TestSqlCipherDriver::busyTimeout_data()
{
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<int>("releaseAfterMs"); // -1: held until the writer gave up
    QTest::addColumn<bool>("writeSucceeds");

    QTest::newRow("a short time-out gives up with SQLITE_BUSY") << 100 << -1 << false;
    QTest::newRow("a long time-out waits for the lock") << 20000 << 200 << true;
}

void TestSqlCipherDriver::busyTimeout()
{
    QFETCH(int, timeoutMs);
    QFETCH(int, releaseAfterMs);
    QFETCH(bool, writeSucceeds);

    const QString path = newPath(QUuid::createUuid().toString(QUuid::WithoutBraces) + QLatin1String(".dat"));
    QSqlDatabase holder = openDb(path, QStringLiteral("key"));
    QVERIFY(QSqlQuery(holder).exec(QStringLiteral("CREATE TABLE t (v INTEGER)")));
    // A pending write: others may still read (the key check at open does), not write.
    QVERIFY(QSqlQuery(holder).exec(QStringLiteral("BEGIN IMMEDIATE")));
    QVERIFY(QSqlQuery(holder).exec(QStringLiteral("INSERT INTO t VALUES (1)")));

    // These are written by the second thread while this one may be reading them. errorCode and
    // waitedMs need no such care, as they are read only after join().
    std::atomic<bool> opened { false }, ready { false }, written { false };
    QString errorCode;
    qint64 waitedMs = 0;
    std::thread second([&] {
        // Opened inside the thread because Qt allows a connection to be used only by the thread
        // that created it.
        QSqlDatabase db = openDb(path, QStringLiteral("key"), QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(timeoutMs));
        opened = db.isOpen();
        ready = true;
        if (opened) {
            QSqlQuery query(db);
            QElapsedTimer timer;
            timer.start();
            written = query.exec(QStringLiteral("INSERT INTO t VALUES (2)"));
            waitedMs = timer.elapsed();
            errorCode = query.lastError().nativeErrorCode();
        }
        closeAndRemove(db);
    });
    if (releaseAfterMs >= 0) {
        // Opening derives the key, which takes a while on a busy machine: start the clock after it.
        for (int i = 0; i < 6000 && !ready; ++i)
            QTest::qWait(10);
        QTest::qWait(releaseAfterMs);
        QVERIFY(QSqlQuery(holder).exec(QStringLiteral("COMMIT")));
    }
    // When the lock is not released early, the writer gives up by itself after its time-out, so
    // the join comes to an end while the holder still has its transaction open. Its commit follows
    // below.
    second.join();
    if (releaseAfterMs < 0)
        QVERIFY(QSqlQuery(holder).exec(QStringLiteral("COMMIT")));
    QVERIFY(opened);
    QCOMPARE(bool(written), writeSucceeds);
    if (writeSucceeds) {
        // Half the time is enough because the writer's clock starts a little after ready is set:
        // for a release after 200 ms it has to have waited 100 ms. That tells real waiting from an
        // immediate answer without depending on exact timing.
        QVERIFY2(waitedMs >= releaseAfterMs / 2, qPrintable(QString::number(waitedMs)));
        QCOMPARE(selectOne(holder, QStringLiteral("SELECT count(*) FROM t")).toInt(), 2);
    } else {
        // 5 is SQLITE_BUSY. Only the holder's row is in the table afterwards.
        QCOMPARE(errorCode, QStringLiteral("5"));
        QVERIFY2(waitedMs >= timeoutMs / 2, qPrintable(QString::number(waitedMs)));
        QCOMPARE(selectOne(holder, QStringLiteral("SELECT count(*) FROM t")).toInt(), 1);
    }
    closeAndRemove(holder);
}

// One connection per thread, all writing the same encrypted file at once.
void TestSqlCipherDriver::threadsWriteTheSameFile()
{
    const QString path = newPath(QStringLiteral("threads.dat"));
    QSqlDatabase db = openDb(path, QStringLiteral("key"));
    QVERIFY(QSqlQuery(db).exec(QStringLiteral("CREATE TABLE t (thread INTEGER, n INTEGER)")));

    const int threads = 3, rows = 40;
    std::atomic<int> failures { 0 };
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // The thread's number is copied, since the loop goes on to change it; the path and the
        // failure counter are shared by reference and outlive the threads, which are joined below.
        workers.emplace_back([&, t] {
            QSqlDatabase own = openDb(path, QStringLiteral("key"), QStringLiteral("QSQLITE_BUSY_TIMEOUT=60000"));
            if (!own.isOpen()) {
                ++failures;
                return;
            }
            {
                // Lives in a block of its own so that the statement is gone before
                // closeAndRemove() takes the connection away.
                QSqlQuery query(own);
                query.prepare(QStringLiteral("INSERT INTO t VALUES (:thread, :n)"));
                for (int n = 0; n < rows; ++n) {
                    query.bindValue(QStringLiteral(":thread"), t);
                    query.bindValue(QStringLiteral(":n"), n);
                    // Failures are only counted here and checked after the join: the macros of
                    // QtTest leave just the function they stand in, here the lambda, and would not
                    // stop the test.
                    if (!query.exec())
                        ++failures;
                }
            }
            closeAndRemove(own);
        });
    }
    for (std::thread &worker : workers)
        worker.join();
    QCOMPARE(failures.load(), 0);
    // thread * 1000 + n differs for each pair because n stays below 1000: thread 2 with n 39 gives
    // 2039. 3 * 40 = 120 different numbers mean that no row of a thread was lost.
    QCOMPARE(selectOne(db, QStringLiteral("SELECT count(DISTINCT thread * 1000 + n) FROM t")).toInt(), threads * rows);
    closeAndRemove(db);
}

// A connection is used by one thread at a time: a call on it (a step, a
// column read) takes no mutex of the connection's, nor, for the memory it
// allocates, SQLite's process-wide one of its memory statistics. The
// statistics are off from the library's start on, whatever call of the
// process came first.
void TestSqlCipherDriver::callsOnAConnectionTakeNoLock()
{
    QSqlDatabase db = openDb(newPath(QStringLiteral("nolock.dat")), QStringLiteral("key"));
    QVERIFY(db.isOpen());
    QVERIFY(QSqlQuery(db).exec(QStringLiteral("CREATE TABLE t (n INTEGER, text TEXT)")));
    // Writes 500 rows of 400 random hex digits each, since 200 bytes give two digits apiece. The
    // query after it has to read and compare them, which makes the library allocate a good deal of
    // memory before the statistics are looked at.
    QVERIFY(QSqlQuery(db).exec(QStringLiteral("WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c "
                                              "WHERE n < 500) INSERT INTO t SELECT n, hex(randomblob(200)) FROM c")));
    QCOMPARE(selectOne(db, QStringLiteral("SELECT count(DISTINCT text) FROM t")).toInt(), 500);
    sqlite3 *connection = SqlCipherDriver::connectionOf(db);
    QVERIFY(connection);
    // SQLite gives back no mutex for a connection that was opened to work without one.
    QVERIFY(!sqlite3_db_mutex(connection));
    // With its statistics on, SQLite would count the memory of this open connection here. 0 shows
    // that they are off, and with them the lock that protects their counters.
    QCOMPARE(sqlite3_memory_used(), sqlite3_int64(0));
    closeAndRemove(db);
}

void TestSqlCipherDriver::closeWithLiveQuery()
{
    const QString path = newPath(QStringLiteral("close.dat"));
    QSqlDatabase db = openDb(path, QStringLiteral("key"));
    QSqlQuery query(db);
    QVERIFY(query.exec(QStringLiteral("CREATE TABLE t (v INTEGER)")));
    QVERIFY(query.exec(QStringLiteral("INSERT INTO t VALUES (1), (2)")));
    QVERIFY(query.exec(QStringLiteral("SELECT v FROM t")));
    QVERIFY(query.next());
    // Closed while the query stands on its first row with another one to come. The driver has to
    // finish the statement and mark the query inactive, so that the calls below fail instead of
    // using a statement that is gone.
    db.close();
    QVERIFY(!query.isActive());
    QVERIFY(!query.next());
    QVERIFY(!query.exec(QStringLiteral("SELECT v FROM t")));
    // The same connection object opens again and has to serve new queries as usual.
    QVERIFY(db.open());
    QSqlQuery again(db);
    QVERIFY(again.exec(QStringLiteral("SELECT count(*) FROM t")));
    QVERIFY(again.next());
    QCOMPARE(again.value(0).toInt(), 2);
    query = QSqlQuery();
    // A query may even outlive the driver of its connection.
    QVERIFY(again.exec(QStringLiteral("SELECT v FROM t")));
    closeAndRemove(db);
    // The query was active when its connection and driver went. Moving on has to report the end
    // and must not reach for the driver, and so must the assignment that clears the query.
    QVERIFY(!again.next());
    again = QSqlQuery();
}

void TestSqlCipherDriver::aStoppedConnectionRunsNoStatementToItsEnd_data()
{
    QTest::addColumn<QString>("sql");
    // Its pages are in memory after the first run, so a stop that took effect only when the file
    // is read would miss it. The second statement makes up its rows itself and has no pages to
    // read.
    QTest::newRow("a statement over pages the connection holds already") << QStringLiteral("SELECT sum(v) FROM t");
    QTest::newRow("a statement that reads no page")
        << QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000000) "
                          "SELECT count(*) FROM n");
}

// A statement begun after the connection was asked to stop reading fails
// within its first steps, on that connection only, until it opens again.
void TestSqlCipherDriver::aStoppedConnectionRunsNoStatementToItsEnd()
{
    QFETCH(QString, sql);
    const QString path = newPath(QStringLiteral("stopped.dat"));
    QFile::remove(path);
    QSqlDatabase db = openDb(path, QStringLiteral("key"));
    QSqlQuery query(db);
    // As the store runs: a reading that finds the log as it was keeps the
    // pages its connection holds.
    QVERIFY(query.exec(QStringLiteral("PRAGMA journal_mode = WAL")));
    QVERIFY(query.exec(QStringLiteral("CREATE TABLE t (v INTEGER)")));
    QVERIFY(query.exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
                                      "INSERT INTO t SELECT i FROM n")));
    // Run once unhindered for the expected value: the sum of 1 to 5000 is 12502500, and the second
    // statement counts to 1000000.
    QVERIFY(query.exec(sql) && query.next());
    const QVariant whole = query.value(0);
    query.finish();
    QSqlDatabase other = openDb(path, QStringLiteral("key"));

    // No statement is running at this moment, and SQLite's own interrupt reaches only statements
    // under way. The request therefore has to be remembered for the statement begun next.
    SqlCipherDriver::stopReading(db);
    QVERIFY(!query.exec(sql));
    QCOMPARE(query.lastError().nativeErrorCode(), QStringLiteral("9")); // SQLITE_INTERRUPT
    QSqlQuery elsewhere(other);
    QVERIFY2(elsewhere.exec(sql) && elsewhere.next(), qPrintable(elsewhere.lastError().text()));
    QCOMPARE(elsewhere.value(0), whole);
    elsewhere.finish();

    // Only opening again ends the stop. After it the same SQL has to give the full result once
    // more.
    db.close();
    QVERIFY(db.open());
    QCOMPARE(selectOne(db, sql), whole);
    closeAndRemove(other);
    closeAndRemove(db);
}

// A statement's text run again after its first query has gone: what
// happened in between shows in the second run as in a new statement.
void TestSqlCipherDriver::statementRunAgain_data()
{
    QTest::addColumn<QString>("between");
    QTest::addColumn<bool>("secondRuns");
    QTest::addColumn<QStringList>("columns");
    QTest::addColumn<QVariantList>("firstRow");

    QTest::newRow("nothing: the same answer")
        << QString() << true << QStringList { "a", "b" } << QVariantList { qlonglong(1), QStringLiteral("x") };
    QTest::newRow("a column added: the star shows it")
        << QStringLiteral("ALTER TABLE t ADD COLUMN c INTEGER DEFAULT 7") << true << QStringList { "a", "b", "c" }
        << QVariantList { qlonglong(1), QStringLiteral("x"), qlonglong(7) };
    // The SQL text and the column names stay the same while the types change. Values read by the
    // types noted at the first run would come out as the integer 1 and as plain text.
    QTest::newRow("the table made anew with other types: values follow the new ones")
        << QStringLiteral("DROP TABLE t; CREATE TABLE t (a TEXT, b DATETIME); "
                          "INSERT INTO t VALUES ('1', '2024-05-06T07:08:09.000Z')")
        << true << QStringList { "a", "b" }
        << QVariantList { QStringLiteral("1"), QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC) };
    // SQLite refuses to drop a table that an unfinished SELECT is still reading. The drop
    // therefore also shows that the queries which ended before it left no statement half-way.
    QTest::newRow("the table dropped: the drop is not held up, the run fails")
        << QStringLiteral("DROP TABLE t") << false << QStringList() << QVariantList();
}

void TestSqlCipherDriver::statementRunAgain()
{
    QFETCH(QString, between);
    QFETCH(bool, secondRuns);
    QFETCH(QStringList, columns);
    QFETCH(QVariantList, firstRow);

    const QString path = newPath(QUuid::createUuid().toString(QUuid::WithoutBraces) + QLatin1String(".dat"));
    QSqlDatabase db = openDb(path, QStringLiteral("key"));
    QVERIFY(QSqlQuery(db).exec(QStringLiteral("CREATE TABLE t (a INTEGER, b TEXT)")));
    QVERIFY(QSqlQuery(db).exec(QStringLiteral("INSERT INTO t VALUES (1, 'x'), (2, 'y')")));
    const QString select = QStringLiteral("SELECT * FROM t ORDER BY a");
    {
        // Left after its first row: the next query of the text must start afresh.
        QSqlQuery first(db);
        QVERIFY(first.exec(select));
        QVERIFY(first.next());
        // The same text twice at once: each query has a statement of its own.
        QSqlQuery twin(db);
        twin.setForwardOnly(true);
        QVERIFY(twin.exec(select));
        QVERIFY(twin.next() && twin.next());
        QCOMPARE(twin.value(0).toInt(), 2);
        // The twin is already on its second row while this query was left on its first. That it
        // arrives at 2 here shows that neither moves the other.
        QVERIFY(first.next());
        QCOMPARE(first.value(0).toInt(), 2);
    }
    // The driver refuses several statements in one call, so they are run one by one. An empty text
    // gives no parts and the loop does nothing.
    for (const QString &statement : between.split(QLatin1String("; "), Qt::SkipEmptyParts))
        QVERIFY2(QSqlQuery(db).exec(statement), qPrintable(statement));

    QSqlQuery again(db);
    QCOMPARE(again.exec(select), secondRuns);
    if (secondRuns) {
        QVERIFY(again.next());
        QStringList names;
        QVariantList values;
        for (int i = 0; i < again.record().count(); ++i) {
            names << again.record().fieldName(i);
            values << again.value(i);
        }
        QCOMPARE(names, columns);
        QCOMPARE(values, firstRow);
        // QVariant may convert when it compares, so the integer 1 could pass for the text "1". The
        // types are compared by themselves for that reason.
        for (int i = 0; i < values.size(); ++i)
            QCOMPARE(values.at(i).userType(), firstRow.at(i).userType());
    }
    again = QSqlQuery();

    // Nothing kept holds a lock: another connection writes without waiting.
    QSqlDatabase other = openDb(path, QStringLiteral("key"), QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"));
    // Creating a table needs the write lock, and with a time-out of 0 a lock still held by a kept
    // statement would make this fail at once.
    QVERIFY(QSqlQuery(other).exec(QStringLiteral("CREATE TABLE u (v INTEGER)")));
    closeAndRemove(other);
    closeAndRemove(db);
    QVERIFY(QFile::remove(path));
}

// Text is bound in place: each run of a statement stores its own values,
// also after a run whose values could not all be bound.
void TestSqlCipherDriver::textBoundAgain()
{
    QSqlDatabase db = openDb(newPath(QStringLiteral("rebind.dat")), QStringLiteral("key"));
    QVERIFY(db.isOpen());
    QVERIFY(QSqlQuery(db).exec(QStringLiteral("CREATE TABLE t (id INTEGER PRIMARY KEY, a TEXT, b TEXT)")));
    // Holds letters of two, three and four bytes in UTF-8: one repeat is 12 units in a QString but
    // 18 bytes when stored. A length taken from the wrong one of the two would cut the text or run
    // past it.
    const QString longText = QString(QStringLiteral("Grüße, ✓ 𝄞 ")).repeated(3000);
    // Long and short, empty and null values follow each other in both columns, so anything left
    // over from the run before would show: "x" after 36000 units, a null after a text, a text
    // after a null.
    const QList<QPair<QVariant, QVariant>> rows { { longText, QStringLiteral("short") },
        { QStringLiteral("x"), longText.left(7) }, { QStringLiteral(""), QVariant(QVariant::String) },
        { QVariant(QVariant::String), QStringLiteral("") }, { longText.right(5), longText } };
    QSqlQuery insert(db);
    QVERIFY(insert.prepare(QStringLiteral("INSERT INTO t (a, b) VALUES (:a, :b)")));
    for (const auto &row : rows) {
        insert.bindValue(QStringLiteral(":a"), row.first);
        insert.bindValue(QStringLiteral(":b"), row.second);
        QVERIFY2(insert.exec(), qPrintable(insert.lastError().text()));
        // A run that fails in its second value stores nothing.
        insert.bindValue(QStringLiteral(":a"), QStringLiteral("never stored"));
        // A QPoint has no SQL form. The first value is already bound when this one fails, so it
        // must neither be stored nor turn up in the next run, which begins with a row of its own.
        insert.bindValue(QStringLiteral(":b"), QVariant::fromValue(QPoint(1, 2)));
        QVERIFY(!insert.exec());
    }
    insert = QSqlQuery();

    QSqlQuery select(db);
    QVERIFY(select.exec(QStringLiteral("SELECT a, b FROM t ORDER BY id")));
    for (const auto &row : rows) {
        QVERIFY(select.next());
        QCOMPARE(select.isNull(0), row.first.isNull());
        QCOMPARE(select.value(0).toString(), row.first.toString());
        QCOMPARE(select.isNull(1), row.second.isNull());
        QCOMPARE(select.value(1).toString(), row.second.toString());
    }
    QVERIFY(!select.next());
    select = QSqlQuery();
    closeAndRemove(db);
}

void TestSqlCipherDriver::contentMark_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("changed");

    QTest::newRow("a read changes nothing") << "SELECT count(*) FROM t" << false;
    QTest::newRow("a row written by this connection") << "INSERT INTO t VALUES (3)" << true;
    // The mark follows writes and not values, so a row rewritten with what it held before counts
    // as a change.
    QTest::newRow("an update that leaves the value as it was") << "UPDATE t SET v = v" << true;
    QTest::newRow("a schema change of this connection") << "CREATE INDEX t_v ON t(v)" << true;
    QTest::newRow("a row committed by another connection") << "other: INSERT INTO t VALUES (4)" << true;
    QTest::newRow("a failed write") << "INSERT INTO t VALUES (NULL)" << false;
    // Closing and opening writes nothing, but the new opening must not pass for the old one: what
    // a caller remembered under the earlier mark no longer holds.
    QTest::newRow("the connection opened again") << "reopen" << true;
}

void TestSqlCipherDriver::contentMark()
{
    QFETCH(QString, change);
    QFETCH(bool, changed);

    const QString path = newPath(QStringLiteral("mark.dat"));
    QFile::remove(path);
    QSqlDatabase db = openDb(path, QStringLiteral("key"));
    QVERIFY(QSqlQuery(db).exec(QStringLiteral("CREATE TABLE t (v INTEGER NOT NULL)")));
    QVERIFY(QSqlQuery(db).exec(QStringLiteral("INSERT INTO t VALUES (1)")));
    QSqlDatabase other = openDb(path, QStringLiteral("key"));

    const SqlCipherDriver::ContentMark before = SqlCipherDriver::contentMark(db);
    QVERIFY(before.isValid());
    // Two marks with nothing between them have to be equal; otherwise the comparison below would
    // report a change for the read as well.
    QCOMPARE(SqlCipherDriver::contentMark(db), before);
    if (change.startsWith(QLatin1String("other: "))) {
        // The prefix "other: " is seven characters long; what follows it is the SQL for the second
        // connection.
        QVERIFY(QSqlQuery(other).exec(change.mid(7)));
    } else if (change == QLatin1String("reopen")) {
        db.close();
        QVERIFY(db.open());
    } else {
        // The result is left unchecked because one of the rows is meant to fail here: its NULL
        // breaks the NOT NULL of the column.
        QSqlQuery(db).exec(change);
    }
    QCOMPARE(SqlCipherDriver::contentMark(db) != before, changed);

    // Inside a transaction no mark is valid, and none equals another.
    QVERIFY(db.transaction());
    const SqlCipherDriver::ContentMark inside = SqlCipherDriver::contentMark(db);
    QVERIFY(!inside.isValid());
    QVERIFY(inside != SqlCipherDriver::contentMark(db));
    QVERIFY(db.rollback());
    QVERIFY(SqlCipherDriver::contentMark(db).isValid());

    // Another driver's connection has no mark.
    QVERIFY(!SqlCipherDriver::contentMark(QSqlDatabase()).isValid());
    closeAndRemove(other);
    closeAndRemove(db);
}

void TestSqlCipherDriver::cursor()
{
    QSqlDatabase db = openDb(newPath(QStringLiteral("cursor.dat")), QStringLiteral("key"));
    // The second column has no type, so SQLite keeps each value as the kind it was written in. The
    // loop below depends on that to see all five kinds in one column.
    QVERIFY(QSqlQuery(db).exec(QStringLiteral("CREATE TABLE IF NOT EXISTS t (k INTEGER, v)")));
    QVERIFY(QSqlQuery(db).exec(QStringLiteral("DELETE FROM t")));
    QVERIFY(QSqlQuery(db).exec(
        QStringLiteral("INSERT INTO t VALUES (1, 42), (1, 2.5), (1, 'caf\u00e9'), (1, X'0001'), (1, NULL), (2, 7)")));

    {
        SqlCipherCursor rows(db);
        QVERIFY(rows.prepare(QStringLiteral("SELECT v FROM t WHERE k = :k ORDER BY rowid")));
        rows.bindValue(QStringLiteral(":k"), 1);
        rows.bindValue(QStringLiteral(":absent"), 5); // ignored
        QStringList seen;
        // next() returns false both at the end and on an error, so the error is looked at after
        // the loop.
        while (rows.next()) {
            switch (rows.type(0)) {
            case SqlCipherCursor::Integer:
                seen << QStringLiteral("integer %1").arg(rows.integer(0));
                break;
            case SqlCipherCursor::Float:
                seen << QStringLiteral("real %1").arg(rows.real(0));
                break;
            case SqlCipherCursor::Text:
                seen << QStringLiteral("text %1").arg(QString::fromUtf8(rows.text(0).toByteArray()));
                break;
            case SqlCipherCursor::Blob:
                seen << QStringLiteral("blob %1").arg(QString::fromLatin1(rows.bytes(0).toByteArray().toHex()));
                break;
            case SqlCipherCursor::Null:
                seen << QStringLiteral("null");
                break;
            }
        }
        QVERIFY(!rows.lastError().isValid());
        QCOMPARE(
            seen, (QStringList { "integer 42", "real 2.5", QStringLiteral("text caf\u00e9"), "blob 0001", "null" }));
        QVERIFY(!rows.next()); // stays at the end

        // Failures are reported with the database's reason.
        QVERIFY(!rows.prepare(QStringLiteral("SELECT nothing FROM t")));
        QVERIFY(rows.lastError().databaseText().contains(QLatin1String("no such column")));
        QVERIFY(!rows.next());
        QVERIFY(!rows.prepare(QStringLiteral("SELECT 1; SELECT 2")));
        QVERIFY(rows.lastError().isValid());
        // The expression makes the smallest 64-bit integer, whose positive counterpart
        // 9223372036854775808 does not fit. Preparing finds no mistake; the error arises in the
        // first step and shows up only through next() and lastError().
        QVERIFY(rows.prepare(QStringLiteral("SELECT abs(-9223372036854775807 - 1)"))); // integer overflow when run
        QVERIFY(!rows.next());
        QVERIFY(rows.lastError().databaseText().contains(QLatin1String("overflow")));
        QVERIFY(!SqlCipherCursor(QSqlDatabase()).prepare(QStringLiteral("SELECT 1")));
    }
    closeAndRemove(db);
}

void TestSqlCipherDriver::damagedFileTakesNoMoreWrites_data()
{
    QTest::addColumn<bool>("inTransaction");
    QTest::newRow("a write on its own fails") << false;
    QTest::newRow("the transaction under way is rolled back") << true;
}

// Once a statement meets a damaged page ("malformed"), the file is reported
// once and takes no more writes on any connection, while what still reads
// reads.
void TestSqlCipherDriver::damagedFileTakesNoMoreWrites()
{
    QFETCH(bool, inTransaction);
    // The damage found is remembered for the process, so the row before would otherwise have its
    // file still count as reported here.
    StoreDamage::reset();
    QStringList told;
    // Collects each report, so the size of the list says how often the damage was told.
    StoreDamage::setListener([&](const QString &file) { told << file; });
    const QString path = newPath(QUuid::createUuid().toString(QUuid::WithoutBraces) + QLatin1String(".dat"));
    const QString key = QStringLiteral("key");
    {
        QSqlDatabase db = openDb(path, key);
        QVERIFY(db.isOpen());
        QSqlQuery query(db);
        QVERIFY(query.exec(QStringLiteral("CREATE TABLE kept (x TEXT)")));
        QVERIFY(query.exec(QStringLiteral("INSERT INTO kept VALUES ('still here')")));
        QVERIFY(query.exec(QStringLiteral("CREATE TABLE big (x TEXT)")));
        // 200 rows of 300 letters are some 60000 bytes, which fill many pages. This table is
        // created and filled last, so its pages lie at the end of the file and those of the small
        // table stay out of reach of the damage.
        for (int i = 0; i < 200; ++i)
            QVERIFY(query.exec(
                QStringLiteral("INSERT INTO big VALUES ('%1')").arg(QString(300, QLatin1Char('a' + i % 26)))));
        // Closed before the bytes are changed, so no connection holds good copies of the pages in
        // memory and hides the damage.
        closeAndRemove(db);
    }
    // Two bytes flipped in the middle of the last page, one of the big table's.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    const int at = bytes.size() - 512;
    // An exclusive or with a number other than 0 changes the byte whatever the encryption left
    // there; writing a fixed value could happen to hit the one already present.
    bytes[at] = char(bytes.at(at) ^ 0x5a);
    bytes[at + 1] = char(bytes.at(at + 1) ^ 0xa5);
    // Reading left the position at the end of the file. Without going back, the bytes would be
    // added after the old ones instead of replacing them.
    QVERIFY(file.seek(0));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
    file.close();

    QSqlDatabase db = openDb(path, key);
    QSqlDatabase other = openDb(path, key);
    // Both open in spite of the damage, since the check of the key reads the head of the file and
    // the changed bytes are near its end.
    QVERIFY(db.isOpen() && other.isOpen());
    QSqlQuery query(db);
    if (inTransaction) {
        QVERIFY(db.transaction());
        QVERIFY(query.exec(QStringLiteral("INSERT INTO kept VALUES ('before')")));
    }
    // max(x) needs each row of the big table, so the scan is bound to come to the damaged page.
    QVERIFY(!query.exec(QStringLiteral("SELECT count(*), max(x) FROM big")));
    QVERIFY2(
        query.lastError().databaseText().contains(QLatin1String("malformed")), qPrintable(query.lastError().text()));
    QCOMPARE(told.size(), 1);
    QVERIFY(StoreDamage::found());
    // The small table itself is in order. The write is refused because the file is known to be
    // damaged, not because this statement met a bad page.
    QVERIFY(!query.exec(QStringLiteral("INSERT INTO kept VALUES ('after')")));
    QVERIFY2(query.lastError().text().contains(QLatin1String("nothing more is written")),
        qPrintable(query.lastError().text()));
    if (inTransaction)
        QVERIFY(!db.commit());
    QSqlQuery otherQuery(other);
    QVERIFY(!otherQuery.exec(QStringLiteral("INSERT INTO kept VALUES ('elsewhere')")));
    // Reads go on.
    QCOMPARE(
        selectOne(other, QStringLiteral("SELECT group_concat(x) FROM kept")).toString(), QStringLiteral("still here"));
    QCOMPARE(told.size(), 1);
    query.finish();
    otherQuery.finish();
    closeAndRemove(db);
    closeAndRemove(other);
    QFile after(path);
    QVERIFY(after.open(QIODevice::ReadOnly));
    // Compared with the bytes as they were after the damage was made: neither the refused writes
    // nor the rollback may have changed the file.
    QVERIFY(after.readAll() == bytes);
    StoreDamage::reset();
}

// Every thread of the client opens its own connection to the store. The
// key is derived from the password with many rounds of a hash; derived while
// the opening connection holds the file's read lock (at its first read, as
// the library does), it keeps every writer of the store waiting that long,
// and far longer on a busy core. An open holds that lock only to read.
void TestSqlCipherDriver::openDerivesTheKeyBeforeLockingTheFile()
{
    const QString path = newPath(QStringLiteral("derive.dat"));
    {
        QSqlDatabase db = openDb(path, QStringLiteral("a password"));
        QVERIFY(QSqlQuery(db).exec(QStringLiteral("CREATE TABLE t (v INTEGER)")));
        closeAndRemove(db);
    }

    // What one derivation costs, in the same measure.
    qint64 derivationNs = std::numeric_limits<qint64>::max();
    // The smallest of three runs is taken here and for the holds below, as disturbances only add
    // time and the least disturbed run comes closest to the real cost.
    for (int i = 0; i < 3; ++i) {
        unsigned char key[32];
        const unsigned char salt[16] = {};
        const qint64 begun = LockWatch::threadCpuNs();
        // 10 is the length of the password, and 64000 rounds of SHA-1 make a 32-byte key. The
        // result is thrown away; only the time counts.
        QCOMPARE(PKCS5_PBKDF2_HMAC("a password", 10, salt, sizeof salt, 64000, EVP_sha1(), sizeof key, key), 1);
        derivationNs = std::min(derivationNs, LockWatch::threadCpuNs() - begun);
    }

    qint64 shortestHoldNs = std::numeric_limits<qint64>::max();
    {
        // The layer is the default only inside this block. Connections opened here use its
        // functions and are closed before the block ends, so none outlives it.
        LockWatch::Installed watch;
        for (int i = 0; i < 3; ++i) {
            // Set back before each open, so that the maximum belongs to this open and the query
            // after it alone.
            LockWatch::s_longestHoldNs = 0;
            QSqlDatabase db = openDb(path, QStringLiteral("a password"));
            QVERIFY2(db.isOpen(), qPrintable(db.lastError().text()));
            QCOMPARE(selectOne(db, QStringLiteral("SELECT count(*) FROM t")).toInt(), 0);
            closeAndRemove(db);
            shortestHoldNs = std::min(shortestHoldNs, LockWatch::s_longestHoldNs.load());
        }
    }
    // The longest hold has to stay below a quarter of one derivation: if deriving takes 20 ms of
    // CPU time, 5 ms is too much. A hold with the derivation inside it would take at least the
    // full 20 and fail clearly.
    QVERIFY2(shortestHoldNs * 4 < derivationNs,
        qPrintable(QStringLiteral("read lock held %1 us at an open; one derivation takes %2 us")
                       .arg(shortestHoldNs / 1000)
                       .arg(derivationNs / 1000)));
}

// A real full disk: a small tmpfs (mounting it takes root, as CI has).
void TestSqlCipherDriver::fullDiskIsToldUntilAWriteHasRoom()
{
    const QString mount = newPath(QStringLiteral("fulldisk"));
    QVERIFY(QDir().mkpath(mount));
    if (QProcess::execute(QStringLiteral("mount"), { "-t", "tmpfs", "-o", "size=512k", "tmpfs", mount }) != 0)
        QSKIP("a full disk is made with a tmpfs, which this user may not mount");
    // Declared before the connection and the query, so it runs after both are gone, also when a
    // check fails and the slot returns early. With -l the folder is detached at once even if
    // something still uses it.
    const auto unmount = qScopeGuard([&mount] { QProcess::execute(QStringLiteral("umount"), { "-l", mount }); });
    StoreSpace::reset();
    // The counter covers the whole process, so the checks below look at how much it grows.
    const unsigned long long timesBefore = StoreSpace::fullTimes();
    QSqlDatabase db = openDb(mount + QStringLiteral("/db.dat"), QStringLiteral("pw"));
    QVERIFY(db.isOpen());
    QSqlQuery query(db);
    QVERIFY(query.exec(QStringLiteral("CREATE TABLE t(b BLOB)")));
    // The table and a first row are written while there is room, so the failure later on is due to
    // space and not to a missing table.
    QVERIFY(query.exec(QStringLiteral("INSERT INTO t VALUES (zeroblob(1000))")));
    QFile filler(mount + QStringLiteral("/filler"));
    QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    const QByteArray block(4096, 'x');
    // Writes until a block no longer fits in full. The file is unbuffered so that the failure
    // shows in this very call and not later at the close.
    while (filler.write(block) == block.size()) { }
    filler.close();
    // The disk is full by now, but another file filled it. The store learns of it only when a
    // write of its own finds no room.
    QVERIFY(!StoreSpace::full());
    QVERIFY(!query.exec(QStringLiteral("INSERT INTO t VALUES (zeroblob(200000))")));
    QVERIFY2(StoreSpace::full(), qPrintable(query.lastError().text()));
    QCOMPARE(StoreSpace::fullTimes(), timesBefore + 1);
    // Found again while full: the same time.
    QVERIFY(!query.exec(QStringLiteral("INSERT INTO t VALUES (zeroblob(200000))")));
    QCOMPARE(StoreSpace::fullTimes(), timesBefore + 1);
    QVERIFY(filler.remove());
    // Removing the filler does not clear the state by itself; a write that succeeds does.
    QVERIFY2(query.exec(QStringLiteral("INSERT INTO t VALUES (zeroblob(1000))")), qPrintable(query.lastError().text()));
    QVERIFY(!StoreSpace::full());
    query = QSqlQuery();
    closeAndRemove(db);
}

QTEST_GUILESS_MAIN(TestSqlCipherDriver)
// In write-ahead-log mode another program on the file (here the sqlcipher
// shell) checkpoints and deletes the log at its close only when it gets the
// file's exclusive lock, which the open connections of this process refuse it.
// Opening a connection reads the salt at the file's head first: had that read
// closed a descriptor of its own, it would have let go of every lock of the
// connections already open, and the shell would have taken the log and its
// index from under them (a later connection then read the frames of a log
// that was no longer there: "disk I/O error").
void TestSqlCipherDriver::anotherProgramLeavesTheLogOfOpenConnections()
{
    if (QStandardPaths::findExecutable(QStringLiteral("sqlcipher")).isEmpty())
        QSKIP("the sqlcipher shell is not installed");
    const QString path = newPath(QStringLiteral("shared-log.dat"));
    const QString password = QStringLiteral("shared log");
    QSqlDatabase first = openDb(path, password);
    QVERIFY2(first.isOpen(), qPrintable(first.lastError().text()));
    {
        QSqlQuery query(first);
        QVERIFY(query.exec(QStringLiteral("PRAGMA journal_mode = WAL")) && query.next());
        QCOMPARE(query.value(0).toString(), QStringLiteral("wal"));
        QVERIFY(query.exec(QStringLiteral("CREATE TABLE t (v INTEGER)")));
        QVERIFY(query.exec(QStringLiteral("INSERT INTO t VALUES (1)")));
    }
    // The log has to exist before the shell runs; otherwise finding it afterwards would say
    // nothing.
    QVERIFY(QFile::exists(path + QLatin1String("-wal")));
    // This open is the one under test: it reads the head of the file while the first connection
    // holds its locks. On POSIX systems closing one descriptor of a file drops the process's locks
    // on it, whichever descriptor took them.
    QSqlDatabase second = openDb(path, password);
    QVERIFY2(second.isOpen(), qPrintable(second.lastError().text()));

    // The shell reads the row through the log and then closes. If it believed itself to be the
    // last user, it would move the log's content into the main file and delete the log.
    const CliResult shell = runCli(QStringLiteral("sqlcipher"), path,
        QStringLiteral("PRAGMA key = %1;\nSELECT count(*) FROM t;\n").arg(sqlQuoted(password)));
    QCOMPARE(shell.output, QStringLiteral("1"));
    QVERIFY2(QFile::exists(path + QLatin1String("-wal")), "the shell took the log of open connections");

    QSqlDatabase third = openDb(path, password);
    QVERIFY2(third.isOpen(), qPrintable(third.lastError().text()));
    QCOMPARE(selectOne(third, QStringLiteral("SELECT count(*) FROM t")).toInt(), 1);
    {
        QSqlQuery query(first);
        // The oldest connection still has to be able to write to the log after the shell has gone.
        // The second connection then sees two rows, which it could not if the two were working
        // with different logs.
        QVERIFY2(query.exec(QStringLiteral("INSERT INTO t VALUES (2)")), qPrintable(query.lastError().text()));
    }
    QCOMPARE(selectOne(second, QStringLiteral("SELECT count(*) FROM t")).toInt(), 2);
    closeAndRemove(third);
    closeAndRemove(second);
    closeAndRemove(first);
}

#include "tst_sqlcipherdriver.moc"
