/*
 * Decodes a picture and writes it anew into the inline folder instead of copying its bytes. Both
 * public functions only set up a reader; writeInlineImage does the rest, and a failure at any step
 * gives an empty URL.
 */
#include "InlineImages.h"

#include "FileNames.h"
#include "NamedLogger.h"
#include "TempFolders.h"

#include <QImageReader>
#include <QImageWriter>

static NamedLogger logger("common");

namespace {

// Writes the picture the reader holds into the inline folder: under a new
// unique name, or under the source's file name (replacing an older copy).
QUrl writeInlineImage(QImageReader &reader, const QString &sourcePath, bool uniqueName)
{
    // The content decides the format, so a picture with a wrong file suffix can still be read.
    reader.setDecideFormatFromContent(true);
    const QImage image = reader.read();
    if (image.isNull()) {
        logger.error() << Q_FUNC_INFO << reader.errorString();
        return QUrl();
    }
    // The suffix follows the decoded pixels, not the source's name, and QImageWriter picks the
    // format to write from it.
    const QString suffix = QString::fromLatin1(imageFormatSuffix(image.format()));
    const QString target = uniqueName ? uniqueInlineTempFilePath(suffix) : inlineTempFilePath(sourcePath, suffix);
    if (target.isEmpty())
        return QUrl();
    QImageWriter writer(target);
    if (!writer.write(image)) {
        logger.error() << writer.errorString();
        return QUrl();
    }
    return QUrl::fromLocalFile(target);
}

} // namespace

QUrl copyImageToTempDir(const QUrl &url, bool uniqueName)
{
    if (!url.isLocalFile()) {
        logger.warn() << "Image is not local file. Can't copy it to temp directory";
        return QUrl();
    }
    const QString path = url.toLocalFile();
    QImageReader reader(path);
    return writeInlineImage(reader, path, uniqueName);
}

QUrl copyImageToTempDir(QIODevice *source)
{
    QImageReader reader(source);
    // A device has no file name to borrow, so the unique name is required here.
    return writeInlineImage(reader, QString(), true);
}
