#include "SqlCipherDriver.h"

#include "HeldFile.h"
#include "SqlCipherDriver_p.h"
#include "SqlCipherResult_p.h"
#include "StoreSpace.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QSqlDatabase>
#include <QSqlField>
#include <QSqlIndex>
#include <QSqlRecord>
#include <QtDebug>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <mutex>

namespace {

// The cipher settings every encrypted file of ours is written with. They are
// SQLCipher 3's defaults (AES-256-CBC, 1024-byte pages, PBKDF2-HMAC-SHA1 with
// 64000 iterations, per-page HMAC-SHA1), stated explicitly so that a later
// library whose defaults differ still reads and writes our files the same way.
// Settings a 3.x library does not know are ignored by it.
const int KdfIterations = 64000;
const int KeyBytes = 32; // AES-256
const int SaltBytes = 16; // the head of every encrypted file
const char *const CipherSettings[] = {
    "PRAGMA cipher_page_size = 1024;",
    "PRAGMA kdf_iter = 64000;", // KdfIterations
    "PRAGMA cipher_use_hmac = ON;",
    "PRAGMA cipher_hmac_algorithm = HMAC_SHA1;",
    "PRAGMA cipher_kdf_algorithm = PBKDF2_HMAC_SHA1;",
};

const char BusyTimeoutOption[] = "QSQLITE_BUSY_TIMEOUT";

// SQLite keeps process-wide statistics of its memory by default, under one
// mutex that every allocation of every thread's connections takes. Nothing
// of ours reads them (nor sets a heap limit, which needs them), so they are
// off. The setting only holds when made before the library initialises
// itself (at the first connection, or the first of several other calls):
// it is made here, while the program's statics are built, before main().
[[maybe_unused]] const bool s_memoryStatisticsOff = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;

void wipe(QByteArray &bytes)
{
    if (!bytes.isEmpty()) {
        volatile char *p = bytes.data();
        for (int i = 0; i < bytes.size(); ++i)
            p[i] = 0;
    }
    bytes.clear();
}

// The key of an existing encrypted file, as SQLCipher's raw key text
// ("x'<hex>'"), derived here from the password and the salt at the head of
// the file exactly as the library would derive it (PBKDF2-HMAC-SHA1 over
// KdfIterations). The library derives it at the connection's first read,
// holding the file's read lock for the whole derivation (tens of
// milliseconds on an idle core, far longer on a busy one), and every writer
// of the store waits for that lock. Derived here, before the file is opened,
// it costs no other connection anything. The last derivation is kept, so that
// the connections a process opens on its store derive it once. Empty when the
// file has no salt yet (a new store): the library then makes one and derives
// the key itself.
QByteArray rawKeyOf(const QByteArray &path, const QByteArray &password)
{
    // Through the held descriptor: closing one of our own would let go of
    // the locks this process's connections hold on the file.
    const int fd = HeldFile::descriptor(QFile::decodeName(path));
    if (fd < 0)
        return QByteArray();
    QByteArray salt(SaltBytes, '\0');
    if (::pread(fd, salt.data(), size_t(salt.size()), 0) != SaltBytes)
        return QByteArray();

    static QMutex lock;
    static QByteArray keptSalt, keptPasswordHash, keptKey;
    const QByteArray passwordHash = QCryptographicHash::hash(password, QCryptographicHash::Sha256);
    QMutexLocker locker(&lock);
    if (keptSalt != salt || keptPasswordHash != passwordHash) {
        QByteArray key(KeyBytes, '\0');
        if (PKCS5_PBKDF2_HMAC(password.constData(), password.size(),
                reinterpret_cast<const unsigned char *>(salt.constData()), salt.size(), KdfIterations, EVP_sha1(),
                key.size(), reinterpret_cast<unsigned char *>(key.data()))
            != 1) {
            OPENSSL_cleanse(key.data(), size_t(key.size()));
            return QByteArray();
        }
        // Written in place: no copy of the key is left behind in freed memory.
        wipe(keptKey);
        keptKey = QByteArray(2 * KeyBytes + 3, '\'');
        keptKey[0] = 'x';
        static const char digits[] = "0123456789abcdef";
        for (int i = 0; i < KeyBytes; ++i) {
            const auto byte = static_cast<unsigned char>(key.at(i));
            keptKey[2 + 2 * i] = digits[byte >> 4];
            keptKey[3 + 2 * i] = digits[byte & 0xf];
        }
        OPENSSL_cleanse(key.data(), size_t(key.size()));
        keptSalt = salt;
        keptPasswordHash = passwordHash;
    }
    QByteArray copy(keptKey.constData(), keptKey.size()); // a deep copy, wiped by the caller
    return copy;
}

// Runs a statement that must succeed and yields at most one text value.
int queryText(sqlite3 *db, const char *sql, QString *value)
{
    sqlite3_stmt *stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    if (rc != SQLITE_OK)
        return rc;
    rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
        if (value)
            *value = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)));
        rc = SQLITE_OK;
    } else if (rc == SQLITE_DONE) {
        rc = SQLITE_OK;
    }
    sqlite3_finalize(stmt);
    return rc;
}

