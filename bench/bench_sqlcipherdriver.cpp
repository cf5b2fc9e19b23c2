// Our QSQLITE_CIPHER driver against the raw SQLCipher C API on the same data:
// inserting rows with named binding in one transaction, then reading them all
// back by column name, both on an encrypted file.

#define SQLITE_HAS_CODEC 1
#include <sqlcipher/sqlite3.h>

#include "SqlCipherDriver.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>

#include <cstdio>

namespace {

// Times the same inserts and full read through Qt's SQL classes and through the C API, each on its
// own new file in a temporary directory. Both paths share the row count, key, table and bodies,
// write in one transaction and add up what they read, so the two checksums on stderr show whether
// they handled the same data. Each returns its write time, or -1 when the file cannot be opened,
// and hands back its read time through readMs.
const int Rows = 20000;
const char Key[] = "bench key";
const char Create[] = "CREATE TABLE m (id INTEGER PRIMARY KEY, subject TEXT, sent DATETIME, body BLOB)";

QByteArray body(int i)
{
    // The letter cycles with the row: row 27 gets 200 times 'b'.
    return QByteArray(200, char('a' + i % 26));
}

qint64 ours(const QString &path, qint64 *readMs)
{
    qint64 writeMs = 0;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QLatin1String(SqlCipherDriverName), QStringLiteral("bench"));
        db.setDatabaseName(path);
        // Has to be set before open(), which passes it to the driver.
        db.setPassword(QLatin1String(Key));
        if (!db.open())
            return -1;
        QSqlQuery query(db);
        query.exec(QLatin1String(Create));
        const QDateTime sent = QDateTime::currentDateTimeUtc();
        QElapsedTimer timer;
        timer.start();
        db.transaction();
        query.prepare(QStringLiteral("INSERT INTO m (subject, sent, body) VALUES (:subject, :sent, :body)"));
        for (int i = 0; i < Rows; ++i) {
            query.bindValue(QStringLiteral(":subject"), QStringLiteral("Subject %1").arg(i));
            query.bindValue(QStringLiteral(":sent"), sent.addSecs(i));
            query.bindValue(QStringLiteral(":body"), body(i));
            query.exec();
        }
        db.commit();
        // restart() returns the time so far, commit included, and starts the read's time from the
        // same instant.
        writeMs = timer.restart();
        qint64 total = 0;
        // Set before the SELECT runs; the driver then need not keep rows already passed.
        query.setForwardOnly(true);
        query.exec(QStringLiteral("SELECT id, subject, sent, body FROM m"));
        while (query.next()) {
            // Converting each value makes the read pay for its decoding. The first row adds 1 for
            // its id, 9 for "Subject 0", 1 for a valid date and 200 for the body: 211.
            total += query.value(QStringLiteral("id")).toLongLong();
            total += query.value(QStringLiteral("subject")).toString().size();
            total += query.value(QStringLiteral("sent")).toDateTime().isValid();
            total += query.value(QStringLiteral("body")).toByteArray().size();
        }
        *readMs = timer.elapsed();
        std::fprintf(stderr, "(checksum ours %lld)\n", total);
    }
    // The inner block has ended, so db and query are destroyed; Qt warns about a connection
    // removed while still in use.
    QSqlDatabase::removeDatabase(QStringLiteral("bench"));
    return writeMs;
}

qint64 raw(const QString &path, qint64 *readMs)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr)
        != SQLITE_OK)
        return -1;
    // The key must come before the first statement that touches the file. The size leaves out the
    // terminating zero: 9 bytes of 10.
    sqlite3_key(db, Key, int(sizeof(Key) - 1));
    sqlite3_exec(db, Create, nullptr, nullptr, nullptr);
    const QDateTime sent = QDateTime::currentDateTimeUtc();
    QElapsedTimer timer;
    timer.start();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt *insert = nullptr;
    // SQLite numbers named parameters in order of appearance, so :subject, :sent and :body are 1,
    // 2 and 3 in the binds below.
    sqlite3_prepare_v2(db, "INSERT INTO m (subject, sent, body) VALUES (:subject, :sent, :body)", -1, &insert, nullptr);
    for (int i = 0; i < Rows; ++i) {
        const QByteArray subject = QStringLiteral("Subject %1").arg(i).toUtf8();
        const QByteArray when = sent.addSecs(i).toString(Qt::ISODateWithMs).toUtf8();
        const QByteArray bytes = body(i);
        // SQLITE_TRANSIENT makes SQLite copy the bytes, as these buffers last for one iteration.
        sqlite3_bind_text(insert, 1, subject.constData(), subject.size(), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, when.constData(), when.size(), SQLITE_TRANSIENT);
        sqlite3_bind_blob(insert, 3, bytes.constData(), bytes.size(), SQLITE_TRANSIENT);
        sqlite3_step(insert);
        // Without the reset, the next row's binds would be refused.
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    const qint64 writeMs = timer.restart();
    qint64 total = 0;
    sqlite3_stmt *select = nullptr;
    sqlite3_prepare_v2(db, "SELECT id, subject, sent, body FROM m", -1, &select, nullptr);
    while (sqlite3_step(select) == SQLITE_ROW) {
        // Columns count from 0 in SELECT order, while bound parameters count from 1.
        total += sqlite3_column_int64(select, 0);
        total += QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(select, 1))).size();
        total += QDateTime::fromString(
            QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(select, 2))), Qt::ISODateWithMs)
                     .isValid();
        total += QByteArray(static_cast<const char *>(sqlite3_column_blob(select, 3)), sqlite3_column_bytes(select, 3))
                     .size();
    }
    sqlite3_finalize(select);
    *readMs = timer.elapsed();
    sqlite3_close_v2(db);
    std::fprintf(stderr, "(checksum raw  %lld)\n", total);
    return writeMs;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Comes before ours(), which asks for the driver by name.
    registerSqlCipherDriver();
    QTemporaryDir dir;
    qint64 oursRead = 0, rawRead = 0;
    const qint64 rawWrite = raw(dir.filePath(QStringLiteral("raw.dat")), &rawRead);
    const qint64 oursWrite = ours(dir.filePath(QStringLiteral("ours.dat")), &oursRead);
    if (oursWrite < 0 || rawWrite < 0) {
        std::fprintf(stderr, "cannot open the benchmark databases\n");
        return 1;
    }
    std::printf("%d rows, encrypted file\n", Rows);
    std::printf("insert (named binding, one transaction): ours %lld ms, raw SQLCipher %lld ms\n", oursWrite, rawWrite);
    std::printf("read all rows by column name:            ours %lld ms, raw SQLCipher %lld ms\n", oursRead, rawRead);
    // The divisor is at least 1, so a raw total of 0 ms cannot divide by zero. With 200 ms against
    // 100 ms the ratio is 2.00.
    const double ratio = double(oursWrite + oursRead) / double(qMax<qint64>(1, rawWrite + rawRead));
    std::printf("ratio ours/raw (insert + read): %.2f\n", ratio);
    return 0;
}
