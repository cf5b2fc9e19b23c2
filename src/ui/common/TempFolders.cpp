/*
 * Provides the temporary folders for opened attachments and inline pictures, and the paths of
 * files in them. Each path is built from the top down: the application's folder is checked or
 * created first, then the subfolder, and only then is a file name added. An empty string from any
 * step is passed on, so callers have to test for it before they use a path. Folder paths come back
 * with a trailing slash.
 */
#include "TempFolders.h"

#include "FileNames.h"
#include "NamedLogger.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

static NamedLogger logger("common");

namespace {

// Makes sure path is a folder of ours that nobody else can enter, creating it
// 0700 when missing. An existing symbolic link, non-folder or foreign folder
// is refused: the temporary folder is shared with other users, and decrypted
// attachments go into it.
bool ensurePrivateDir(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st;
    // lstat looks at the entry itself. stat would follow a symbolic link and describe its target,
    // and the link test below could never match.
    if (::lstat(native.constData(), &st) != 0) {
        if (errno != ENOENT) {
            logger.error() << "Cannot inspect temp dir:" << path << std::strerror(errno);
            return false;
        }
        // EEXIST is let through because another process may have created the entry since the first
        // lstat. Whatever is there now goes through the same tests as an old folder.
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
            logger.error() << "Cannot create temp dir:" << path << std::strerror(errno);
            return false;
        }
        // Fills st for the entry that now exists; the tests below read it in both cases.
        if (::lstat(native.constData(), &st) != 0) {
            logger.error() << "Cannot inspect temp dir:" << path << std::strerror(errno);
            return false;
        }
    }
    if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) {
        logger.error() << "Refusing temp dir that is not a plain folder:" << path;
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        logger.error() << "Refusing temp dir owned by another user:" << path;
        return false;
    }
    // The mask picks the group and other bits: a mode of 0755 leaves 055 and is tightened to 0700,
    // while 0700 leaves 0 and needs no call. The type and owner were settled first, so chmod is
    // not applied to a link or to another user's folder.
    if ((st.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0) {
        logger.error() << "Cannot restrict temp dir:" << path << std::strerror(errno);
        return false;
    }
    return true;
}

QString privateSubDir(const QString &name)
{
    // The parent is made private before the subfolder is looked at, so other users cannot swap
    // entries inside it.
    const QString base = appTempDirPath();
    if (base.isEmpty())
        return QString();
    const QString path = base + name;
    return ensurePrivateDir(path) ? path + QLatin1Char('/') : QString();
}

} // namespace

QString appTempDirPath()
{
    const QString path = QDir::temp().absoluteFilePath(QCoreApplication::applicationName());
    return ensurePrivateDir(path) ? path + QLatin1Char('/') : QString();
}

QString attachmentsTempDirPath()
{
    return privateSubDir(QStringLiteral("attachments"));
}

QString attachmentTempDirPath(const QString &relativePath)
{
    const QString base = attachmentsTempDirPath();
    if (base.isEmpty())
        return QString();
    // The first four characters of relativePath are left out, and the rest becomes one folder name
    // through safeFileName. The path is only put together here; the folder itself is not created.
    return base + safeFileName(relativePath.mid(4)) + QLatin1Char('/');
}

QString attachmentTempFilePath(const QString &relativePath, const QString &name)
{
    const QString dir = attachmentTempDirPath(relativePath);
    return dir.isEmpty() ? QString() : dir + safeFileName(name);
}

QString inlineTempDirPath()
{
    return privateSubDir(QStringLiteral("inline"));
}

QString inlineTempFilePath(const QString &filePath, const QString &suffix)
{
    const QString dir = inlineTempDirPath();
    if (dir.isEmpty())
        return QString();
    const QFileInfo info(filePath);
    QString name = safeFileName(info.fileName());
    // The suffix is added only when the original file name has none: with the suffix png, a file
    // named photo gets .png added, while photo.jpg gets nothing.
    if (info.suffix().isEmpty())
        name += QLatin1Char('.') + suffix;
    return dir + name;
}

QString uniqueInlineTempFilePath(const QString &suffix)
{
    const QString dir = inlineTempDirPath();
    if (dir.isEmpty())
        return QString();
    // A new UUID on each call keeps copies of the same picture apart.
    return dir + QUuid::createUuid().toString(QUuid::WithoutBraces) + QLatin1Char('.') + suffix;
}
