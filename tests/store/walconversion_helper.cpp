// Opens the store of the calling test (its HOME and XDG folders) once, as
// a start does, and is killed at the Nth write or sync of a file of the
// store (argument N, from 1). Exit status 0: the opening ended before the
// Nth one (there was no more to write).
#include "DbManager.h"
#include "PasswordHolder.h"

#include <QCoreApplication>

#define SQLITE_HAS_CODEC 1
#include <sqlcipher/sqlite3.h>

#include <csignal>
#include <cstring>

namespace {

sqlite3_vfs *s_real = nullptr;
sqlite3_vfs s_vfs;
int s_left = 0;

struct File
{
    sqlite3_file base;
    sqlite3_file *real;
};

sqlite3_file *realOf(sqlite3_file *f)
{
    return reinterpret_cast<File *>(f)->real;
}

void countOne()
{
    if (--s_left == 0)
        std::raise(SIGKILL);
}

int xWrite(sqlite3_file *f, const void *buffer, int amount, sqlite3_int64 offset)
{
    countOne();
    return realOf(f)->pMethods->xWrite(realOf(f), buffer, amount, offset);
}

int xSync(sqlite3_file *f, int flags)
{
    countOne();
    return realOf(f)->pMethods->xSync(realOf(f), flags);
}

// Every other method of a file goes to the real one.
int xClose(sqlite3_file *f)
{
    return realOf(f)->pMethods->xClose(realOf(f));
}
int xRead(sqlite3_file *f, void *b, int n, sqlite3_int64 o)
{
    return realOf(f)->pMethods->xRead(realOf(f), b, n, o);
}
int xTruncate(sqlite3_file *f, sqlite3_int64 n)
{
    return realOf(f)->pMethods->xTruncate(realOf(f), n);
}
int xFileSize(sqlite3_file *f, sqlite3_int64 *n)
{
    return realOf(f)->pMethods->xFileSize(realOf(f), n);
}
int xLock(sqlite3_file *f, int l)
{
    return realOf(f)->pMethods->xLock(realOf(f), l);
}
int xUnlock(sqlite3_file *f, int l)
{
    return realOf(f)->pMethods->xUnlock(realOf(f), l);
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
int xShmMap(sqlite3_file *f, int r, int n, int e, void volatile **out)
{
    return realOf(f)->pMethods->xShmMap(realOf(f), r, n, e, out);
}
int xShmLock(sqlite3_file *f, int o, int n, int flags)
{
    return realOf(f)->pMethods->xShmLock(realOf(f), o, n, flags);
}
void xShmBarrier(sqlite3_file *f)
{
    realOf(f)->pMethods->xShmBarrier(realOf(f));
}
int xShmUnmap(sqlite3_file *f, int d)
{
    return realOf(f)->pMethods->xShmUnmap(realOf(f), d);
}

const sqlite3_io_methods kMethods
    = { 2, xClose, xRead, xWrite, xTruncate, xSync, xFileSize, xLock, xUnlock, xCheckReservedLock, xFileControl,
          xSectorSize, xDeviceCharacteristics, xShmMap, xShmLock, xShmBarrier, xShmUnmap, nullptr, nullptr };

int xOpen(sqlite3_vfs *, const char *name, sqlite3_file *f, int flags, int *outFlags)
{
    auto *file = reinterpret_cast<File *>(f);
    file->base.pMethods = nullptr;
    file->real = reinterpret_cast<sqlite3_file *>(file + 1);
    const int rc = s_real->xOpen(s_real, name, file->real, flags, outFlags);
    if (file->real->pMethods)
        file->base.pMethods = &kMethods;
    return rc;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    s_left = QByteArray(argv[1]).toInt();
    // The default layer, under the driver's own.
    s_real = sqlite3_vfs_find(nullptr);
    s_vfs = *s_real;
    s_vfs.zName = "walconversion-kill";
    s_vfs.szOsFile = int(sizeof(File)) + s_real->szOsFile;
    s_vfs.xOpen = xOpen;
    sqlite3_vfs_register(&s_vfs, 1);
    PasswordHolder::instance()->setPassword("conversion secret");
    DbManager store;
    return store.connectionName().isEmpty() ? 1 : 0;
}
