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
// Transactions begin with BEGIN IMMEDIATE: a transaction is for writing, and
// one that read first and wrote later could not write once another
// connection had committed meanwhile.
//
// Write-ahead log: a connection whose file is in WAL mode never checkpoints
// by itself; its owner does (checkpoint), and nothing does while checkpoints
// are held (holdCheckpoints).
//
// Values: NULLs keep the type of their column, bool is stored as 0/1,
// QByteArray as BLOB, QDateTime/QDate/QTime as ISO text, read back as such when
// the column is declared DATETIME/TIMESTAMP, DATE or TIME.
//
// One connection per thread: a connection may move between threads only while
// nobody else uses it. It has no lock of its own (SQLite's multi-thread mode):
// two threads in it at once would corrupt it.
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

    // ---- Write-ahead log (SqlCipherFiles.cpp)

    // While held (process-wide), nothing the connections commit reaches a
    // main file in WAL mode: checkpoint does nothing, and the checkpoint
    // SQLite makes when the last connection to a file closes is skipped (the
    // WAL stays for the next opening). A WAL may then grow to the held limit;
    // a write past it fails as on a full disk (SQLITE_FULL).
    static constexpr qint64 kHeldWalLimit = qint64(256) << 20;
    static void holdCheckpoints(bool held);
    static bool checkpointsHeld();
    static void setHeldWalLimit(qint64 bytes);
    // Whether the connection's file is in WAL mode (it has read through the WAL).
    static bool usesWal(const QSqlDatabase &db);
    // How many disk syncs of its files the calling thread's connections made
    // (test seam).
    static quint64 syncsOfThisThread();
    // The frames in the connection's WAL after its last commit; 0 before one.
    static int walFrames(const QSqlDatabase &db);
    // Copies the committed frames of the connection's WAL into its main
    // file: Passive waits for no other connection and stops at the oldest
    // reading's snapshot; Truncate waits (busy time-out) for the readings
    // and writers, copies every frame and cuts the WAL to nothing. False
    // while checkpoints are held (nothing done) or on failure (*error).
    // *wholeLog: every frame of the WAL is in the file now (none, in an
    // empty WAL), so the next commit begins the WAL anew.
    enum class Checkpoint { Passive, Truncate };
    static bool checkpoint(
        const QSqlDatabase &db, Checkpoint mode, QString *error = nullptr, bool *wholeLog = nullptr);
    // The write transactions of this process's connections in WAL mode,
    // each counted twice: as begun before any other connection can see what
    // it commits, as ended once every reading that begins sees it (or it
    // was given up). A reading that began after commitsEnded() was n and
    // finds commitsBegun() still n after its own began saw the same commits
    // as every reading in between.
    static quint64 commitsBegun();
    static quint64 commitsEnded();
    // While one lives, the write transactions of its thread change no row
    // and no schema (a page written again as it was, to begin the WAL anew):
    // they are not counted above, so readings kept over them stay current.
    class UnchangingWrites
    {
    public:
        UnchangingWrites();
        ~UnchangingWrites();
        UnchangingWrites(const UnchangingWrites &) = delete;
        UnchangingWrites &operator=(const UnchangingWrites &) = delete;

    private:
        bool m_outer;
    };

    // Asks the connection to stop the reading it runs (any thread, at any
    // time until it closes): within milliseconds its statements fail, also
    // in a step that sqlite3_interrupt cannot stop, and every later reading
    // fails until it opens again. Whether that was asked since it opened.
    static void stopReading(const QSqlDatabase &db);
    static bool readingStopped(const QSqlDatabase &db);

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