QString columnText(sqlite3_stmt *stmt, int column)
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
    return text ? QString::fromUtf8(text, sqlite3_column_bytes(stmt, column)) : QString();
}

struct ColumnInfo
{
    QString name;
    QByteArray declaredType;
    bool notNull = false;
    QString defaultValue;
    int primaryKeyPosition = 0;
};

QList<ColumnInfo> tableColumns(sqlite3 *db, const QString &escapedTable)
{
    QList<ColumnInfo> columns;
    if (!db)
        return columns;
    const QByteArray sql = QStringLiteral("PRAGMA table_info(%1);").arg(escapedTable).toUtf8();
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.constData(), sql.size(), &stmt, nullptr) != SQLITE_OK)
        return columns;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        ColumnInfo info;
        info.name = columnText(stmt, 1);
        info.declaredType = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 2));
        info.notNull = sqlite3_column_int(stmt, 3) != 0;
        info.defaultValue = columnText(stmt, 4);
        info.primaryKeyPosition = sqlite3_column_int(stmt, 5);
        columns.append(info);
    }
    sqlite3_finalize(stmt);
    return columns;
}

QSqlField fieldOf(const ColumnInfo &info, const QString &table)
{
    const SqlCipher::ColumnKind kind = SqlCipher::columnKindOf(info.declaredType.constData());
    QSqlField field(info.name, SqlCipher::variantTypeOf(kind), table);
    field.setRequiredStatus(info.notNull ? QSqlField::Required : QSqlField::Optional);
    if (!info.defaultValue.isNull())
        field.setDefaultValue(info.defaultValue);
    // An INTEGER PRIMARY KEY is the rowid: SQLite fills it in.
    field.setAutoValue(info.primaryKeyPosition > 0 && kind == SqlCipher::ColumnKind::Integer
        && info.declaredType.toUpper().trimmed() == "INTEGER");
    return field;
}

// Statements kept for reuse per connection; texts longer than this (lists
// of ids written into the statement) are rarely run twice.
const int kKeptStatements = 48;
const int kKeptTextLimit = 2048;

} // namespace

sqlite3_stmt *SqlCipherDriverPrivate::takeStatement(const QByteArray &sql)
{
    QMutexLocker locker(&keptMutex);
    sqlite3_stmt *stmt = kept.take(sql);
    if (stmt)
        keptOrder.removeOne(sql);
    return stmt;
}

void SqlCipherDriverPrivate::keepStatement(const QByteArray &sql, sqlite3_stmt *stmt)
{
    // Reset and unbound: it holds no lock and points at no value of ours.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    QMutexLocker locker(&keptMutex);
    if (!db || sql.size() > kKeptTextLimit || kept.contains(sql)) {
        sqlite3_finalize(stmt);
        return;
    }
    kept.insert(sql, stmt);
    keptOrder.append(sql);
    if (keptOrder.size() > kKeptStatements)
        sqlite3_finalize(kept.take(keptOrder.takeFirst()));
}

void SqlCipherDriverPrivate::finalizeKeptStatements()
{
    QMutexLocker locker(&keptMutex);
    for (sqlite3_stmt *stmt : qAsConst(kept))
        sqlite3_finalize(stmt);
    kept.clear();
    keptOrder.clear();
}

SqlCipherDriver::SqlCipherDriver(QObject *parent)
    : QSqlDriver(parent)
    , m_d(new SqlCipherDriverPrivate)
{
}

SqlCipherDriver::~SqlCipherDriver()
{
    close();
    QMutexLocker locker(&m_d->resultsMutex);
    for (SqlCipherResult *result : qAsConst(m_d->results))
        result->detachFromDriver();
    m_d->results.clear();
    locker.unlock();
    delete m_d;
}

bool SqlCipherDriver::hasFeature(DriverFeature feature) const
{
    switch (feature) {
    case Transactions:
    case BLOB:
    case Unicode:
    case PreparedQueries:
    case PositionalPlaceholders:
    case LastInsertId:
    case BatchOperations:
    case SimpleLocking:
    case LowPrecisionNumbers:
    case FinishQuery:
        return true;
    // Named placeholders are turned into positional ones by QSqlResult, which
    // also fills every occurrence of a name used more than once.
    case NamedPlaceholders:
    case QuerySize:
    case EventNotifications:
    case MultipleResultSets:
    case CancelQuery:
        return false;
    }
    return false;
}

