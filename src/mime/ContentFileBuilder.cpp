/*
 * Builds a message file in stages, each reading the previous stage's result and writing a working
 * file next to the target path. m_current names the newest finished working file: a stage moves it
 * on only after its own output is complete, and then removes its input. writeEntity() has to come
 * first, as the others start from m_current; finish() comes last and gives the result its final
 * name. The working files are written and read through CryptFileDevice under one key, so
 * attachments are expanded and text encrypted without a plain copy being written here.
 */
#include "ContentFileBuilder_p.h"

#include "CryptFileDevice.h"
#include "FileUtils.h"
#include "MimeEncryptor.h"
#include "MimeMessage.h"
#include "NamedLogger.h"
#include "PasswordHolder.h"
#include "TextStreamBuf.h"

#include <QFile>
#include <QFileInfo>

#include <cstring>
#include <memory>
#include <mimetic/mimeentity.h>
#include <ostream>

static NamedLogger logger("MimeMessage");

namespace {

const qint64 kReadBlock = 819200;
// 57 bytes are 19 groups of three, so a full group encodes to 76 Base64 characters without "=".
const int kGroup = 57;
const int kWriteChunk = 64 * 1024;

// A short write counts as a failure, just as an error return does.
bool writeAll(QIODevice &device, const QByteArray &bytes)
{
    return device.write(bytes) == bytes.size();
}

// Streams the attachment as Base64 lines of 57-byte groups; only the very
// last group may be shorter.
bool writeBase64Lines(QIODevice &source, QIODevice &target)
{
    QByteArray pending;
    while (!source.atEnd()) {
        const QByteArray block = source.read(kReadBlock);
        if (block.isEmpty())
            break;
        pending += block;
        // Only whole groups go out, since padding may appear only at the end. 819200 is no
        // multiple of 57: a full first block gives 14371 groups (819147 bytes), and the other 53
        // bytes wait for the next block.
        const int whole = pending.size() / kGroup * kGroup;
        if (!writeAll(target, MimeMessage::toBase64Lines(pending.left(whole))))
            return false;
        pending.remove(0, whole);
    }
    return writeAll(target, MimeMessage::toBase64Lines(pending));
}

} // namespace

ContentFileBuilder::Key ContentFileBuilder::applicationKey()
{
    PasswordHolder *holder = PasswordHolder::instance();
    return Key { holder->password(), holder->salt() };
}

ContentFileBuilder::ContentFileBuilder(const QString &path, const Key &key)
    : m_path(path)
    , m_key(key)
{
    // Leftovers of an earlier run for the same path go first. For the same reason two builders
    // must not work on one path at once: the second would delete the first one's files.
    removeWorkingFiles();
}

ContentFileBuilder::~ContentFileBuilder()
{
    // After a successful finish() the result no longer has a working name, so this removes only
    // what a failed or abandoned build left.
    removeWorkingFiles();
}

QString ContentFileBuilder::workingPath(const char *suffix) const
{
    return m_path + QLatin1String(suffix);
}

void ContentFileBuilder::removeWorkingFiles()
{
    for (const char *suffix : { "_tmp", "_new", "_enc" }) {
        const QString path = workingPath(suffix);
        if (QFileInfo(path).isFile())
            QFile::remove(path);
    }
}

bool ContentFileBuilder::writeEntity(const mimetic::MimeEntity &top)
{
    const QString path = workingPath("_tmp");
    CryptFileDevice file(path, m_key.password, m_key.salt);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    TextStreamBuf buffer(&file);
    std::ostream out(&buffer);
    out << top;
    // Flushed before the state is read, so that a failure while writing the last buffered text
    // still shows in good().
    out.flush();
    const bool written = out.good();
    file.close();
    if (!written) {
        logger.error() << "cannot write file:" << path;
        return false;
    }
    m_current = path;
    return true;
}

// Copies the text line by line and puts the attachments in. A placeholder is two lines: "attach",
// then the Base64 of the file's path in the local 8-bit encoding; "YS50eHQ=" stands for "a.txt".
bool ContentFileBuilder::expandPlaceholders(MissingAttachment missing)
{
    const QString path = workingPath("_new");
    CryptFileDevice in(m_current, m_key.password, m_key.salt);
    if (!in.open(QIODevice::ReadOnly)) {
        logger.error() << "cannot reopen file:" << m_current;
        return false;
    }
    CryptFileDevice out(path, m_key.password, m_key.salt);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        logger.error() << "cannot open file:" << path;
        return false;
    }

    bool ok = true;
    while (ok && !in.atEnd()) {
        const QByteArray line = in.readLine();
        if (line.isEmpty())
            break;
        if (line != "attach\r\n") {
            ok = writeAll(out, line);
            continue;
        }
        const QByteArray encodedPath = in.readLine();
        const QString attachmentPath = QString::fromLocal8Bit(QByteArray::fromBase64(encodedPath.trimmed()));
        std::unique_ptr<QIODevice> attachment(MimeMessage::openAttachmentDevice(attachmentPath));
        if (!attachment) {
            logger.warn() << "failed to open attach device:" << attachmentPath;
            // Both placeholder lines are already consumed, so when a missing attachment is allowed
            // nothing stands in its place; otherwise the loop ends here and the stage fails.
            ok = missing == MissingAttachmentLeftEmpty;
            continue;
        }
        ok = writeBase64Lines(*attachment, out);
        if (!ok)
            logger.error() << "cannot write attachment" << attachmentPath << "into" << path;
    }
    // The loop also stops when a read gives nothing before the end; atEnd() tells that from a
    // complete copy.
    ok = ok && in.atEnd();
    in.close();
    out.close();
    if (!ok)
        return false;
    QFile::remove(m_current);
    m_current = path;
    return true;
}

