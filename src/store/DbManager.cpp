#include "DbManager.h"

#include "DownloadRecords.h"

#include "FileUtils.h"
#include "NamedLogger.h"
#include "PasswordHolder.h"
#include "SqlCipherDriver.h"
#include "StoreDamage.h"
#include "StoreReadCache_p.h"
#include "Utils.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTextStream>
#include <QUuid>
#include <atomic>
#include <mutex>

static NamedLogger logger("DbManager");

// Resources of a static library are registered by hand, once.
static void registerSqlUpdates()
{
    Q_INIT_RESOURCE(sqlupdates);
}

static void initStoreResources()
{
    static std::once_flag once;
    std::call_once(once, registerSqlUpdates);
}

namespace {

const QString kDriverName = QStringLiteral("QSQLITE_CIPHER");
const QString kDbFileName = QStringLiteral("db.dat");
const QString kDbFolder = QStringLiteral("db");
const QString kScriptSeparator = QStringLiteral("/**/");
const QString kScriptFolder = QStringLiteral("sqlupdates");
// The page cache of a connection. A conversation page with its count keeps
// about 27 MiB of pages at 100,000 messages (the email_thread index that the
// grouping walks, the folder and References indexes of the page): 16 or 24
// MiB cannot hold it and every request decrypts it again, 32 MiB just holds
// it, 40 MiB leaves room for about 145,000 messages. Above that the pages
// outgrow the cache and a request reads them from the file again: at
// 300,000 messages the grouping walks about 69 MiB, which 48 MiB did not
// hold either, and 48 MiB only added 8 MiB to the memory of the start. SQLite
// fills the cache only as pages are read, but keeps what it read up to this
// size.
const char kPageCacheStatement[] = "PRAGMA cache_size = -40960;";
// The cache of a background worker's connection (useWorkerPageCache).
const char kWorkerPageCacheStatement[] = "PRAGMA cache_size = -8192;";

std::atomic<bool> s_wasDbVersionBelow18 { false };
std::atomic<bool> s_wasDbVersionAtLeast22 { false };

QMutex s_checkHookLock;
std::function<void(const QSqlDatabase &)> s_checkHook;

} // namespace

DbManager::DbManager(QObject *parent)
    : QObject(parent)
{
    openDb(&m_db, kDbFileName);
    QSqlQuery query(m_db);
    query.exec(QStringLiteral("PRAGMA foreign_keys = ON;"));
}

DbManager::~DbManager()
{
    logger.debug(this) << Q_FUNC_INFO;
    const QString name = m_db.connectionName();
    dropReusedQueries();
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(name);
}

QString DbManager::driverName()
{
    return kDriverName;
}

QString DbManager::connectionName() const
{
    return m_db.connectionName();
}

QString DbManager::dbFilePath(const QString &fileName)
{
    return QStringLiteral("%1%2/%3").arg(Utils::dataDir(), kDbFolder, fileName);
}

bool DbManager::dbFileExists()
{
    return QFile::exists(dbFilePath(kDbFileName));
}

bool DbManager::wasDbVersionBelow18()
{
    return s_wasDbVersionBelow18;
}

bool DbManager::wasDbVersionAtLeast22()
{
    return s_wasDbVersionAtLeast22;
}

void DbManager::setWasDbVersionBelow18()
{
    s_wasDbVersionBelow18 = true;
}

bool DbManager::openConnection(
    QSqlDatabase *db, const QString &fileName, StoreConnection::Key key, StoreConnection::Journal journal)
{
    initStoreResources();
    const QString dataDir = Utils::dataDir();
    if (!QDir(dataDir).exists(kDbFolder))
        FileUtils::makeOwnerOnlyFolder(dataDir + kDbFolder);
    if (!StoreConnection::open(db, dbFilePath(fileName), key, journal))
        return false;
    if (!addSearchFunction(*db))
        logger.warn() << "Cannot add the search function; searches on this connection use LIKE alone";
    QSqlQuery query(*db);
    if (!query.exec(QLatin1String(kPageCacheStatement)))
        logger.warn() << "Cannot size the page cache:" << query.lastError().text();
    return true;
}

void DbManager::useWorkerPageCache()
{
    QSqlQuery query(m_db);
    if (!query.exec(QLatin1String(kWorkerPageCacheStatement)))
        logger.warn() << "Cannot size the page cache:" << query.lastError().text();
}

bool DbManager::openDb(QSqlDatabase *db, const QString &fileName)
{
    if (openConnection(db, fileName, StoreConnection::Key::Current))
        return true;
    const QString error = db->lastError().text();
    logger.error(this) << "Cannot open the database:" << error;
    emit connectionError(error);
    return false;
}

