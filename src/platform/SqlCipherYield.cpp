// Long readings that give way to writers, and the busy handler of every
// connection of the driver.
//
// A reading of the whole file (the store check) holds the file's read lock
// for seconds, and SQLite's b-tree walk of a check cannot be stopped by
// sqlite3_interrupt: it looks at the interrupt only between its steps, and
// the walk of every b-tree is one step. So such a connection reads its pages
// through a thin file layer of ours, whose reads fail at once when the
// connection was asked to give way: the walk then runs to its end over pages
// it cannot read, within milliseconds, and the read lock goes with it. The
// reading's owner knows by the flag that its findings are no verdict.

#include "SqlCipherDriver.h"
#include "SqlCipherDriver_p.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QSqlDatabase>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

const char kYieldingVfsName[] = "nmc-yielding";

QMutex s_yieldingLock;
QSet<SqlCipherDriverPrivate *> s_yielding; // guarded by s_yieldingLock
std::atomic<int> s_yieldingCount { 0 };
std::atomic<quint64> s_writeRequests { 0 };
std::atomic<quint64> s_yieldsAsked { 0 };

// The flag of the connection whose main file is being opened on this thread.
thread_local const std::atomic<bool> *t_openingFlag = nullptr;

struct YieldingFile
{
    sqlite3_file base;
    const std::atomic<bool> *yield;
    sqlite3_file *real; // right behind this struct, in the same allocation
};

sqlite3_file *realOf(sqlite3_file *file)
{
    return reinterpret_cast<YieldingFile *>(file)->real;
}

int yClose(sqlite3_file *f)
{
    return realOf(f)->pMethods->xClose(realOf(f));
}

int yRead(sqlite3_file *f, void *buffer, int amount, sqlite3_int64 offset)
{
    const auto *file = reinterpret_cast<YieldingFile *>(f);
    // Not a short read: SQLite would take the missing bytes for zeros.
    if (file->yield && file->yield->load(std::memory_order_relaxed))
        return SQLITE_IOERR_READ;
    return file->real->pMethods->xRead(file->real, buffer, amount, offset);
}

int yWrite(sqlite3_file *f, const void *buffer, int amount, sqlite3_int64 offset)
{
    return realOf(f)->pMethods->xWrite(realOf(f), buffer, amount, offset);
}

int yTruncate(sqlite3_file *f, sqlite3_int64 size)
{
    return realOf(f)->pMethods->xTruncate(realOf(f), size);
}

int ySync(sqlite3_file *f, int flags)
{
    return realOf(f)->pMethods->xSync(realOf(f), flags);
}

int yFileSize(sqlite3_file *f, sqlite3_int64 *size)
{
    return realOf(f)->pMethods->xFileSize(realOf(f), size);
}

int yLock(sqlite3_file *f, int lock)
{
    return realOf(f)->pMethods->xLock(realOf(f), lock);
}

int yUnlock(sqlite3_file *f, int lock)
{
    return realOf(f)->pMethods->xUnlock(realOf(f), lock);
}

int yCheckReservedLock(sqlite3_file *f, int *out)
{
    return realOf(f)->pMethods->xCheckReservedLock(realOf(f), out);
}

int yFileControl(sqlite3_file *f, int op, void *arg)
{
    return realOf(f)->pMethods->xFileControl(realOf(f), op, arg);
}

int ySectorSize(sqlite3_file *f)
{
    return realOf(f)->pMethods->xSectorSize(realOf(f));
}

int yDeviceCharacteristics(sqlite3_file *f)
{
    return realOf(f)->pMethods->xDeviceCharacteristics(realOf(f));
}

int yShmMap(sqlite3_file *f, int region, int size, int extend, void volatile **out)
{
    return realOf(f)->pMethods->xShmMap(realOf(f), region, size, extend, out);
}

int yShmLock(sqlite3_file *f, int offset, int n, int flags)
{
    return realOf(f)->pMethods->xShmLock(realOf(f), offset, n, flags);
}

void yShmBarrier(sqlite3_file *f)
{
    realOf(f)->pMethods->xShmBarrier(realOf(f));
}

