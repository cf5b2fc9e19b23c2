/*
 * Puts a layer between SQLite and its default VFS so that a test can step into single file
 * operations. Installed registers a copy of the default VFS with its own xOpen, which places the
 * real file behind the test's struct in one allocation and gives SQLite the test's method table.
 * Methods the test leaves alone forward to the real file through realOf(). The state is static, so
 * an Installed must exist before connections open and outlive them.
 */
#include "ForwardingFileLayer.h"

#include <algorithm>

namespace ForwardingFileLayer {

namespace {

// The installed layer's (one at a time).
sqlite3_vfs *s_real = nullptr;
sqlite3_vfs s_vfs;
const sqlite3_io_methods *s_methods = nullptr;
int s_fileSize = 0;
void (*s_opened)(sqlite3_file *, int) = nullptr;

// Like the forwarders below, it passes the real file and not f, because the real layer casts the
// pointer to its own struct. Result codes go back unchanged.
int xClose(sqlite3_file *f)
{
    return realOf(f)->pMethods->xClose(realOf(f));
}
int xRead(sqlite3_file *f, void *b, int n, sqlite3_int64 o)
{
    return realOf(f)->pMethods->xRead(realOf(f), b, n, o);
}
int xWrite(sqlite3_file *f, const void *b, int n, sqlite3_int64 o)
{
    return realOf(f)->pMethods->xWrite(realOf(f), b, n, o);
}
int xTruncate(sqlite3_file *f, sqlite3_int64 n)
{
    return realOf(f)->pMethods->xTruncate(realOf(f), n);
}
int xSync(sqlite3_file *f, int flags)
{
    return realOf(f)->pMethods->xSync(realOf(f), flags);
}
int xFileSize(sqlite3_file *f, sqlite3_int64 *n)
{
    return realOf(f)->pMethods->xFileSize(realOf(f), n);
}
int xLock(sqlite3_file *f, int level)
{
    return realOf(f)->pMethods->xLock(realOf(f), level);
}
int xUnlock(sqlite3_file *f, int level)
{
    return realOf(f)->pMethods->xUnlock(realOf(f), level);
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
// SQLite gets a pointer to the real layer's shared memory. What it reads and writes there does not
// pass through these methods.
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

// SQLite supplies szOsFile bytes at f: the first s_fileSize belong to the test's struct, the rest
// to the real file.
int xOpen(sqlite3_vfs *, const char *name, sqlite3_file *f, int flags, int *outFlags)
{
    auto *file = reinterpret_cast<File *>(f);
    // SQLite calls xClose after a failed open if pMethods is set, so it stays null until the real
    // file has methods to close with.
    file->base.pMethods = nullptr;
    file->real = reinterpret_cast<sqlite3_file *>(reinterpret_cast<char *>(f) + s_fileSize);
    // Runs before the real open, so it is called for opens that then fail as well. The real
    // pointer is set, but the file behind it cannot be used yet.
    if (s_opened)
        s_opened(f, flags);
    const int rc = s_real->xOpen(s_real, name, file->real, flags, outFlags);
    // Closed by SQLite only when the real file was opened.
    if (file->real->pMethods)
        file->base.pMethods = s_methods;
    return rc;
}

// The real file behind the test's struct keeps the alignment of a pointer.
constexpr int kAlignment = int(alignof(sqlite3_file *));

} // namespace

// Works only if the test's struct begins with File, and only once xOpen has set the pointer.
sqlite3_file *realOf(sqlite3_file *file)
{
    return reinterpret_cast<File *>(file)->real;
}

// Returned by value, so a test can replace entries in its own copy. Version 2 includes the
// shared-memory methods that WAL needs but not xFetch and xUnfetch, hence the two null entries at
// the end.
sqlite3_io_methods forwardingMethods()
{
    return { 2, xClose, xRead, xWrite, xTruncate, xSync, xFileSize, xLock, xUnlock, xCheckReservedLock, xFileControl,
        xSectorSize, xDeviceCharacteristics, xShmMap, xShmLock, xShmBarrier, xShmUnmap, nullptr, nullptr };
}

Installed::Installed(
    const char *name, const sqlite3_io_methods *methods, int fileSize, void (*opened)(sqlite3_file *file, int flags))
{
    s_methods = methods;
    // Rounds up to the next multiple of the alignment. With a fileSize of 20, a File of 16 bytes
    // and an alignment of 8, (20 + 7) / 8 * 8 gives 24.
    s_fileSize = (std::max(fileSize, int(sizeof(File))) + kAlignment - 1) / kAlignment * kAlignment;
    s_opened = opened;
    // A second Installed at the same time would find s_vfs itself here, and xOpen would call
    // itself without end.
    s_real = sqlite3_vfs_find(nullptr);
    // The copy keeps the default layer's other functions and its pAppData, so deleting or checking
    // files bypasses this layer.
    s_vfs = *s_real;
    // Only the pointers to name and methods are kept, so both must outlive this object.
    s_vfs.zName = name;
    s_vfs.szOsFile = s_fileSize + s_real->szOsFile;
    s_vfs.xOpen = xOpen;
    sqlite3_vfs_register(&s_vfs, 1);
}

Installed::~Installed()
{
    sqlite3_vfs_unregister(&s_vfs);
    // Registering the real layer again makes it the default explicitly, whatever else is in
    // SQLite's list.
    sqlite3_vfs_register(s_real, 1);
}

} // namespace ForwardingFileLayer