bool DbManager::openDbWithPreviousPassword(QSqlDatabase *db, const QString &fileName, bool failureIsError)
{
    if (!openConnection(db, fileName, StoreConnection::Key::Previous, StoreConnection::Journal::AsItIs)) {
        if (failureIsError)
            logger.error() << "Cannot open the database with the previous password:" << db->lastError().text();
        else
            logger.debug() << "The database does not open with the previous password";
        return false;
    }
    QSqlQuery query(*db);
    query.exec(QStringLiteral("PRAGMA foreign_keys = ON;"));
    return true;
}

QString DbManager::setAsideEmptyDbFile()
{
    const QString path = dbFilePath(kDbFileName);
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile() || info.size() != 0)
        return QString();
    const QString dated
        = path + QStringLiteral(".empty-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = dated;
    for (int n = 2; QFileInfo::exists(aside) || QFileInfo::exists(aside + QStringLiteral("-wal")); ++n)
        aside = dated + QStringLiteral("-%1").arg(n);
    if (!QFile::rename(path, aside)) {
        logger.error() << "setAsideEmptyDbFile: cannot rename the empty store file" << path;
        return QString();
    }
    // The library would delete a log beside an empty file at its opening:
    // whatever it holds is kept with the file.
    const QString wal = path + QStringLiteral("-wal");
    if (QFileInfo::exists(wal) && !QFile::rename(wal, aside + QStringLiteral("-wal")))
        logger.error() << "setAsideEmptyDbFile: cannot keep the write-ahead log" << wal;
    QFile::remove(path + QStringLiteral("-shm"));
    logger.error() << "setAsideEmptyDbFile: the store file was empty; kept as" << aside;
    return aside;
}

bool DbManager::init(StartIndexes indexes)
{
    // A file that does not read with the key lists no tables either: it is
    // no new database, and nothing is created in it.
    {
        QSqlQuery probe(m_db);
        if (!probe.exec(QStringLiteral("SELECT count(*) FROM sqlite_master"))) {
            logger.error(this) << "init: the store file cannot be read with the key; it is left as it is;"
                               << probe.lastError().text();
            return false;
        }
    }
    const QStringList tables = m_db.tables(QSql::Tables);
    // A page of the account list that does not read ("database disk image is
    // malformed") makes the file as unusable as a wrong key: an empty client
    // would look like a store without accounts. Found before any write.
    if (tables.contains(QStringLiteral("profile")) && !accountListReads())
        return false;
    if (tables.isEmpty()) {
        // What the groupings kept of a store of the same name is not this one's.
        SharedWorkspaces::forget(m_db.databaseName());
        // A new database is made in one transaction: a start that is cut off
        // half-way leaves an empty file that the next start creates again,
        // never a partial schema that no later start could repair.
        const bool began = m_db.transaction();
        const bool created = createTables(m_db) && addDefaultAddressBooks() && addDefaultApplicationSettings()
            && addDefaultImportServers();
        if (!began) {
            logger.error(this) << "init: cannot begin the creation transaction;" << m_db.lastError();
        } else if (created) {
            if (!m_db.commit())
                logger.error(this) << "init: cannot commit the new database;" << m_db.lastError();
        } else {
            logger.error(this) << "init: creating the database failed; nothing is kept";
            m_db.rollback();
        }
    } else {
        checkDbVersion(m_db);
    }
    if (createIndexes(indexes))
        DownloadRecords(this).moveEarlierUnconfirmedRecords();
    return true;
}

bool DbManager::accountListReads()
{
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    bool read = query.exec(QStringLiteral("SELECT * FROM profile"));
    while (read && query.next()) { }
    read = read && !query.lastError().isValid();
    if (!read) {
        logger.error(this) << "init: the account list of the store file cannot be read; it is left as it is;"
                           << query.lastError().text();
    }
    return read;
}

void DbManager::setCheckHook(const std::function<void(const QSqlDatabase &)> &hook)
{
    QMutexLocker locker(&s_checkHookLock);
    s_checkHook = hook;
}

