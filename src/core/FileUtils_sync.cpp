// Syncing files and their names in their folders to disk.
#include "FileUtils.h"
#include "FileUtils_p.h"

#include "NamedLogger.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QTemporaryFile>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static NamedLogger logger("FileUtils");

namespace FileUtils {
namespace {

std::function<int(const QString &)> s_syncFault;

int openForSync(const QString &path)
{
    int fd;
    do
        fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Syncs an open file's data (fdatasync) or a folder's entries (fsync); 0, or
// the error number the file system reported.
int syncDescriptor(int fd, const QString &path, bool folder)
{
    if (s_syncFault) {
        if (const int error = s_syncFault(path))
            return error;
    }
    return (folder ? ::fsync(fd) : ::fdatasync(fd)) == 0 ? 0 : errno;
}

// A folder as the file system tells one from another: a folder removed and
// made again under the same name may get the same inode number, not the same
// birth time. Empty (never known) where the file system keeps no birth time.
struct FolderIdentity
{
    quint64 device = 0;
    quint64 inode = 0;
    qint64 bornSeconds = 0;
    quint32 bornNanoseconds = 0;

    bool isEmpty() const { return inode == 0; }
    bool operator==(const FolderIdentity &other) const
    {
        return device == other.device && inode == other.inode && bornSeconds == other.bornSeconds
            && bornNanoseconds == other.bornNanoseconds;
    }
};

// Folders whose own name is known to be on disk (the folder above was synced
// after they were made), with the identity they had then.
struct DurableFolders
{
    QMutex mutex;
    QHash<QString, FolderIdentity> identities;
};

DurableFolders &durableFolders()
{
    static DurableFolders folders;
    return folders;
}

FolderIdentity identityOf(const QString &folder)
{
    struct statx info;
    FolderIdentity identity;
    if (::statx(AT_FDCWD, QFile::encodeName(folder).constData(), 0, STATX_INO | STATX_BTIME, &info) != 0
        || !(info.stx_mask & STATX_BTIME) || !(info.stx_mask & STATX_INO))
        return identity;
    identity.device = (quint64(info.stx_dev_major) << 32) | info.stx_dev_minor;
    identity.inode = info.stx_ino;
    identity.bornSeconds = info.stx_btime.tv_sec;
    identity.bornNanoseconds = info.stx_btime.tv_nsec;
    return identity;
}

bool isDurable(const QString &folder, const FolderIdentity &identity)
{
    DurableFolders &known = durableFolders();
    QMutexLocker lock(&known.mutex);
    return !identity.isEmpty() && known.identities.value(folder) == identity;
}

void markDurable(const QString &folder, const FolderIdentity &identity)
{
    if (identity.isEmpty())
        return;
    DurableFolders &known = durableFolders();
    QMutexLocker lock(&known.mutex);
    known.identities.insert(folder, identity);
}

// How many folder levels above a file have their names made durable.
const int kNamedLevels = 2;
// Most files syncToDisk holds open at a time.
const int kSyncGroupSize = 64;

} // namespace

bool SyncResult::anySyncFailed(const QStringList &paths) const
{
    return std::any_of(paths.cbegin(), paths.cend(),
        [this](const QString &path) { return outcomeOf(path) == SyncOutcome::SyncFailed; });
}

void SyncResult::fail(const QString &path, SyncOutcome outcome)
{
    if (outcome == SyncOutcome::Synced)
        return;
    const auto known = m_failures.find(path);
    if (known == m_failures.end()) {
        m_failures.insert(path, outcome);
        m_order << path;
    } else if (outcome == SyncOutcome::SyncFailed) {
        known.value() = outcome;
    }
}

SyncResult syncToDisk(const QStringList &paths, QStringList *syncedFolders)
{
    SyncResult result;
    // A group's write-back is started for all its files before the first
    // wait, so that the data go out together and one journal commit covers
    // them; the group bounds the files held open at once, since a batch may
    // name thousands and the process shares its open-file limit.
    for (int start = 0; start < paths.size(); start += kSyncGroupSize) {
        const int end = qMin(int(paths.size()), start + kSyncGroupSize);
        int descriptors[kSyncGroupSize];
        int openErrors[kSyncGroupSize];
        for (int i = start; i < end; ++i) {
            const int fd = openForSync(paths.at(i));
            openErrors[i - start] = fd < 0 ? errno : 0;
            if (fd >= 0)
                ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
            descriptors[i - start] = fd;
        }
        for (int i = start; i < end; ++i) {
            const int fd = descriptors[i - start];
            if (fd < 0) {
                logger.error() << "cannot open " << paths.at(i)
                               << " to sync it: " << qt_error_string(openErrors[i - start]);
                result.fail(paths.at(i), SyncOutcome::NotOpened);
                continue;
            }
            if (const int error = syncDescriptor(fd, paths.at(i), false)) {
                logger.error() << "cannot sync " << paths.at(i) << ": " << qt_error_string(error);
                result.fail(paths.at(i), SyncOutcome::SyncFailed);
            }
            ::close(fd);
        }
    }
    // A new file's name lives in its folder, a new folder's in the one above:
    // each file's folder is synced, the ones above only while the name of the
    // folder below them is not known to be on disk.
    QHash<QString, SyncOutcome> folders; // synced this time, and how
    QStringList folderOrder;
    struct NamedLevel
    {
        QString folder;
        FolderIdentity identity;
        QString parent; // the folder its name lives in, synced by this call
    };
    QHash<QString, QList<NamedLevel>> chains; // a file's folder and the levels above it
    for (int i = 0; i < paths.size(); ++i) {
        const QString folder = QFileInfo(paths.at(i)).absolutePath();
        if (folders.contains(folder))
            continue;
        folders.insert(folder, SyncOutcome::Synced);
        folderOrder << folder;
        QList<NamedLevel> chain;
        QString level = folder;
        for (int up = 0; up < kNamedLevels; ++up) {
            const FolderIdentity identity = identityOf(level);
            if (isDurable(level, identity))
                break;
            const QString parent = QFileInfo(level).absolutePath();
            if (parent == level)
                break;
            chain.append({ level, identity, parent });
            if (!folders.contains(parent)) {
                folders.insert(parent, SyncOutcome::Synced);
                folderOrder << parent;
            }
            level = parent;
        }
        chains.insert(folder, chain);
    }
    for (const QString &folder : qAsConst(folderOrder)) {
        const int fd = openForSync(folder);
        if (syncedFolders)
            *syncedFolders << folder;
        if (fd < 0) {
            logger.error() << "cannot open folder " << folder << " to sync it: " << qt_error_string(errno);
            folders[folder] = SyncOutcome::NotOpened;
            continue;
        }
        if (const int error = syncDescriptor(fd, folder, true)) {
            logger.error() << "cannot sync folder " << folder << ": " << qt_error_string(error);
            folders[folder] = SyncOutcome::SyncFailed;
        }
        ::close(fd);
    }
    // A level counts as named on disk only with every level above it in its
    // chain: the walk of a later call stops at the first one known. A file's
    // folder is as far from the disk as the worst folder of its chain.
    QHash<QString, SyncOutcome> chainOutcome;
    for (auto chain = chains.cbegin(); chain != chains.cend(); ++chain) {
        SyncOutcome worst = folders.value(chain.key());
        bool onDisk = true;
        for (auto level = chain.value().crbegin(); level != chain.value().crend(); ++level) {
            const SyncOutcome parent = folders.value(level->parent);
            onDisk = onDisk && parent == SyncOutcome::Synced;
            if (onDisk)
                markDurable(level->folder, level->identity);
            worst = qMax(worst, parent);
        }
        chainOutcome.insert(chain.key(), worst);
    }
    for (const QString &path : paths)
        result.fail(path, chainOutcome.value(QFileInfo(path).absolutePath()));
    return result;
}

bool replaceDurably(const QString &written, const QString &target, bool *renamed)
{
    if (renamed)
        *renamed = false;
    // The data before the name: a rename on disk ahead of them could leave
    // the name on a file without its content.
    const int fd = openForSync(written);
    if (fd < 0) {
        logger.error() << "cannot open " << written << " to sync it: " << qt_error_string(errno);
        return false;
    }
    struct stat info;
    const bool folder = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
    const int error = syncDescriptor(fd, written, folder);
    ::close(fd);
    if (error) {
        logger.error() << "cannot sync " << written << ": " << qt_error_string(error);
        return false;
    }
    if (std::rename(QFile::encodeName(written).constData(), QFile::encodeName(target).constData()) != 0) {
        logger.error() << "cannot rename " << written << " to " << target << ": " << qt_error_string(errno);
        return false;
    }
    if (renamed)
        *renamed = true;
    // The new name lives in the target's folder.
    const QString parent = QFileInfo(target).absolutePath();
    const int parentFd = openForSync(parent);
    if (parentFd < 0) {
        logger.error() << "cannot open folder " << parent << " to sync it: " << qt_error_string(errno);
        return false;
    }
    const int parentError = syncDescriptor(parentFd, parent, true);
    ::close(parentFd);
    if (parentError) {
        logger.error() << "cannot sync folder " << parent << ": " << qt_error_string(parentError);
        return false;
    }
    return true;
}

bool writeFileDurably(const QString &path, const QByteArray &content, bool *renamed)
{
    if (renamed)
        *renamed = false;
    QTemporaryFile aside(path + QStringLiteral(".XXXXXX"));
    if (!aside.open()) {
        logger.error() << "cannot write a file beside " << path << ": " << aside.errorString();
        return false;
    }
    if (aside.write(content) != content.size() || !aside.flush()) {
        logger.error() << "cannot write " << aside.fileName() << ": " << aside.errorString();
        return false;
    }
    aside.close();
    bool moved = false;
    const bool ok = replaceDurably(aside.fileName(), path, &moved);
    // Gone with the temporary file when it did not take the name.
    aside.setAutoRemove(!moved);
    if (renamed)
        *renamed = moved;
    return ok;
}

void setSyncFault(std::function<int(const QString &)> fault)
{
    s_syncFault = std::move(fault);
}

} // namespace FileUtils
