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
std::function<int(const QString &)> s_modeChangeFault;

// The mode of a folder or regular file of the client's with the group and
// other bits cleared and the owner's kept.
mode_t ownerOnly(mode_t mode)
{
    return mode & 07777 & ~kOthersBits;
}

NotPrivate::Cause causeFor(const struct stat &info)
{
    return info.st_uid == ::geteuid() ? NotPrivate::Refused : NotPrivate::OtherOwner;
}

// Counts an entry that stays open to others and logs why (the first few of
// each cause: a file system without permissions refuses every entry).
void notMadePrivate(NotPrivate &notPrivate, NotPrivate::Cause cause, const QString &path, const char *what, int error)
{
    if (notPrivate.add(cause, path))
        logger.warn() << what << path << ":" << std::strerror(error);
}

// Changes a mode through change (0 or -1 and errno), or gives the fault a
// test set for the path; 0 or the error number.
template <typename Change> int changeMode(const QString &path, Change change)
{
    if (s_beforeModeChange)
        s_beforeModeChange(path);
    if (s_modeChangeFault) {
        if (const int error = s_modeChangeFault(path))
            return error;
    }
    return change() == 0 ? 0 : errno;
}

bool setFolderMode(int fd, const struct stat &info, const QString &path, NotPrivate &notPrivate)
{
    if (ownerOnly(info.st_mode) == (info.st_mode & 07777))
        return true;
    const int error = changeMode(path, [&] { return ::fchmod(fd, ownerOnly(info.st_mode)); });
    if (error == 0)
        return true;
    notMadePrivate(notPrivate, causeFor(info), path, "Cannot make private:", error);
    return false;
}

// Walks the open folder fd (taken over and closed) and everything under it.
bool restrictEntriesOf(int fd, const QString &path, NotPrivate &notPrivate)
{
    struct stat folderInfo;
    const bool folderKnown = ::fstat(fd, &folderInfo) == 0;
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        const int error = errno;
        notMadePrivate(
            notPrivate, folderKnown ? causeFor(folderInfo) : NotPrivate::Refused, path, "Cannot list", error);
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
            // Gone since the listing: nothing left to close.
            if (errno == ENOENT)
                continue;
            notMadePrivate(notPrivate, folderKnown ? causeFor(folderInfo) : NotPrivate::Refused, entryPath,
                "Cannot read the mode of", errno);
            ok = false;
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            // Opened without following a link: a folder swapped for a link
            // since the stat is not entered.
            const int child = ::openat(::dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            struct stat childInfo;
            if (child < 0 || ::fstat(child, &childInfo) != 0) {
                const int error = errno;
                if (child >= 0)
                    ::close(child);
                if (error == ENOENT || error == ELOOP || error == ENOTDIR)
                    continue; // gone, or swapped for a link or a file since the stat
                notMadePrivate(notPrivate, causeFor(info), entryPath, "Cannot open", error);
                ok = false;
                continue;
            }
            ok = setFolderMode(child, childInfo, entryPath, notPrivate) && ok;
            ok = restrictEntriesOf(child, entryPath, notPrivate) && ok;
            continue;
        }
        if (!S_ISREG(info.st_mode) || ownerOnly(info.st_mode) == (info.st_mode & 07777))
            continue;
        // A link put in its place since the stat is refused, not followed.
        const int error = changeMode(
            entryPath, [&] { return ::fchmodat(::dirfd(dir), name, ownerOnly(info.st_mode), AT_SYMLINK_NOFOLLOW); });
        if (error == 0 || error == ENOENT)
            continue;
        struct stat now;
        if (error == EOPNOTSUPP && ::fstatat(::dirfd(dir), name, &now, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISLNK(now.st_mode)) {
            logger.warn() << entryPath << "became a symbolic link; left as it is";
            continue;
        }
        // Refused for the file itself (EOPNOTSUPP included: its file system
        // keeps no modes): it stays as open as it was.
        notMadePrivate(notPrivate, causeFor(info), entryPath, "Cannot make private:", error);
        ok = false;
    }
    ::closedir(dir);
    return ok;
}

} // namespace