bool SqlCipherDriver::failOpen(const QString &text, int rc)
{
    setLastError(SqlCipher::makeError(m_d->db, text, QSqlError::ConnectionError, rc));
    if (m_d->db) {
        sqlite3 *db = nullptr;
        {
            QMutexLocker locker(&m_d->resultsMutex);
            db = m_d->db;
            m_d->db = nullptr;
        }
        sqlite3_close_v2(db);
    }
    setOpen(false);
    setOpenError(true);
    return false;
}

bool SqlCipherDriver::open(
    const QString &db, const QString &, const QString &password, const QString &, int, const QString &connectOptions)
{
    if (isOpen())
        close();

    int busyTimeout = DefaultBusyTimeoutMs;
    const QStringList options = connectOptions.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString &option : options) {
        const QString name = option.section(QLatin1Char('='), 0, 0).trimmed();
        const QString value = option.section(QLatin1Char('='), 1).trimmed();
        if (name == QLatin1String(BusyTimeoutOption)) {
            bool ok = false;
            const int ms = value.toInt(&ok);
            if (ok && ms >= 0)
                busyTimeout = ms;
            else
                qWarning("SqlCipherDriver: ignoring invalid %s value", BusyTimeoutOption);
        } else {
            qWarning("SqlCipherDriver: ignoring unknown connect option %s", qPrintable(name));
        }
    }

    // Refuse to work when another SQLite library's functions took the place of
    // SQLCipher's in this process: keys would be ignored or memory trampled.
    if (!sqlite3_compileoption_used("HAS_CODEC"))
        return failOpen(tr("The SQLite library in use cannot encrypt databases"), SQLITE_MISUSE);

    // One connection per thread is the rule, and a connection handed to
    // another thread is handed while its first thread waits: never are two
    // threads in the library on one connection. So it is opened without a
    // mutex of its own, which every call on it (each step, each column
    // read) would otherwise take and leave. The one call from another thread
    // while it runs, sqlite3_interrupt (stopReading), takes no lock.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    const QByteArray path = db.toUtf8();
    int rc = SqlCipher::openConnection(path, flags, m_d);
    if (rc != SQLITE_OK)
        return failOpen(tr("Error opening database"), rc);
    sqlite3_extended_result_codes(m_d->db, 1);
    sqlite3_busy_timeout(m_d->db, busyTimeout);

    if (!password.isEmpty()) {
        QByteArray key = password.toUtf8();
        QByteArray rawKey = rawKeyOf(path, key);
        if (!rawKey.isEmpty())
            rc = sqlite3_key(m_d->db, rawKey.constData(), rawKey.size());
        else
            rc = sqlite3_key(m_d->db, key.constData(), key.size());
        wipe(rawKey);
        wipe(key);
        if (rc != SQLITE_OK)
            return failOpen(tr("Cannot set the database key"), rc);
        for (const char *setting : CipherSettings) {
            rc = sqlite3_exec(m_d->db, setting, nullptr, nullptr, nullptr);
            if (rc != SQLITE_OK)
                return failOpen(tr("Cannot set the cipher parameters"), rc);
        }
        QString cipherVersion;
        rc = queryText(m_d->db, "PRAGMA cipher_version;", &cipherVersion);
        if (rc != SQLITE_OK || cipherVersion.isEmpty())
            return failOpen(
                tr("The SQLite library in use cannot encrypt databases"), rc == SQLITE_OK ? SQLITE_MISUSE : rc);
    }

    // Reading the schema is the first access that needs the key: a wrong key,
    // a missing key or a file that is no database fails here, not later.
    rc = queryText(m_d->db, "SELECT count(*) FROM sqlite_master;", nullptr);
    if (rc != SQLITE_OK) {
        const bool keyProblem = (rc & 0xff) == SQLITE_NOTADB;
        return failOpen(keyProblem ? tr("Cannot open the database: wrong key or not a database file")
                                   : tr("Cannot read the database"),
            rc);
    }

    static std::atomic<quint64> opened { 0 };
    m_d->openSerial = ++opened;
    setOpen(true);
    setOpenError(false);
    setLastError(QSqlError());
    return true;
}

