#include "FileUtils.h"
#include "FileUtils_p.h"

#include "NamedLogger.h"
#include "Utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <cerrno>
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
    // The rename replaces the file in one step, so no moment exists without it.
    bool renamed = false;
    const bool replaced = replaceDurably(tmpPath, path, &renamed);
    if (!renamed)
        QFile::remove(tmpPath);
    return replaced;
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
