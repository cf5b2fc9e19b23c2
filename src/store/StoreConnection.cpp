#include "StoreConnection.h"

#include "FileUtils.h"
#include "NamedLogger.h"
#include "PasswordHolder.h"
#include "SqlCipherDriver.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QUuid>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

static NamedLogger logger("DbManager");

namespace {

std::atomic<quint64> s_checkpoints { 0 };
// A WAL's own header; a WAL no longer than it holds no frame.
constexpr qint64 kWalHeaderBytes = 32;
thread_local StoreConnection::WriteTurn::Times t_turnTimes;
// This thread makes the commit that begins the WAL: its turn's end does not
// checkpoint again.
thread_local bool t_beginningLog = false;

// Whether the statement (a journal_mode pragma) answers WAL mode.
bool answersWal(QSqlQuery &query, const QString &statement)
{
    const bool wal = query.exec(statement) && query.next()
        && query.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) == 0;
    query.finish();
    return wal;
}

QString passwordFor(StoreConnection::Key key)
{
    PasswordHolder *holder = PasswordHolder::instance();
    switch (key) {
    case StoreConnection::Key::Previous:
        return QString::fromUtf8(holder->previousPassword());
    case StoreConnection::Key::New:
        return QString::fromUtf8(holder->currentPassword());
    case StoreConnection::Key::Current:
        break;
    }
    return QString::fromUtf8(holder->password());
}

bool exec(QSqlDatabase &db, const QString &statement)
{
    QSqlQuery query(db);
    if (query.exec(statement))
        return true;
    logger.warn() << "Cannot set up the store connection:" << statement << query.lastError().text();
    return false;
}

// The process's write turn: one writer at a time, a thread may take it again
// while it holds it, and the window's thread goes before the others waiting.
class WriteTurns
{
public:
    bool take(bool window)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const std::thread::id self = std::this_thread::get_id();
        if (m_depth > 0 && m_owner == self) {
            ++m_depth;
            return true;
        }
        if (window) {
            ++m_windowWaiting;
            const bool free = m_free.wait_for(
                lock, std::chrono::milliseconds(StoreConnection::kWindowTurnWaitMs), [this] { return m_depth == 0; });
            --m_windowWaiting;
            if (!free) {
                m_free.notify_all();
                return false;
            }
        } else {
            m_free.wait(lock, [this] { return m_depth == 0 && m_windowWaiting == 0; });
        }
        m_owner = self;
        m_depth = 1;
        return true;
    }
    bool windowWaits()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_windowWaiting > 0;
    }
    // Whether the turn has ended (not merely one level of it).
    bool give()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (--m_depth > 0)
            return false;
        m_owner = std::thread::id();
        m_free.notify_all();
        return true;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_free;
    std::thread::id m_owner;
    int m_depth = 0;
    int m_windowWaiting = 0;
};

WriteTurns &writeTurns()
{
    static WriteTurns turns;
    return turns;
}

// Whether every frame of the WAL is in the file (or there is none): a
// passive checkpoint first, unless checkpoints are held.
bool checkpoint(const QSqlDatabase &db)
{
    if (SqlCipherDriver::checkpointsHeld()) {
        // Nothing is copied now; only a WAL without a frame begins anew.
        const QFileInfo wal(db.databaseName() + QStringLiteral("-wal"));
        return !wal.exists() || wal.size() < kWalHeaderBytes;
    }
    QString error;
    bool wholeLog = false;
    if (SqlCipherDriver::checkpoint(db, SqlCipherDriver::Checkpoint::Passive, &error, &wholeLog))
        ++s_checkpoints;
    else if (!error.isEmpty())
        logger.warn() << "Cannot move the write-ahead log into the store file:" << error;
    return wholeLog;
}

// The commit that begins the WAL anew, made here: the schema version's page
// written again, unchanged, so the rows read and kept before it stay current.
void beginLog(const QSqlDatabase &db)
{
    t_beginningLog = true;
    const auto ended = qScopeGuard([] { t_beginningLog = false; });
    const SqlCipherDriver::UnchangingWrites unchanging;
    StoreConnection::WriteTurn turn(db);
    QSqlDatabase connection = db;
    if (!connection.transaction()) {
        logger.warn() << "Cannot begin the write-ahead log:" << connection.lastError().text();
        return;
    }
    QSqlQuery query(connection);
    bool written = query.exec(QStringLiteral("PRAGMA user_version")) && query.next();
    const int version = written ? query.value(0).toInt() : 0;
    query.finish();
    written = written && query.exec(QStringLiteral("PRAGMA user_version = %1").arg(version));
    if (written && connection.commit())
        return;
    logger.warn() << "Cannot begin the write-ahead log:" << query.lastError().text() << connection.lastError().text();
    connection.rollback();
}

} // namespace

