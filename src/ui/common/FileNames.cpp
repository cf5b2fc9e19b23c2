/*
 * Makes paths for the client's own files and for copies named by a sender. For the latter,
 * safeFileName cuts the name to one path component and fileInFolder then checks where the result
 * lies.
 */
#include "FileNames.h"

#include "FileUtils.h"
#include "NamedLogger.h"
#include "Utils.h"

#include <QFileInfo>

static NamedLogger logger("common");

QString clientIniFilePath()
{
    return FileUtils::ownerOnlyFile(Utils::configDir() + QStringLiteral("NorvaneMailClient.ini"));
}

// "abcd.txt" gives "a/b/abcd.txt".
QString relativeStoragePath(const QString &fileName)
{
    return fileName.left(1) + QLatin1Char('/') + fileName.mid(1, 1) + QLatin1Char('/') + fileName;
}

QByteArray imageFormatSuffix(QImage::Format format)
{
    logger.trace() << "Image Format:" << int(format);
    return format == QImage::Format_RGB32 ? QByteArrayLiteral("jpg") : QByteArrayLiteral("png");
}

QString safeFileName(const QString &name)
{
    // Both separators count on every platform. Without one, both searches give -1 and the whole
    // name is kept.
    const int cut = qMax(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    const QString base = name.mid(cut + 1);
    if (base.isEmpty() || base == QLatin1String(".") || base == QLatin1String(".."))
        return QStringLiteral("attachment");
    return base;
}

QString fileInFolder(const QString &folder, const QString &name)
{
    // Empty for a missing folder, so callers create it first. Links in the folder's path are
    // resolved here, which lets the comparison below work on plain text.
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    if (canonicalFolder.isEmpty()) {
        logger.error() << "Folder does not exist:" << folder;
        return QString();
    }
    const QString target = canonicalFolder + QLatin1Char('/') + safeFileName(name);
    const QFileInfo info(target);
    if (info.isSymLink()) {
        logger.error() << "Refusing to write through a symbolic link:" << target;
        return QString();
    }
    if (info.absolutePath() != canonicalFolder) {
        logger.error() << "Refusing a target outside its folder:" << target;
        return QString();
    }
    return target;
}
