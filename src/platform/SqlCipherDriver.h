#pragma once

#include <QSqlDriver>

class QSqlDatabase;
class SqlCipherDriverPrivate;
class SqlCipherResult;
struct sqlite3;

// Name under which registerSqlCipherDriver() makes the driver known to QSqlDatabase.
inline constexpr char SqlCipherDriverName[] = "QSQLITE_CIPHER";

// Qt SQL driver for SQLite databases encrypted by SQLCipher.
//
// The database password (QSqlDatabase::setPassword) is the key: the file is
// encrypted with it, and opening fails with a clear error when the key does not
// fit. An empty password opens or creates an ordinary, unencrypted SQLite file.
// Connect option: "QSQLITE_BUSY_TIMEOUT=<ms>", how long a statement waits for a
// lock held by another connection (default DefaultBusyTimeoutMs).
// Connect option "QSQLITE_YIELD_TO_WRITERS": the connection is a long
// reading (the check of the whole file) that gives way to every writer: a
// statement of another connection that writes or waits for a lock asks it
// to, and from then on its reads fail (SQLITE_IOERR_READ, or
// SQLITE_INTERRUPT between steps) within milliseconds; yieldAsked tells its
// owner that what it read then is no finding.
//
// Values: NULLs keep the type of their column, bool is stored as 0/1,
// QByteArray as BLOB, QDateTime/QDate/QTime as ISO text, read back as such when
// the column is declared DATETIME/TIMESTAMP, DATE or TIME.
//
// One connection per thread: a connection may move between threads only while
// nobody else uses it.
class SqlCipherDriver : public QSqlDriver
{
    Q_OBJECT
public:
    static constexpr int DefaultBusyTimeoutMs = 5000;

    explicit SqlCipherDriver(QObject *parent = nullptr);
    ~SqlCipherDriver() override;

    bool hasFeature(DriverFeature feature) const override;
    bool open(const QString &db, const QString &user, const QString &password, const QString &host, int port,
        const QString &connectOptions) override;
    void close() override;
    QSqlResult *createResult() const override;

    bool beginTransaction() override;
    bool commitTransaction() override;
    bool rollbackTransaction() override;

    QStringList tables(QSql::TableType type) const override;
    QSqlRecord record(const QString &tableName) const override;
    QSqlIndex primaryIndex(const QString &tableName) const override;

    QString escapeIdentifier(const QString &identifier, IdentifierType type) const override;
    bool isIdentifierEscaped(const QString &identifier, IdentifierType type) const override;
    QString stripDelimiters(const QString &identifier, IdentifierType type) const override;
    QString formatValue(const QSqlField &field, bool trimStrings = false) const override;

    // What the reads of a connection depend on, for a caller that keeps a
    // result while it stays valid: two equal marks mean that in between the
    // connection was not opened again, no connection committed a change to
    // the file and this one changed no row and no schema. Inside a
    // transaction of the connection, or when it cannot tell, the mark is not
    // valid and equals no other.
    struct ContentMark
    {
        bool valid = false;
        quint64 connection = 0;
        qint64 dataVersion = 0;
        qint64 changes = 0;
        qint64 schemaVersion = 0;
        bool isValid() const { return valid; }
        bool operator==(const ContentMark &other) const;
        bool operator!=(const ContentMark &other) const { return !(*this == other); }
    };
    ContentMark contentMark() const;
    // The mark of a connection of this driver; not valid for another driver.
    static ContentMark contentMark(const QSqlDatabase &db);

    // The open SQLite connection behind a connection of this driver, or null.
    static sqlite3 *connectionOf(const QSqlDatabase &db);

    // Asks every long reading (QSQLITE_YIELD_TO_WRITERS) to give way now,
    // as a writer does before it waits for the file's lock; or that one.
    static void yieldLongReads();
    static void yieldLongRead(const QSqlDatabase &db);
    // Whether the long reading on db was asked to give way since it opened.
    static bool yieldAsked(const QSqlDatabase &db);
    // Counts the statements of the process that wrote or waited for a lock,
    // and the times a long reading was asked to give way: a long reading
    // waits for a quiet moment (no new write) before it begins again.
    static quint64 writeRequests();
    static quint64 yieldsAsked();

private:
    bool failOpen(const QString &text, int rc);
    bool runSimple(const char *sql, const QString &errorText);

    friend class SqlCipherResult;
    SqlCipherDriverPrivate *m_d;
};

// Registers the driver with QSqlDatabase under SqlCipherDriverName. Safe to call
// more than once and from any thread; must be called before the first
// QSqlDatabase::addDatabase with that name.
void registerSqlCipherDriver();
