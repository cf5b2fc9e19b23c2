#include "FileUtils.h"
#include "FileUtils_p.h"

#include "NamedLogger.h"
#include "Utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static NamedLogger logger("FileUtils");

namespace FileUtils {

QString joinIds(const QList<int> &ids)
{
    QStringList numbers;
    numbers.reserve(ids.size());
    for (int id : ids)
        numbers.append(QString::number(id));
    return numbers.join(QLatin1Char(','));
}

QString findIpv4Address(const QString &text)
{
    static const QRegularExpression expression(
        QStringLiteral("((?:(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\\.){3}(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?))"));
    return expression.match(text).captured(1);
}

bool truncateFileHead(const QString &path, qint64 bytes)
{
    QFile source(path);
    if (!source.exists())
        return false;
    const QString tmpPath = path + QLatin1String(".tmp");
    QFile tmp(tmpPath);
    if (!source.open(QIODevice::ReadOnly) || !tmp.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    if (!source.seek(qMin(qMax<qint64>(bytes, 0), source.size()))) {
        tmp.remove();
        return false;
    }
    char buffer[4096];
    for (;;) {
        const qint64 got = source.read(buffer, sizeof buffer);
        if (got < 0 || (got > 0 && tmp.write(buffer, got) != got)) {
            tmp.close();
            tmp.remove();
            return false;
        }
        if (got == 0)
            break;
    }
    source.close();
    if (!tmp.flush()) {
        tmp.close();
        tmp.remove();
        return false;
    }
    tmp.close();
    // rename(2) replaces the file in one step, so no moment exists without it.
    if (std::rename(QFile::encodeName(tmpPath).constData(), QFile::encodeName(path).constData()) != 0) {
        QFile::remove(tmpPath);
        return false;
    }
    return true;
}

namespace {

int openForSync(const QString &path)
{
    int fd;
    do
        fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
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

QStringList syncToDisk(const QStringList &paths, QStringList *syncedFolders)
{
    QStringList failed;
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
            if (fd < 0 || ::fdatasync(fd) != 0) {
                const int error = fd < 0 ? openErrors[i - start] : errno;
                logger.error() << "cannot sync " << paths.at(i) << ": " << qt_error_string(error);
                failed << paths.at(i);
            }
            if (fd >= 0)
                ::close(fd);
        }
    }
    // A new file's name lives in its folder, a new folder's in the one above:
    // each file's folder is synced, the ones above only while the name of the
    // folder below them is not known to be on disk.
    QHash<QString, bool> folders; // synced this time: whether it worked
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
        folders.insert(folder, true);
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
                folders.insert(parent, true);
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
        if (fd >= 0 && ::fsync(fd) == 0) {
            ::close(fd);
            continue;
        }
        logger.error() << "cannot sync folder " << folder << ": " << qt_error_string(errno);
        if (fd >= 0)
            ::close(fd);
        folders[folder] = false;
    }
    // A level counts as named on disk only with every level above it in its
    // chain: the walk of a later call stops at the first one known.
    QHash<QString, bool> chainOnDisk;
    for (auto chain = chains.cbegin(); chain != chains.cend(); ++chain) {
        bool onDisk = true;
        for (auto level = chain.value().crbegin(); level != chain.value().crend(); ++level) {
            onDisk = onDisk && folders.value(level->parent);
            if (onDisk)
                markDurable(level->folder, level->identity);
        }
        chainOnDisk.insert(chain.key(), onDisk);
    }
    for (const QString &path : paths) {
        const QString folder = QFileInfo(path).absolutePath();
        if ((!folders.value(folder) || !chainOnDisk.value(folder)) && !failed.contains(path))
            failed << path;
    }
    return failed;
}

namespace {

constexpr mode_t kOthersBits = S_IRWXG | S_IRWXO;
constexpr mode_t kOwnerOnlyFolderMode = S_IRWXU;
constexpr mode_t kOwnerOnlyFileMode = S_IRUSR | S_IWUSR;

std::function<void(const QString &)> s_beforeModeChange;

// The mode of a folder or regular file of the client's with the group and
// other bits cleared and the owner's kept.
mode_t ownerOnly(mode_t mode)
{
    return mode & 07777 & ~kOthersBits;
}

bool setFolderMode(int fd, const struct stat &info, const QString &path)
{
    if (ownerOnly(info.st_mode) == (info.st_mode & 07777))
        return true;
    if (s_beforeModeChange)
        s_beforeModeChange(path);
    if (::fchmod(fd, ownerOnly(info.st_mode)) != 0) {
        logger.warn() << "Cannot restrict" << path << "to its owner:" << std::strerror(errno);
        return false;
    }
    return true;
}

// Walks the open folder fd (taken over and closed) and everything under it.
bool restrictEntriesOf(int fd, const QString &path)
{
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        logger.warn() << "Cannot list" << path << ":" << std::strerror(errno);
        ::close(fd);
        return false;
    }
    bool ok = true;
    while (const struct dirent *entry = ::readdir(dir)) {
        const char *name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        const QString entryPath = path + QLatin1Char('/') + QFile::decodeName(name);
        struct stat info;
        if (::fstatat(::dirfd(dir), name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            logger.warn() << "Cannot read the mode of" << entryPath << ":" << std::strerror(errno);
            ok = false;
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            // Opened without following a link: a folder swapped for a link
            // since the stat is not entered.
            const int child = ::openat(::dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            struct stat childInfo;
            if (child < 0 || ::fstat(child, &childInfo) != 0) {
                logger.warn() << "Cannot open" << entryPath << ":" << std::strerror(errno);
                if (child >= 0)
                    ::close(child);
                ok = false;
                continue;
            }
            ok = setFolderMode(child, childInfo, entryPath) && ok;
            ok = restrictEntriesOf(child, entryPath) && ok;
            continue;
        }
        if (!S_ISREG(info.st_mode) || ownerOnly(info.st_mode) == (info.st_mode & 07777))
            continue;
        if (s_beforeModeChange)
            s_beforeModeChange(entryPath);
        // A link put in its place since the stat is refused, not followed.
        if (::fchmodat(::dirfd(dir), name, ownerOnly(info.st_mode), AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == EOPNOTSUPP) {
                logger.warn() << entryPath << "became a symbolic link; left as it is";
                continue;
            }
            logger.warn() << "Cannot restrict" << entryPath << "to its owner:" << std::strerror(errno);
            ok = false;
        }
    }
    ::closedir(dir);
    return ok;
}

} // namespace

bool restrictToOwner(const QString &folder, bool recursive)
{
    const QString path = QDir::cleanPath(folder);
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        logger.warn() << "Cannot open the folder" << path << ":" << std::strerror(errno);
        return false;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        return false;
    }
    const bool ok = setFolderMode(fd, info, path);
    if (!recursive) {
        ::close(fd);
        return ok;
    }
    return restrictEntriesOf(fd, path) && ok;
}

QString ownerOnlyWalkMark()
{
    return Utils::configDir() + QStringLiteral(".owner-only-walked");
}

bool restrictUserFoldersToOwner()
{
    // The base folder alone: the dictionaries beside these folders are no
    // private data, and the closed base folder keeps them from others anyway.
    bool ok = restrictToOwner(Utils::baseDir(), false);
    const QString mark = ownerOnlyWalkMark();
    const bool walked = QFileInfo::exists(mark);
    for (const QString &folder : { Utils::configDir(), Utils::dataDir(), Utils::keysDir(), Utils::logsDir() })
        ok = restrictToOwner(folder, !walked) && ok;
    if (!walked && ok) {
        const int fd = ::open(QFile::encodeName(mark).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, kOwnerOnlyFileMode);
        if (fd < 0)
            logger.warn() << "Cannot write" << mark << ":" << std::strerror(errno);
        else
            ::close(fd);
    }
    return ok;
}

bool makeOwnerOnlyFolder(const QString &path)
{
    const QString clean = QDir::cleanPath(path);
    if (QFileInfo(clean).isDir())
        return true;
    const QString parent = QFileInfo(clean).path();
    if (parent != clean && !QFileInfo(parent).isDir() && !makeOwnerOnlyFolder(parent))
        return false;
    if (::mkdir(QFile::encodeName(clean).constData(), kOwnerOnlyFolderMode) != 0 && errno != EEXIST) {
        logger.warn() << "Cannot make the folder" << clean << ":" << std::strerror(errno);
        return false;
    }
    return QFileInfo(clean).isDir();
}

bool restrictFileToOwner(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info;
    if (::lstat(name.constData(), &info) != 0 || !S_ISREG(info.st_mode)
        || ownerOnly(info.st_mode) == (info.st_mode & 07777))
        return true;
    if (::fchmodat(AT_FDCWD, name.constData(), ownerOnly(info.st_mode), AT_SYMLINK_NOFOLLOW) == 0)
        return true;
    logger.warn() << "Cannot restrict" << path << "to its owner:" << std::strerror(errno);
    return false;
}

bool makeOwnerOnly(int descriptor, const QString &path)
{
    if (descriptor >= 0 && ::fchmod(descriptor, kOwnerOnlyFileMode) == 0)
        return true;
    logger.warn() << "Cannot restrict" << path << "to its owner:" << std::strerror(errno);
    return false;
}

QString ownerOnlyFile(const QString &path)
{
    if (!QFileInfo::exists(path)) {
        const int fd
            = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kOwnerOnlyFileMode);
        if (fd >= 0)
            ::close(fd);
    }
    return path;
}

void setBeforeModeChange(std::function<void(const QString &)> probe)
{
    s_beforeModeChange = std::move(probe);
}

} // namespace FileUtils