DbManager::FileVerdict DbManager::checkFile()
{
    // A connection that did not open runs no statement, and a statement on
    // it fails without an error: nothing was read, so nothing was found.
    if (!m_db.isOpen()) {
        logger.error(this) << "checkFile: the store connection is not open; no verdict;" << m_db.lastError().text();
        return FileVerdict::NoVerdict;
    }
    QString file;
    {
        QSqlQuery query(m_db);
        query.setForwardOnly(true);
        if (query.exec(QStringLiteral("PRAGMA database_list"))) {
            while (query.next()) {
                if (query.value(1).toString() == QLatin1String("main"))
                    file = query.value(2).toString();
            }
        }
    }
    // Every page is read once: a page cache beyond the few pages of the b-tree
    // path being walked would only keep what the check has passed (and count
    // in the start's peak memory on a large store).
    {
        QSqlQuery cacheSize(m_db);
        if (!cacheSize.exec(QStringLiteral("PRAGMA cache_size = -1024")))
            logger.warn(this) << "checkFile: cannot size the page cache;" << cacheSize.lastError().text();
    }
    // One read transaction: the check reads the store as it was when it
    // began, to its end, while the other connections commit into the log.
    QSqlQuery begin(m_db);
    QSqlQuery snapshot(m_db);
    if (!begin.exec(QStringLiteral("BEGIN")) || !snapshot.exec(QStringLiteral("SELECT count(*) FROM sqlite_master"))
        || !snapshot.next()) {
        const QSqlError failure = snapshot.lastError().isValid() ? snapshot.lastError() : begin.lastError();
        logger.error(this) << "checkFile: cannot begin reading the store file; no verdict;" << failure.text();
        QSqlQuery(m_db).exec(QStringLiteral("ROLLBACK"));
        return StoreDamage::found() ? FileVerdict::Damaged : FileVerdict::NoVerdict;
    }
    snapshot.finish();
    {
        std::function<void(const QSqlDatabase &)> hook;
        {
            QMutexLocker locker(&s_checkHookLock);
            hook = s_checkHook;
        }
        if (hook)
            hook(m_db);
    }
    // The full check: the quick one walks the b-trees but never compares a
    // row with its index entries, so damage inside a row or an index entry
    // of a file without page check codes passes it. A statement that fails
    // on a damaged page is reported by the driver.
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    QStringList findings;
    int lines = 0;
    if (query.exec(QStringLiteral("PRAGMA integrity_check"))) {
        while (query.next()) {
            ++lines;
            const QString line = query.value(0).toString();
            if (line != QLatin1String("ok") && findings.size() < 10)
                findings << line;
        }
    }
    const QSqlError failure = query.lastError();
    query.finish();
    QSqlQuery(m_db).exec(QStringLiteral("COMMIT"));
    if (SqlCipherDriver::readingStopped(m_db)) {
        logger.info(this) << "checkFile: the check was stopped; no verdict";
        return FileVerdict::NoVerdict;
    }
    if (failure.isValid()) {
        // A lock or a lack of memory says nothing of the file: the check
        // runs again. Any other failure to read it is damage.
        const int code = failure.nativeErrorCode().toInt() & 0xff;
        logger.error(this) << "checkFile: the check ended early;" << failure.text();
        if (findings.isEmpty() && !StoreDamage::found()
            && (code == 5 /* SQLITE_BUSY */ || code == 6 /* SQLITE_LOCKED */ || code == 7 /* SQLITE_NOMEM */
                || code == 9 /* SQLITE_INTERRUPT */))
            return FileVerdict::NoVerdict;
        findings << failure.databaseText();
    } else if (lines == 0) {
        logger.error(this) << "checkFile: the check gave no line; no verdict";
        return FileVerdict::NoVerdict;
    }
    if (findings.isEmpty())
        return FileVerdict::Sound;
    logger.error(this) << "checkFile: the store file is damaged:" << findings.join(QLatin1String("; "));
    if (!file.isEmpty())
        StoreDamage::report(file, findings.first());
    return FileVerdict::Damaged;
}

void DbManager::stopReading()
{
    SqlCipherDriver::stopReading(m_db);
}

bool DbManager::syncCommits()
{
    return StoreConnection::syncCommits(m_db);
}

void DbManager::beginLogAhead()
{
    StoreConnection::beginLogAhead(m_db);
}

void DbManager::checkDbVersion(QSqlDatabase &db)
{
    int version = 0;
    {
        QSqlQuery query(db);
        if (query.exec(QStringLiteral("PRAGMA user_version;")) && query.next())
            version = query.value(QStringLiteral("user_version")).toInt();
    }
    s_wasDbVersionAtLeast22 = version > 21;
    if (version >= kDbVersion)
        return;

    // The rebuild steps rename a table while others keep referring to it by
    // name; newer SQLite libraries would rewrite those references unless told
    // to rename the old way (older ones ignore the unknown pragma).
    QSqlQuery(db).exec(QStringLiteral("PRAGMA legacy_alter_table = ON;"));
    const bool updated = updateDb(db, version);
    QSqlQuery(db).exec(QStringLiteral("PRAGMA legacy_alter_table = OFF;"));
    if (!updated)
        logger.error(this) << "updateDb() failed";
}

