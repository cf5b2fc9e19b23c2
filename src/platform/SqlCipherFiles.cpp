// The file layer under every connection of the driver, and what follows
// each commit of a connection in write-ahead-log mode.
//
// Checkpoints held. SQLite copies a WAL into its main file in a checkpoint:
// one that a program asks for, one that a connection makes by itself after
// its commits (wal_autocheckpoint, which the driver's own WAL hook replaces,
// so none), and one when the last connection to the file closes. For the
// last, SQLite first takes the exclusive lock of the main file, and goes on
// without the checkpoint, leaving the WAL and its index as they are, when it
// cannot. So while checkpoints are held the layer refuses that lock on a main
// file whose connection uses the WAL (it has mapped the WAL index): in WAL
// mode nothing else takes it, while a connection still in rollback mode
// (the conversion to WAL, the rollback of a hot journal) gets it as before.
// The WAL grows meanwhile; what would write it past the held limit fails as
// a full disk would.
//
// Readings stopped. A reading can be asked to stop (SqlCipherDriver::
// stopReading): the check of the whole file reads it in a walk of its
// b-trees that sqlite3_interrupt cannot stop (SQLite looks at the interrupt
// between the steps of a statement, and the walk is one step), so a quit
// would wait for its end. Once asked, the reads of the connection's main file
// fail (SQLITE_IOERR_READ, never a short read, which SQLite would take for
// zeros): the walk runs to its end over pages it cannot read, within
// milliseconds, and its owner knows that what it read is no finding. Every
// statement of the connection stops within a few thousand steps as well (a
// progress handler looks at the flag): a statement begun after the ask, or
// one that reads pages the connection holds already, fails with
// SQLITE_INTERRUPT instead of running to its end.
//
// Commits counted. A connection in WAL mode writes only while it holds the
// WAL's write lock (the first lock of the WAL index), and a commit becomes
// visible to new readings before that lock is let go. So each write
// transaction counts as begun when its connection takes that lock and as
// ended once it has let it go (committed or not): see
// SqlCipherDriver::commitsBegun.

#include "SqlCipherDriver.h"
#include "SqlCipherDriver_p.h"

#include <QMutexLocker>
#include <QSqlDatabase>

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