void SqlCipherDriver::close()
{
    if (!m_d->db)
        return;
    sqlite3 *db = nullptr;
    {
        QMutexLocker locker(&m_d->resultsMutex);
        for (SqlCipherResult *result : qAsConst(m_d->results))
            result->finalizeStatement();
        m_d->finalizeKeptStatements();
        // Out of reach of stopReading from here on.
        db = m_d->db;
        m_d->db = nullptr;
    }
    // Statements of results we do not know of become zombies and go with the last one.
    sqlite3_close_v2(db);
    setOpen(false);
    setOpenError(false);
}

QSqlResult *SqlCipherDriver::createResult() const
{
    auto *result = new SqlCipherResult(this);
    QMutexLocker locker(&m_d->resultsMutex);
    m_d->results.append(result);
    return result;
}

bool SqlCipherDriver::runSimple(const char *sql, const QString &errorText)
{
    if (!m_d->db) {
        setLastError(QSqlError(errorText, tr("The database is not open"), QSqlError::TransactionError));
        return false;
    }
    // What a transaction wrote into a damaged file is not committed.
    if (qstrcmp(sql, "COMMIT;") == 0 && SqlCipher::isDamaged(m_d->db)) {
        sqlite3_exec(m_d->db, "ROLLBACK;", nullptr, nullptr, nullptr);
        setLastError(QSqlError(
            errorText, tr("The database file is damaged: nothing more is written to it"), QSqlError::TransactionError));
        return false;
    }
    const int rc = sqlite3_exec(m_d->db, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        setLastError(SqlCipher::makeError(m_d->db, errorText, QSqlError::TransactionError, rc));
        SqlCipher::noteDamage(m_d->db, rc);
        return false;
    }
    if (qstrcmp(sql, "COMMIT;") == 0)
        StoreSpace::noteWritten();
    return true;
}

bool SqlCipherDriver::beginTransaction()
{
    return runSimple("BEGIN IMMEDIATE;", tr("Unable to begin transaction"));
}

bool SqlCipherDriver::commitTransaction()
{
    return runSimple("COMMIT;", tr("Unable to commit transaction"));
}

bool SqlCipherDriver::rollbackTransaction()
{
    return runSimple("ROLLBACK;", tr("Unable to roll back transaction"));
}

QStringList SqlCipherDriver::tables(QSql::TableType type) const
{
    QStringList names;
    if (!m_d->db)
        return names;
    QStringList conditions;
    if (type & QSql::Tables)
        conditions << QStringLiteral("(type = 'table' AND substr(name, 1, 7) <> 'sqlite_')");
    if (type & QSql::Views)
        conditions << QStringLiteral("type = 'view'");
    if (type & QSql::SystemTables)
        conditions << QStringLiteral("(type = 'table' AND substr(name, 1, 7) = 'sqlite_')");
    if (conditions.isEmpty())
        return names;
    const QString where = conditions.join(QLatin1String(" OR "));
    const QByteArray sql = QStringLiteral("SELECT name FROM sqlite_master WHERE %1 "
                                          "UNION ALL SELECT name FROM sqlite_temp_master WHERE %1;")
                               .arg(where)
                               .toUtf8();
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(m_d->db, sql.constData(), sql.size(), &stmt, nullptr) != SQLITE_OK)
        return names;
    while (sqlite3_step(stmt) == SQLITE_ROW)
        names << columnText(stmt, 0);
    sqlite3_finalize(stmt);
    // The schema tables themselves are not listed in the schema.
    if (type & QSql::SystemTables)
        names << QStringLiteral("sqlite_master");
    return names;
}

QSqlRecord SqlCipherDriver::record(const QString &tableName) const
{
    QSqlRecord record;
    const QString table = stripDelimiters(tableName, TableName);
    for (const ColumnInfo &info : tableColumns(m_d->db, escapeIdentifier(table, TableName)))
        record.append(fieldOf(info, table));
    return record;
}

QSqlIndex SqlCipherDriver::primaryIndex(const QString &tableName) const
{
    const QString table = stripDelimiters(tableName, TableName);
    QSqlIndex index(table);
    QList<ColumnInfo> keyColumns;
    for (const ColumnInfo &info : tableColumns(m_d->db, escapeIdentifier(table, TableName))) {
        if (info.primaryKeyPosition > 0)
            keyColumns.append(info);
    }
    std::sort(keyColumns.begin(), keyColumns.end(),
        [](const ColumnInfo &a, const ColumnInfo &b) { return a.primaryKeyPosition < b.primaryKeyPosition; });
    for (const ColumnInfo &info : qAsConst(keyColumns))
        index.append(fieldOf(info, table));
    return index;
}