int yShmUnmap(sqlite3_file *f, int deleteFlag)
{
    return realOf(f)->pMethods->xShmUnmap(realOf(f), deleteFlag);
}

// Version 2: no memory-mapped pages, whose reads would pass by xRead.
const sqlite3_io_methods kYieldingMethods
    = { 2, yClose, yRead, yWrite, yTruncate, ySync, yFileSize, yLock, yUnlock, yCheckReservedLock, yFileControl,
          ySectorSize, yDeviceCharacteristics, yShmMap, yShmLock, yShmBarrier, yShmUnmap, nullptr, nullptr };

int yOpen(sqlite3_vfs *vfs, const char *name, sqlite3_file *f, int flags, int *outFlags)
{
    auto *real = static_cast<sqlite3_vfs *>(vfs->pAppData);
    auto *file = reinterpret_cast<YieldingFile *>(f);
    file->base.pMethods = nullptr;
    file->yield = (flags & SQLITE_OPEN_MAIN_DB) ? t_openingFlag : nullptr;
    file->real = reinterpret_cast<sqlite3_file *>(file + 1);
    const int rc = real->xOpen(real, name, file->real, flags, outFlags);
    if (file->real->pMethods)
        file->base.pMethods = &kYieldingMethods;
    return rc;
}

// Everything but opening a file is the real layer's.
int yDelete(sqlite3_vfs *vfs, const char *name, int syncDir)
{
    auto *real = static_cast<sqlite3_vfs *>(vfs->pAppData);
    return real->xDelete(real, name, syncDir);
}

int yAccess(sqlite3_vfs *vfs, const char *name, int flags, int *out)
{
    auto *real = static_cast<sqlite3_vfs *>(vfs->pAppData);
    return real->xAccess(real, name, flags, out);
}

int yFullPathname(sqlite3_vfs *vfs, const char *name, int size, char *out)
{
    auto *real = static_cast<sqlite3_vfs *>(vfs->pAppData);
    return real->xFullPathname(real, name, size, out);
}

void *yDlOpen(sqlite3_vfs *vfs, const char *name)
{
    auto *real = static_cast<sqlite3_vfs *>(vfs->pAppData);
    return real->xDlOpen(real, name);
}

void yDlError(sqlite3_vfs *vfs, int size, char *out)
{
    auto *real = static_cast<sqlite3_vfs *>(vfs->pAppData);
    real->xDlError(real, size, out);
}

void (*yDlSym(sqlite3_vfs *vfs, void *handle, const char *symbol))(void)
{
    auto *real = static_cast<sqlite3_vfs *>(vfs->pAppData);
    return real->xDlSym(real, handle, symbol);
}

void yDlClose(sqlite3_vfs *vfs, void *handle)
{
    auto *real = static_cast<sqlite3_vfs *>(vfs->pAppData);
    real->xDlClose(real, handle);
}

int yRandomness(sqlite3_vfs *vfs, int size, char *out)
{
    auto *real = static_cast<sqlite3_vfs *>(vfs->pAppData);
    return real->xRandomness(real, size, out);
}

int ySleep(sqlite3_vfs *vfs, int microseconds)
{
    auto *real = static_cast<sqlite3_vfs *>(vfs->pAppData);
    return real->xSleep(real, microseconds);
}

int yCurrentTime(sqlite3_vfs *vfs, double *out)
{
    auto *real = static_cast<sqlite3_vfs *>(vfs->pAppData);
    return real->xCurrentTime(real, out);
}

int yGetLastError(sqlite3_vfs *vfs, int size, char *out)
{
    auto *real = static_cast<sqlite3_vfs *>(vfs->pAppData);
    return real->xGetLastError ? real->xGetLastError(real, size, out) : 0;
}