// Encrypts the text for all the given keys or fails: one unreadable key stops the build rather
// than leaving a recipient out. sessionKeyHex is set only on success.
bool ContentFileBuilder::encrypt(const QList<QByteArray> &publicKeys, QByteArray *sessionKeyHex)
{
    MimeEncryptor encryptor;
    encryptor.reset();
    for (int i = 0; i < publicKeys.size(); ++i) {
        if (!encryptor.addPublicKey(publicKeys.at(i))) {
            logger.error() << "recipient key" << i << "cannot be read; the message is not built";
            return false;
        }
    }
    if (!encryptor.hasSessionKey()) {
        // A session key is generated only for an empty recipient list; with recipients given,
        // having none by now is a failure.
        if (!publicKeys.isEmpty())
            return false;
        encryptor.generateSessionKey();
        if (!encryptor.hasSessionKey()) {
            logger.error() << "cannot generate a session key";
            return false;
        }
    }

    const QString path = workingPath("_enc");
    CryptFileDevice in(m_current, m_key.password, m_key.salt);
    if (!in.open(QIODevice::ReadOnly)) {
        logger.error() << "cannot reopen file:" << m_current;
        return false;
    }
    CryptFileDevice out(path, m_key.password, m_key.salt);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        logger.warn() << "failed to open encryptedFile";
        return false;
    }
    // The plaintext goes in line by line, as the format's packets are cut by
    // the calls; the lines are taken from large reads without copies, and
    // the text goes out in large writes.
    QByteArray block;
    QByteArray partial; // a line that goes on in the next block
    QByteArray text;
    // The spare half chunk takes the output of the line that crosses the write mark, usually
    // without a reallocation.
    text.reserve(kWriteChunk + kWriteChunk / 2);
    bool ok = true;
    auto flushText = [&](bool all) {
        if (ok && (all || text.size() >= kWriteChunk)) {
            ok = writeAll(out, text);
            // Unlike clear(), this keeps the reserved buffer for the next chunk.
            text.resize(0);
        }
    };
    while (ok && !in.atEnd()) {
        block.resize(int(kReadBlock));
        const qint64 got = in.read(block.data(), kReadBlock);
        if (got <= 0)
            break;
        const char *p = block.constData();
        const char *const end = p + got;
        while (ok && p < end) {
            const auto *newline = static_cast<const char *>(memchr(p, '\n', size_t(end - p)));
            if (!newline) {
                // A block ending in "ab" followed by one starting with "c\n" thus gives a single
                // call with "abc\n", so block borders do not change the packets. A long line may
                // gather over several blocks.
                partial.append(p, int(end - p));
                break;
            }
            const char *next = newline + 1;
            if (partial.isEmpty()) {
                encryptor.encrypt(p, int(next - p), false, &text);
            } else {
                partial.append(p, int(next - p));
                encryptor.encrypt(partial.constData(), partial.size(), false, &text);
                partial.resize(0);
            }
            p = next;
            flushText(false);
        }
    }
    ok = ok && in.atEnd();
    // The last line may lack its newline and would otherwise be lost.
    if (ok && !partial.isEmpty())
        encryptor.encrypt(partial.constData(), partial.size(), false, &text);
    // The closing call is made for an empty text too, and has to precede the last flush, which
    // writes whatever it appends.
    if (ok)
        encryptor.encrypt(nullptr, 0, true, &text);
    flushText(true);
    // The encryptor's own failures are looked at once, here, not after each line.
    ok = ok && !encryptor.failed();
    in.close();
    out.close();
    if (!ok) {
        logger.error() << "cannot write file:" << path;
        return false;
    }
    *sessionKeyHex = encryptor.sessionKeyHex();
    QFile::remove(m_current);
    m_current = path;
    return true;
}

bool ContentFileBuilder::finish(Placement placement)
{
    if (placement == Scratch) {
        // QFile::rename() does not overwrite, so an earlier scratch file has to go first.
        if (QFileInfo(m_path).isFile())
            QFile::remove(m_path);
        if (!QFile::rename(m_current, m_path)) {
            logger.error() << "cannot move" << m_current << "to" << m_path;
            return false;
        }
        m_current.clear();
        return true;
    }
    if (QFileInfo::exists(m_path)) {
        logger.error() << "cannot move" << m_current << "to" << m_path << ": the name is taken";
        return false;
    }
    bool renamed = false;
    if (FileUtils::replaceDurably(m_current, m_path, &renamed)) {
        m_current.clear();
        return true;
    }
    // The folder's sync failed after the rename: the name may not survive a
    // power cut. It goes, as after any failure; the next run builds anew.
    if (renamed && !QFile::remove(m_path))
        logger.error() << "cannot remove" << m_path;
    // The working name no longer exists after the rename. Without a rename m_current stays, and
    // the destructor removes the file.
    if (renamed)
        m_current.clear();
    return false;
}