namespace {

const char kVfsName[] = "nmc-store";

std::atomic<bool> s_checkpointsHeld { false };
std::atomic<qint64> s_heldWalLimit { SqlCipherDriver::kHeldWalLimit };
std::atomic<quint64> s_commitsBegun { 0 };
std::atomic<quint64> s_commitsEnded { 0 };
thread_local bool t_unchangingWrites = false;

enum class Kind { Other, Main, Wal };

struct StoreFile
{
    sqlite3_file base;
    sqlite3_file *real; // right behind this struct, in the same allocation
    Kind kind;
    // A main file whose connection has mapped the WAL index: it is in WAL mode.
    std::atomic<bool> usesWal;
    // A main file's: its connection was asked to stop reading.
    const std::atomic<bool> *stopped;
    // A main file's: its connection holds the WAL's write lock.
    bool writing;
};

// The WAL index's lock of the one writer (WAL_WRITE_LOCK).
constexpr int kWalWriteLock = 0;

// The flag of the connection whose main file is being opened on this thread.
thread_local const std::atomic<bool> *t_openingStopFlag = nullptr;
thread_local quint64 t_syncs = 0;

StoreFile *fileOf(sqlite3_file *f)
{
    return reinterpret_cast<StoreFile *>(f);
}

sqlite3_file *realOf(sqlite3_file *f)
{
    return fileOf(f)->real;
}

int xClose(sqlite3_file *f)
{
    return realOf(f)->pMethods->xClose(realOf(f));
}

int xRead(sqlite3_file *f, void *buffer, int amount, sqlite3_int64 offset)
{
    const StoreFile *file = fileOf(f);
    if (file->stopped && file->stopped->load(std::memory_order_relaxed))
        return SQLITE_IOERR_READ;
    return file->real->pMethods->xRead(file->real, buffer, amount, offset);
}

int xWrite(sqlite3_file *f, const void *buffer, int amount, sqlite3_int64 offset)
{
    if (fileOf(f)->kind == Kind::Wal && s_checkpointsHeld.load() && offset + amount > s_heldWalLimit.load())
        return SQLITE_FULL;
    return realOf(f)->pMethods->xWrite(realOf(f), buffer, amount, offset);
}

int xTruncate(sqlite3_file *f, sqlite3_int64 size)
{
    return realOf(f)->pMethods->xTruncate(realOf(f), size);
}

int xSync(sqlite3_file *f, int flags)
{
    ++t_syncs;
    return realOf(f)->pMethods->xSync(realOf(f), flags);
}

int xFileSize(sqlite3_file *f, sqlite3_int64 *size)
{
    return realOf(f)->pMethods->xFileSize(realOf(f), size);
}

int xLock(sqlite3_file *f, int lock)
{
    StoreFile *file = fileOf(f);
    if (lock == SQLITE_LOCK_EXCLUSIVE && file->kind == Kind::Main && file->usesWal.load() && s_checkpointsHeld.load())
        return SQLITE_BUSY;
    return file->real->pMethods->xLock(file->real, lock);
}

int xUnlock(sqlite3_file *f, int lock)
{
    return realOf(f)->pMethods->xUnlock(realOf(f), lock);
}

int xCheckReservedLock(sqlite3_file *f, int *out)
{
    return realOf(f)->pMethods->xCheckReservedLock(realOf(f), out);
}

int xFileControl(sqlite3_file *f, int op, void *arg)
{
    return realOf(f)->pMethods->xFileControl(realOf(f), op, arg);
}

int xSectorSize(sqlite3_file *f)
{
    return realOf(f)->pMethods->xSectorSize(realOf(f));
}

int xDeviceCharacteristics(sqlite3_file *f)
{
    return realOf(f)->pMethods->xDeviceCharacteristics(realOf(f));
}

int xShmMap(sqlite3_file *f, int region, int size, int extend, void volatile **out)
{
    fileOf(f)->usesWal = true;
    return realOf(f)->pMethods->xShmMap(realOf(f), region, size, extend, out);
}

int xShmLock(sqlite3_file *f, int offset, int n, int flags)
{
    StoreFile *file = fileOf(f);
    const int rc = file->real->pMethods->xShmLock(file->real, offset, n, flags);
    if (rc != SQLITE_OK || !(flags & SQLITE_SHM_EXCLUSIVE) || offset > kWalWriteLock || offset + n <= kWalWriteLock)
        return rc;
    if ((flags & SQLITE_SHM_LOCK) && !file->writing && !t_unchangingWrites) {
        file->writing = true;
        ++s_commitsBegun;
    } else if ((flags & SQLITE_SHM_UNLOCK) && file->writing) {
        file->writing = false;
        ++s_commitsEnded;
    }
    return rc;
}

void xShmBarrier(sqlite3_file *f)
{
    realOf(f)->pMethods->xShmBarrier(realOf(f));
}

int xShmUnmap(sqlite3_file *f, int deleteFlag)
{
    return realOf(f)->pMethods->xShmUnmap(realOf(f), deleteFlag);
}

// Version 2: no memory-mapped pages.
const sqlite3_io_methods kMethods
    = { 2, xClose, xRead, xWrite, xTruncate, xSync, xFileSize, xLock, xUnlock, xCheckReservedLock, xFileControl,
          xSectorSize, xDeviceCharacteristics, xShmMap, xShmLock, xShmBarrier, xShmUnmap, nullptr, nullptr };

sqlite3_vfs *realVfs(sqlite3_vfs *vfs)
{
    return static_cast<sqlite3_vfs *>(vfs->pAppData);
}

int xOpen(sqlite3_vfs *vfs, const char *name, sqlite3_file *f, int flags, int *outFlags)
{
    sqlite3_vfs *real = realVfs(vfs);
    StoreFile *file = fileOf(f);
    file->base.pMethods = nullptr;
    file->kind = (flags & SQLITE_OPEN_MAIN_DB) ? Kind::Main : (flags & SQLITE_OPEN_WAL) ? Kind::Wal : Kind::Other;
    new (&file->usesWal) std::atomic<bool>(false);
    file->stopped = (flags & SQLITE_OPEN_MAIN_DB) ? t_openingStopFlag : nullptr;
    file->writing = false;
    file->real = reinterpret_cast<sqlite3_file *>(file + 1);
    const int rc = real->xOpen(real, name, file->real, flags, outFlags);
    if (file->real->pMethods)
        file->base.pMethods = &kMethods;
    return rc;
}

// Everything but opening a file is the real layer's.
int xDelete(sqlite3_vfs *vfs, const char *name, int syncDir)
{
    return realVfs(vfs)->xDelete(realVfs(vfs), name, syncDir);
}

int xAccess(sqlite3_vfs *vfs, const char *name, int flags, int *out)
{
    return realVfs(vfs)->xAccess(realVfs(vfs), name, flags, out);
}

int xFullPathname(sqlite3_vfs *vfs, const char *name, int size, char *out)
{
    return realVfs(vfs)->xFullPathname(realVfs(vfs), name, size, out);
}

void *xDlOpen(sqlite3_vfs *vfs, const char *name)
{
    return realVfs(vfs)->xDlOpen(realVfs(vfs), name);
}

void xDlError(sqlite3_vfs *vfs, int size, char *out)
{
    realVfs(vfs)->xDlError(realVfs(vfs), size, out);
}

void (*xDlSym(sqlite3_vfs *vfs, void *handle, const char *symbol))(void)
{
    return realVfs(vfs)->xDlSym(realVfs(vfs), handle, symbol);
}

void xDlClose(sqlite3_vfs *vfs, void *handle)
{
    realVfs(vfs)->xDlClose(realVfs(vfs), handle);
}

int xRandomness(sqlite3_vfs *vfs, int size, char *out)
{
    return realVfs(vfs)->xRandomness(realVfs(vfs), size, out);
}

int xSleep(sqlite3_vfs *vfs, int microseconds)
{
    return realVfs(vfs)->xSleep(realVfs(vfs), microseconds);
}

int xCurrentTime(sqlite3_vfs *vfs, double *out)
{
    return realVfs(vfs)->xCurrentTime(realVfs(vfs), out);
}

int xGetLastError(sqlite3_vfs *vfs, int size, char *out)
{
    return realVfs(vfs)->xGetLastError ? realVfs(vfs)->xGetLastError(realVfs(vfs), size, out) : 0;
}

sqlite3_vfs *storeVfs()
{
    static sqlite3_vfs vfs;
    static std::once_flag once;
    std::call_once(once, [] {
        sqlite3_vfs *real = sqlite3_vfs_find(nullptr);
        std::memset(&vfs, 0, sizeof vfs);
        vfs.iVersion = 1;
        vfs.szOsFile = int(sizeof(StoreFile)) + real->szOsFile;
        vfs.mxPathname = real->mxPathname;
        vfs.zName = kVfsName;
        vfs.pAppData = real;
        vfs.xOpen = xOpen;
        vfs.xDelete = xDelete;
        vfs.xAccess = xAccess;
        vfs.xFullPathname = xFullPathname;
        vfs.xDlOpen = xDlOpen;
        vfs.xDlError = xDlError;
        vfs.xDlSym = xDlSym;
        vfs.xDlClose = xDlClose;
        vfs.xRandomness = xRandomness;
        vfs.xSleep = xSleep;
        vfs.xCurrentTime = xCurrentTime;
        vfs.xGetLastError = xGetLastError;
        sqlite3_vfs_register(&vfs, 0);
    });
    return &vfs;
}

// Whether the connection's main file is in WAL mode.
bool usesWal(sqlite3 *db)
{
    sqlite3_file *file = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file
        || file->pMethods != &kMethods)
        return false;
    return fileOf(file)->usesWal.load();
}

