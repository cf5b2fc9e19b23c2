/*
 * Reads stored files through CryptFileDevice with the password and salt of the PasswordHolder.
 * attachmentFileSize only opens the device to learn the plain size, while decryptStoredFile copies
 * the content block by block into a target and tells a failed read from a failed write.
 */
#include "StoredFiles.h"

#include "Attachment.h"
#include "CryptFileDevice.h"
#include "NamedLogger.h"
#include "PasswordHolder.h"
#include "Utils.h"

#include <QFile>
#include <QFileInfo>

static NamedLogger logger("common");

namespace {

constexpr qint64 copyBlockSize = 819200;

} // namespace

qint64 attachmentFileSize(const Attachment &attachment)
{
    const QString path = Utils::filesDir() + QLatin1Char('/') + attachment.relativeFilePath();
    if (!QFileInfo(path).isFile())
        return 0;
    PasswordHolder *holder = PasswordHolder::instance();
    CryptFileDevice stored(path, holder->password(), holder->salt());
    if (stored.open(QIODevice::ReadOnly))
        return stored.size();
    // The device did not open the file as an encrypted one, so its size on disk is taken as the
    // size of the content.
    return QFileInfo(path).size();
}

bool decryptStoredFile(const QString &relativePath, const QString &target, bool *damaged)
{
    // Cleared first, so that each way out except a failed read reports no damage.
    if (damaged)
        *damaged = false;
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        logger.error() << "Cannot open file:" << target;
        return false;
    }
    const QString source = Utils::filesDirFilePath(relativePath);
    PasswordHolder *holder = PasswordHolder::instance();
    CryptFileDevice in(source, holder->password(), holder->salt());
    if (!in.open(QIODevice::ReadOnly)) {
        out.close();
        logger.error() << "Cannot open cryptfiledevice:" << source;
        return false;
    }
    bool written = true;
    bool readFailed = false;
    // One buffer serves all blocks, and only the n bytes just read are written. A content of
    // 2000000 bytes can pass as 819200, 819200 and 361600, followed by a read of 0 that ends the
    // loop.
    QByteArray block(int(copyBlockSize), Qt::Uninitialized);
    while (written) {
        const qint64 n = in.read(block.data(), copyBlockSize);
        if (n < 0) {
            readFailed = true;
            break;
        }
        if (n == 0)
            break;
        // A short write counts as a failure and ends the loop, so no later block can follow a gap.
        written = out.write(block.constData(), n) == n;
    }
    // Asked before close, so the answer cannot depend on what closing does to the device's state.
    const bool isDamaged = in.isDamaged();
    in.close();
    out.close();
    if (readFailed) {
        // Part of a file is not the file: nothing is left to be taken for it.
        logger.error() << "Cannot read stored file:" << source << (isDamaged ? "(damaged)" : "");
        out.remove();
        if (damaged)
            *damaged = isDamaged;
        return false;
    }
    if (!written)
        logger.error() << "Cannot write file:" << target;
    return written;
}
