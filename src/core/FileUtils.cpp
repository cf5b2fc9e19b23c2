#include "FileUtils.h"

#include "NamedLogger.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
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

} // namespace

QStringList syncToDisk(const QStringList &paths)
{
    QStringList failed;
    QList<int> descriptors;
    descriptors.reserve(paths.size());
    for (const QString &path : paths) {
        const int fd = openForSync(path);
        // Starts the write-back of every file before the first wait, so that
        // the data go out together and one journal commit covers them all.
        if (fd >= 0)
            ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        descriptors.append(fd);
    }
    // A new file's name lives in its folder, a new folder's in the one above.
    QHash<QString, bool> folders;
    QStringList folderOrder;
    for (int i = 0; i < paths.size(); ++i) {
        const int fd = descriptors.at(i);
        if (fd < 0 || ::fdatasync(fd) != 0) {
            logger.error() << "cannot sync " << paths.at(i) << ": " << qt_error_string(errno);
            failed << paths.at(i);
        }
        if (fd >= 0)
            ::close(fd);
        const QString folder = QFileInfo(paths.at(i)).absolutePath();
        const QString above = QFileInfo(folder).absolutePath();
        for (const QString &name : { folder, above }) {
            if (!folders.contains(name)) {
                folders.insert(name, true);
                folderOrder << name;
            }
        }
    }
    for (const QString &folder : qAsConst(folderOrder)) {
        const int fd = openForSync(folder);
        if (fd >= 0 && ::fsync(fd) == 0) {
            ::close(fd);
            continue;
        }
        logger.error() << "cannot sync folder " << folder << ": " << qt_error_string(errno);
        if (fd >= 0)
            ::close(fd);
        folders[folder] = false;
    }
    for (const QString &path : paths) {
        const QString folder = QFileInfo(path).absolutePath();
        if ((!folders.value(folder) || !folders.value(QFileInfo(folder).absolutePath())) && !failed.contains(path))
            failed << path;
    }
    return failed;
}

} // namespace FileUtils