// Replaces the automatic checkpoints of the library (the default WAL hook):
// no connection checkpoints by itself (SqlCipherDriver::checkpoint).
int walHook(void *context, sqlite3 *, const char *database, int frames)
{
    auto *d = static_cast<SqlCipherDriverPrivate *>(context);
    if (qstrcmp(database, "main") == 0)
        d->walFrames = frames;
    return SQLITE_OK;
}

// How many virtual machine steps a statement takes between two looks at its
// connection's stop flag.
constexpr int kStopLookSteps = 1000;

int stopLook(void *flag)
{
    return static_cast<const std::atomic<bool> *>(flag)->load(std::memory_order_relaxed) ? 1 : 0;
}

} // namespace

namespace SqlCipher {

int openConnection(const QByteArray &path, int flags, SqlCipherDriverPrivate *d)
{
    d->readingStopped = false;
    t_openingStopFlag = &d->readingStopped;
    sqlite3 *db = nullptr;
    const int rc = sqlite3_open_v2(path.constData(), &db, flags, storeVfs()->zName);
    t_openingStopFlag = nullptr;
    {
        QMutexLocker locker(&d->resultsMutex);
        d->db = db;
    }
    if (rc == SQLITE_OK) {
        d->walFrames = 0;
        sqlite3_wal_hook(d->db, walHook, d);
        sqlite3_progress_handler(d->db, kStopLookSteps, stopLook, &d->readingStopped);
    }
    return rc;
}

} // namespace SqlCipher

