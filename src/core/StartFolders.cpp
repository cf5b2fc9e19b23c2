/*
 * Chooses the folder or path where a file dialog starts. The three public functions build on each
 * other: a typed relative path goes through startPath(), which takes its folder from
 * startFolder().
 */
#include "StartFolders.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

// The standard location when it is a folder that exists; else empty.
QString existingLocation(QStandardPaths::StandardLocation location)
{
    const QString path = QStandardPaths::writableLocation(location);
    // Qt may name a standard location that does not exist on disk, hence the check.
    return !path.isEmpty() && QFileInfo(path).isDir() ? path : QString();
}

} // namespace

QString startFolder(StartFolder preferred)
{
    if (preferred == StartFolder::Downloads) {
        const QString downloads = existingLocation(QStandardPaths::DownloadLocation);
        if (!downloads.isEmpty())
            return downloads;
    }
    const QString documents = existingLocation(QStandardPaths::DocumentsLocation);
    return documents.isEmpty() ? QDir::homePath() : documents;
}

QString startPath(StartFolder preferred, const QString &name)
{
    return startFolder(preferred) + QLatin1Char('/') + name;
}

QString inStartFolder(StartFolder preferred, const QString &typed)
{
    const QString path = typed.trimmed();
    // Blanks around the input are already gone, so " list.csv " becomes "list.csv" inside the
    // start folder.
    if (path.isEmpty() || QDir::isAbsolutePath(path))
        return path;
    return startPath(preferred, path);
}