QString SqlCipherDriver::escapeIdentifier(const QString &identifier, IdentifierType type) const
{
    if (identifier.isEmpty() || isIdentifierEscaped(identifier, type))
        return identifier;
    QString escaped = identifier;
    escaped.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

bool SqlCipherDriver::isIdentifierEscaped(const QString &identifier, IdentifierType) const
{
    if (identifier.size() < 2)
        return false;
    const QChar first = identifier.at(0);
    const QChar last = identifier.at(identifier.size() - 1);
    return (first == QLatin1Char('"') && last == QLatin1Char('"'))
        || (first == QLatin1Char('[') && last == QLatin1Char(']'))
        || (first == QLatin1Char('`') && last == QLatin1Char('`'));
}

QString SqlCipherDriver::stripDelimiters(const QString &identifier, IdentifierType type) const
{
    if (!isIdentifierEscaped(identifier, type))
        return identifier;
    QString inner = identifier.mid(1, identifier.size() - 2);
    const QChar quote = identifier.at(0);
    if (quote == QLatin1Char('"'))
        inner.replace(QLatin1String("\"\""), QLatin1String("\""));
    else if (quote == QLatin1Char('`'))
        inner.replace(QLatin1String("``"), QLatin1String("`"));
    return inner;
}

QString SqlCipherDriver::formatValue(const QSqlField &field, bool trimStrings) const
{
    if (field.isNull())
        return QStringLiteral("NULL");
    const QVariant value = field.value();
    auto quoted = [](QString text) {
        return QLatin1Char('\'') + text.replace(QLatin1Char('\''), QLatin1String("''")) + QLatin1Char('\'');
    };
    switch (value.userType()) {
    case QMetaType::QByteArray:
        return QLatin1String("X'") + QString::fromLatin1(value.toByteArray().toHex()) + QLatin1Char('\'');
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::QDateTime:
        return quoted(SqlCipher::dateTimeToText(value.toDateTime()));
    case QMetaType::QDate:
        return quoted(value.toDate().toString(Qt::ISODate));
    case QMetaType::QTime:
        return quoted(value.toTime().toString(QStringLiteral("HH:mm:ss.zzz")));
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        // Beyond SQLite's integers the digits are kept as text, as when bound.
        if (value.toULongLong() > quint64(std::numeric_limits<qint64>::max()))
            return quoted(QString::number(value.toULongLong()));
        return QString::number(value.toULongLong());
    default:
        return QSqlDriver::formatValue(field, trimStrings);
    }
}

bool SqlCipherDriver::ContentMark::operator==(const ContentMark &other) const
{
    return isValid() && other.isValid() && connection == other.connection && dataVersion == other.dataVersion
        && changes == other.changes && schemaVersion == other.schemaVersion;
}

SqlCipherDriver::ContentMark SqlCipherDriver::contentMark() const
{
    ContentMark mark;
    // Our own uncommitted rows may still be rolled back, and a rollback
    // changes no counter: nothing read inside a transaction is kept.
    if (!m_d->db || !sqlite3_get_autocommit(m_d->db))
        return mark;
    QString dataVersion;
    QString schemaVersion;
    // data_version moves with every commit of another connection (of any
    // process), total_changes with every row this connection changes, and
    // schema_version with every schema change, ours included.
    if (queryText(m_d->db, "PRAGMA data_version;", &dataVersion) != SQLITE_OK
        || queryText(m_d->db, "PRAGMA schema_version;", &schemaVersion) != SQLITE_OK)
        return mark;
    bool dataOk = false;
    bool schemaOk = false;
    const qint64 data = dataVersion.toLongLong(&dataOk);
    const qint64 schema = schemaVersion.toLongLong(&schemaOk);
    if (!dataOk || !schemaOk)
        return mark;
    mark.valid = true;
    mark.connection = m_d->openSerial;
    mark.dataVersion = data;
    mark.schemaVersion = schema;
    mark.changes = sqlite3_total_changes(m_d->db);
    return mark;
}

SqlCipherDriver::ContentMark SqlCipherDriver::contentMark(const QSqlDatabase &db)
{
    const auto *driver = qobject_cast<const SqlCipherDriver *>(db.driver());
    return driver ? driver->contentMark() : ContentMark();
}

sqlite3 *SqlCipherDriver::connectionOf(const QSqlDatabase &db)
{
    const auto *driver = qobject_cast<const SqlCipherDriver *>(db.driver());
    return driver ? driver->m_d->db : nullptr;
}

void registerSqlCipherDriver()
{
    static std::once_flag once;
    std::call_once(once, [] {
        QSqlDatabase::registerSqlDriver(QLatin1String(SqlCipherDriverName), new QSqlDriverCreator<SqlCipherDriver>);
    });
}