sqlite3_vfs *yieldingVfs()
{
    static sqlite3_vfs vfs;
    static std::once_flag once;
    std::call_once(once, [] {
        sqlite3_vfs *real = sqlite3_vfs_find(nullptr);
        std::memset(&vfs, 0, sizeof vfs);
        vfs.iVersion = 1;
        vfs.szOsFile = int(sizeof(YieldingFile)) + real->szOsFile;
        vfs.mxPathname = real->mxPathname;
        vfs.zName = kYieldingVfsName;
        vfs.pAppData = real;
        vfs.xOpen = yOpen;
        vfs.xDelete = yDelete;
        vfs.xAccess = yAccess;
        vfs.xFullPathname = yFullPathname;
        vfs.xDlOpen = yDlOpen;
        vfs.xDlError = yDlError;
        vfs.xDlSym = yDlSym;
        vfs.xDlClose = yDlClose;
        vfs.xRandomness = yRandomness;
        vfs.xSleep = ySleep;
        vfs.xCurrentTime = yCurrentTime;
        vfs.xGetLastError = yGetLastError;
        sqlite3_vfs_register(&vfs, 0);
    });
    return &vfs;
}

// SQLite's own steps of waiting for a lock, in milliseconds.
const int kBusyDelays[] = { 1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100 };

} // namespace

namespace SqlCipher {

int openConnection(const QByteArray &path, int flags, bool yielding, SqlCipherDriverPrivate *d)
{
    if (!yielding)
        return sqlite3_open_v2(path.constData(), &d->db, flags, nullptr);
    t_openingFlag = &d->yieldAsked;
    const int rc = sqlite3_open_v2(path.constData(), &d->db, flags, yieldingVfs()->zName);
    t_openingFlag = nullptr;
    if (rc == SQLITE_OK) {
        QMutexLocker locker(&s_yieldingLock);
        s_yielding.insert(d);
        ++s_yieldingCount;
    }
    return rc;
}

void forgetConnection(SqlCipherDriverPrivate *d)
{
    QMutexLocker locker(&s_yieldingLock);
    if (s_yielding.remove(d))
        --s_yieldingCount;
}

void yieldLongReads(const SqlCipherDriverPrivate *except)
{
    ++s_writeRequests;
    if (s_yieldingCount.load() == 0)
        return;
    QMutexLocker locker(&s_yieldingLock);
    for (SqlCipherDriverPrivate *d : qAsConst(s_yielding)) {
        if (d == except || d->yieldAsked.load())
            continue;
        d->yieldAsked.store(true);
        ++s_yieldsAsked;
        // For the steps after the b-tree walk, which do look at it.
        sqlite3_interrupt(d->db);
    }
}

int busyHandler(void *context, int count)
{
    auto *d = static_cast<SqlCipherDriverPrivate *>(context);
    // The lock may be a long reading's: it gives way, and the wait is short.
    if (!d->yielding)
        yieldLongReads(d);
    if (d->busyTimeoutMs <= 0)
        return 0;
    const int steps = int(sizeof kBusyDelays / sizeof kBusyDelays[0]);
    int waited = 0;
    for (int i = 0; i < count && i < steps; ++i)
        waited += kBusyDelays[i];
    if (count >= steps)
        waited += (count - steps) * kBusyDelays[steps - 1];
    int delay = kBusyDelays[count < steps ? count : steps - 1];
    if (waited >= d->busyTimeoutMs)
        return 0;
    if (waited + delay > d->busyTimeoutMs)
        delay = d->busyTimeoutMs - waited;
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    return 1;
}

} // namespace SqlCipher

void SqlCipherDriver::yieldLongReads()
{
    SqlCipher::yieldLongReads(nullptr);
}

void SqlCipherDriver::yieldLongRead(const QSqlDatabase &db)
{
    const auto *driver = qobject_cast<const SqlCipherDriver *>(db.driver());
    if (!driver)
        return;
    QMutexLocker locker(&s_yieldingLock);
    SqlCipherDriverPrivate *d = driver->m_d;
    if (s_yielding.contains(d) && !d->yieldAsked.load()) {
        d->yieldAsked.store(true);
        ++s_yieldsAsked;
        sqlite3_interrupt(d->db);
    }
}

bool SqlCipherDriver::yieldAsked(const QSqlDatabase &db)
{
    const auto *driver = qobject_cast<const SqlCipherDriver *>(db.driver());
    return driver && driver->m_d->yieldAsked.load();
}

quint64 SqlCipherDriver::writeRequests()
{
    return s_writeRequests.load();
}

quint64 SqlCipherDriver::yieldsAsked()
{
    return s_yieldsAsked.load();
}