bool StoreConnection::isWindowThread()
{
    const QCoreApplication *application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

bool StoreConnection::open(QSqlDatabase *db, const QString &path, Key key, Journal journal)
{
    registerSqlCipherDriver();
    *db = QSqlDatabase::addDatabase(
        QLatin1String(SqlCipherDriverName), QUuid::createUuid().toString(QUuid::WithBraces));
    db->setPassword(passwordFor(key));
    db->setConnectOptions(
        QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(isWindowThread() ? kWindowBusyTimeoutMs : kBusyTimeoutMs));
    db->setDatabaseName(path);
    if (!db->open())
        return false;
    // Before the WAL's files are made: they take the store file's mode.
    FileUtils::restrictFileToOwner(path);
    if (journal == Journal::AsItIs)
        return true;
    QSqlQuery mode(*db);
    if (!answersWal(mode, QStringLiteral("PRAGMA journal_mode = WAL"))) {
        // Another process may hold the file in rollback mode; the connection
        // works as before, and a later start converts the file.
        logger.warn() << "The store file is not in write-ahead-log mode:" << mode.lastError().text();
    }
    for (const QString &suffix : { QStringLiteral("-wal"), QStringLiteral("-shm") }) {
        if (QFileInfo::exists(path + suffix))
            FileUtils::restrictFileToOwner(path + suffix);
    }
    exec(*db, QStringLiteral("PRAGMA synchronous = NORMAL"));
    exec(*db, QStringLiteral("PRAGMA journal_size_limit = %1").arg(kWalSizeLimit));
    return true;
}

bool StoreConnection::syncCommits(const QSqlDatabase &db)
{
    const QString wal = db.databaseName() + QStringLiteral("-wal");
    // Without a WAL every commit is in the file, put on disk by the
    // checkpoint that emptied it.
    if (!QFileInfo::exists(wal))
        return true;
    const FileUtils::SyncResult synced = FileUtils::syncToDisk({ wal });
    if (synced.allSynced())
        return true;
    // Gone between the look and the sync: checkpointed, as above.
    if (synced.outcomeOf(wal) == FileUtils::SyncOutcome::NotOpened && !QFileInfo::exists(wal))
        return true;
    logger.error() << "Cannot put the store's last commits on disk:" << wal;
    return false;
}

StoreConnection::WriteTurn::WriteTurn(const QSqlDatabase &db)
    : m_db(db)
{
    m_since.start();
    m_held = writeTurns().take(isWindowThread());
    t_turnTimes.waitedMs += m_since.restart();
    if (!m_held)
        logger.warn() << "The window writes without its turn: another writer of the store has held it for"
                      << kWindowTurnWaitMs << "ms";
}

StoreConnection::WriteTurn::~WriteTurn()
{
    if (!m_held || !writeTurns().give())
        return;
    const qint64 heldMs = m_since.elapsed();
    t_turnTimes.longestHeldMs = qMax(t_turnTimes.longestHeldMs, heldMs);
    if (heldMs > kWindowTurnWaitMs && !isWindowThread()) {
        const QThread *thread = QThread::currentThread();
        logger.info() << "The store's write turn was held" << heldMs << "ms by the thread"
                      << (thread->objectName().isEmpty() ? QString::fromLatin1(thread->metaObject()->className())
                                                         : thread->objectName());
    }
    // The window's thread never waits for the disk syncs of a checkpoint.
    if (isWindowThread() || t_beginningLog || SqlCipherDriver::walFrames(m_db) < kCheckpointFrames
        || SqlCipherDriver::checkpointsHeld())
        return;
    if (checkpoint(m_db))
        beginLog(m_db);
}

void StoreConnection::beginLogAhead(const QSqlDatabase &db)
{
    if (isWindowThread())
        return;
    QSqlQuery mode(db);
    if (answersWal(mode, QStringLiteral("PRAGMA journal_mode")) && checkpoint(db))
        beginLog(db);
}

bool StoreConnection::WriteTurn::windowWaits()
{
    return writeTurns().windowWaits();
}

StoreConnection::WriteTurn::Times StoreConnection::WriteTurn::takeTimes()
{
    const Times times = t_turnTimes;
    t_turnTimes = Times();
    return times;
}

quint64 StoreConnection::checkpointsMade()
{
    return s_checkpoints;
}