bool NotPrivate::add(Cause cause, const QString &path)
{
    ++m_counts[cause];
    if (m_named[cause].size() >= kNamed)
        return false;
    m_named[cause] << path;
    return true;
}

bool restrictToOwner(const QString &folder, bool recursive, NotPrivate *notPrivate)
{
    NotPrivate unused;
    NotPrivate &found = notPrivate ? *notPrivate : unused;
    const QString path = QDir::cleanPath(folder);
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        struct stat info;
        if (::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode))
            notMadePrivate(found, causeFor(info), path, "Cannot open the folder", error);
        else
            logger.warn() << "Cannot open the folder" << path << ":" << std::strerror(error);
        return false;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        notMadePrivate(found, NotPrivate::Refused, path, "Cannot read the mode of", errno);
        ::close(fd);
        return false;
    }
    const bool ok = setFolderMode(fd, info, path, found);
    if (!recursive) {
        ::close(fd);
        return ok;
    }
    return restrictEntriesOf(fd, path, found) && ok;
}

QString ownerOnlyWalkMark()
{
    return Utils::configDir() + QStringLiteral(".owner-only-walked");
}

NotPrivate restrictUserFoldersToOwner()
{
    // The base folder alone: the dictionaries beside these folders are no
    // private data, and the closed base folder keeps them from others anyway.
    NotPrivate notPrivate;
    restrictToOwner(Utils::baseDir(), false, &notPrivate);
    const QString mark = ownerOnlyWalkMark();
    const bool walked = QFileInfo::exists(mark);
    for (const QString &folder : { Utils::configDir(), Utils::dataDir(), Utils::keysDir(), Utils::logsDir() })
        restrictToOwner(folder, !walked, &notPrivate);
    if (walked)
        return NotPrivate(); // told after the walk; logged since
    // The walk is done also where entries could not be changed: they would
    // fail again at every start. The user is told once, now.
    const int fd = ::open(QFile::encodeName(mark).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, kOwnerOnlyFileMode);
    if (fd < 0)
        logger.warn() << "Cannot write" << mark << ":" << std::strerror(errno);
    else
        ::close(fd);
    if (!notPrivate.isEmpty()) {
        logger.warn() << "Not made private:" << notPrivate.count(NotPrivate::OtherOwner) << "entries of another user,"
                      << notPrivate.count(NotPrivate::Refused) << "refused by the file system";
    }
    return notPrivate;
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

bool openOwnerOnly(QFile *file, QIODevice::OpenMode mode)
{
    const QByteArray name = QFile::encodeName(file->fileName());
    // Made here with mode 0600 before its first byte: a reader that opened
    // it in between would keep reading whatever follows. One that is there
    // keeps its mode.
    int fd = -1;
    do {
        fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kOwnerOnlyFileMode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && (errno != EEXIST || (mode & QIODevice::NewOnly))) {
        logger.warn() << "Cannot make" << file->fileName() << ":" << std::strerror(errno);
        return false;
    }
    if (fd >= 0) {
        // A umask that takes the owner's own bits leaves them off: they go back.
        struct stat info;
        const bool exact = ::fstat(fd, &info) == 0 && (info.st_mode & 07777) == kOwnerOnlyFileMode;
        const bool owned = exact || makeOwnerOnly(fd, file->fileName());
        ::close(fd);
        if (!owned) {
            ::unlink(name.constData());
            return false;
        }
    }
    // The file of the name is opened as any other now, by QFile itself.
    if (!file->open(mode & ~QIODevice::NewOnly)) {
        logger.warn() << "Cannot open" << file->fileName() << ":" << file->errorString();
        return false;
    }
    return true;
}

void setBeforeModeChange(std::function<void(const QString &)> probe)
{
    s_beforeModeChange = std::move(probe);
}

void setModeChangeFault(std::function<int(const QString &)> fault)
{
    s_modeChangeFault = std::move(fault);
}

} // namespace FileUtils