bool DbManager::updateDb(QSqlDatabase &db, int version)
{
    bool result = false;
    for (int step = version + 1; step <= kDbVersion; ++step) {
        result = runUpgradeStep(db, step);
        if (!result)
            return false;
    }
    return result;
}

// One step: the ".pre" script, the ".sql" script and the new version in one
// transaction, then the ".post" script. A failing statement rolls the whole
// step back, so a rebuild never drops its old table without the copy.
bool DbManager::runUpgradeStep(QSqlDatabase &db, int step)
{
    auto path = [step](const char *suffix) {
        return QStringLiteral(":/db/%1/%2.%3").arg(kScriptFolder).arg(step).arg(QLatin1String(suffix));
    };
    QFile pre(path("pre"));
    QFile sql(path("sql"));
    QFile post(path("post"));
    if ((pre.exists() && !pre.open(QIODevice::ReadOnly)) || !sql.open(QIODevice::ReadOnly)
        || (post.exists() && !post.open(QIODevice::ReadOnly))) {
        logger.error(this) << "updateDb: no upgrade script for version" << step;
        return false;
    }

    logger.info(this) << "updateDb: upgrading the database to version" << step;
    execScript(db, pre);
    if (!db.transaction()) {
        logger.error(this) << "updateDb: cannot begin the transaction of version" << step << ";" << db.lastError();
        execScript(db, post);
        return false;
    }
    if (!execScript(db, sql) || !setDbVersion(db, step)) {
        logger.error(this) << "updateDb: version" << step << "failed; its changes are rolled back";
        db.rollback();
        execScript(db, post);
        return false;
    }
    if (!db.commit()) {
        logger.error(this) << "updateDb: cannot commit version" << step << ";" << db.lastError();
        db.rollback();
        execScript(db, post);
        return false;
    }
    const bool postResult = execScript(db, post);
    return step < kDbVersion ? true : postResult;
}

bool DbManager::setDbVersion(QSqlDatabase &db, int version)
{
    QSqlQuery query(db);
    return execQuery(query, QStringLiteral("PRAGMA user_version = %1;").arg(version), Q_FUNC_INFO);
}

bool DbManager::execScript(QSqlDatabase &db, QFile &file)
{
    if (!file.exists()) {
        logger.debug() << "script file" << file.fileName() << "does not exists";
        return true;
    }
    if (!file.isOpen() && !file.open(QIODevice::ReadOnly)) {
        logger.error() << "Cannot open the script file" << file.fileName() << file.errorString();
        return false;
    }
    QTextStream stream(&file);
    stream.setCodec("UTF-8");
    bool result = true;
    while (!stream.atEnd()) {
        QString statement;
        const QString line = stream.readLine();
        if (line != kScriptSeparator) {
            statement.append(line);
            if (!stream.atEnd())
                readStatement(stream, statement);
        }
        if (statement.trimmed().isEmpty())
            break;
        logger.debug() << "exec script: " << statement;
        QSqlQuery query(db);
        result = execQuery(query, statement, Q_FUNC_INFO);
        if (!result)
            break;
    }
    return result;
}

void DbManager::readStatement(QTextStream &stream, QString &statement)
{
    while (!stream.atEnd()) {
        const QString line = stream.readLine();
        if (line == kScriptSeparator)
            return;
        statement.append(line);
    }
}

bool DbManager::runInTransaction(const std::function<void()> &work)
{
    WriteTurn turn(m_db);
    if (!m_db.transaction()) {
        logger.error(this) << Q_FUNC_INFO << "cannot begin a transaction;" << m_db.lastError();
        return false;
    }
    work();
    if (m_db.commit())
        return true;
    logger.error(this) << Q_FUNC_INFO << "commit failed;" << m_db.lastError();
    m_db.rollback();
    return false;
}

int DbManager::runInPieces(int count, const std::function<bool(int)> &piece)
{
    int committed = 0;
    while (committed < count) {
        int next = committed;
        const bool done = runAllOrNothing([&] {
            do {
                if (!piece(next++))
                    return false;
            } while (next < count && !WriteTurn::windowWaits());
            return true;
        });
        if (!done)
            break;
        committed = next;
    }
    return committed;
}

bool DbManager::runAllOrNothing(const std::function<bool()> &work)
{
    WriteTurn turn(m_db);
    if (!m_db.transaction()) {
        logger.error(this) << Q_FUNC_INFO << "cannot begin a transaction;" << m_db.lastError();
        return false;
    }
    if (!work()) {
        m_db.rollback();
        return false;
    }
    if (m_db.commit())
        return true;
    logger.error(this) << Q_FUNC_INFO << "commit failed;" << m_db.lastError();
    m_db.rollback();
    return false;
}
