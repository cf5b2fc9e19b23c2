#include "StartFolders.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

QString saveStartFolder()
{
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (!downloads.isEmpty() && QFileInfo(downloads).isDir())
        return downloads;
    return QDir::homePath();
}

QString saveStartPath(const QString &name)
{
    return saveStartFolder() + QLatin1Char('/') + name;
}

QString documentsStartFolder()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QFileInfo(documents).isDir())
        return documents;
    return QDir::homePath();
}

QString documentsStartPath(const QString &name)
{
    return documentsStartFolder() + QLatin1Char('/') + name;
}