void SqlCipherDriver::holdCheckpoints(bool held)
{
    s_checkpointsHeld = held;
}

bool SqlCipherDriver::checkpointsHeld()
{
    return s_checkpointsHeld;
}

void SqlCipherDriver::setHeldWalLimit(qint64 bytes)
{
    s_heldWalLimit = bytes;
}

int SqlCipherDriver::walFrames(const QSqlDatabase &db)
{
    const auto *driver = qobject_cast<const SqlCipherDriver *>(db.driver());
    return driver ? driver->m_d->walFrames.load() : 0;
}

quint64 SqlCipherDriver::syncsOfThisThread()
{
    return t_syncs;
}

bool SqlCipherDriver::usesWal(const QSqlDatabase &db)
{
    sqlite3 *connection = connectionOf(db);
    return connection && ::usesWal(connection);
}

bool SqlCipherDriver::checkpoint(const QSqlDatabase &db, Checkpoint mode, QString *error, bool *wholeLog)
{
    if (wholeLog)
        *wholeLog = false;
    sqlite3 *connection = connectionOf(db);
    if (!connection || s_checkpointsHeld.load())
        return false;
    int frames = -1;
    int copied = -1;
    const int rc = sqlite3_wal_checkpoint_v2(connection, "main",
        mode == Checkpoint::Truncate ? SQLITE_CHECKPOINT_TRUNCATE : SQLITE_CHECKPOINT_PASSIVE, &frames, &copied);
    if (rc != SQLITE_OK && error)
        *error = QString::fromUtf8(sqlite3_errmsg(connection));
    if (wholeLog)
        *wholeLog = rc == SQLITE_OK && frames >= 0 && frames == copied;
    return rc == SQLITE_OK;
}

void SqlCipherDriver::stopReading(const QSqlDatabase &db)
{
    const auto *driver = qobject_cast<const SqlCipherDriver *>(db.driver());
    if (!driver)
        return;
    QMutexLocker locker(&driver->m_d->resultsMutex);
    driver->m_d->readingStopped = true;
    if (driver->m_d->db)
        sqlite3_interrupt(driver->m_d->db);
}

bool SqlCipherDriver::readingStopped(const QSqlDatabase &db)
{
    const auto *driver = qobject_cast<const SqlCipherDriver *>(db.driver());
    return driver && driver->m_d->readingStopped.load();
}

quint64 SqlCipherDriver::commitsBegun()
{
    return s_commitsBegun.load();
}

quint64 SqlCipherDriver::commitsEnded()
{
    return s_commitsEnded.load();
}

SqlCipherDriver::UnchangingWrites::UnchangingWrites()
    : m_outer(!t_unchangingWrites)
{
    t_unchangingWrites = true;
}

SqlCipherDriver::UnchangingWrites::~UnchangingWrites()
{
    if (m_outer)
        t_unchangingWrites = false;
}
