#include "CryptFileDevice.h"

#include "CryptoHelpers_p.h"

#include <QFile>
#include <QtEndian>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>

namespace {

const char Signature = char(0xCD);
const char Version = char(0x01);
// Bytes handed to one EVP call and the most kept in the scratch buffer.
const qint64 ChunkSize = 1 << 20;

const EVP_CIPHER *cipherForCode(int code)
{
    switch (code) {
    case 0:
        return EVP_aes_128_ecb();
    case 1:
        return EVP_aes_192_ecb();
    case 2:
        return EVP_aes_256_ecb();
    default:
        return nullptr;
    }
}

// Number of padding bytes of a decrypted final block, or 0 when they do not form PKCS#7 padding.
int paddingLength(const char *block)
{
    const int pad = static_cast<unsigned char>(block[CryptFileDevice::BlockSize - 1]);
    if (pad < 1 || pad > CryptFileDevice::BlockSize)
        return 0;
    for (int i = CryptFileDevice::BlockSize - pad; i < CryptFileDevice::BlockSize; ++i) {
        if (static_cast<unsigned char>(block[i]) != pad)
            return 0;
    }
    return pad;
}

qint64 blockStart(qint64 pos)
{
    return pos - pos % CryptFileDevice::BlockSize;
}

// Runs whole blocks through a context made for one direction, at most
// ChunkSize bytes per EVP call.
bool runCipher(EVP_CIPHER_CTX *context, const char *in, qint64 len, char *out)
{
    for (qint64 done = 0; done < len;) {
        const int n = int(qMin(len - done, ChunkSize));
        int written = 0;
        if (EVP_CipherUpdate(context, reinterpret_cast<unsigned char *>(out + done), &written,
                reinterpret_cast<const unsigned char *>(in + done), n)
                != 1
            || written != n)
            return false;
        done += n;
    }
    return true;
}

} // namespace

CryptFileDevice::CryptFileDevice(QObject *parent)
    : QIODevice(parent)
{
}

CryptFileDevice::CryptFileDevice(
    const QString &fileName, const QByteArray &password, const QByteArray &salt, QObject *parent)
    : QIODevice(parent)
    , m_file(new QFile(fileName))
    , m_ownsFile(true)
    , m_password(password)
    , m_salt(salt.left(8))
{
}

CryptFileDevice::~CryptFileDevice()
{
    close();
    if (m_ownsFile)
        delete m_file;
    CryptoHelpers::wipe(m_password);
}

void CryptFileDevice::setFileName(const QString &name)
{
    close();
    if (m_ownsFile)
        delete m_file;
    m_file = new QFile(name);
    m_ownsFile = true;
}

QString CryptFileDevice::fileName() const
{
    return m_file ? m_file->fileName() : QString();
}

void CryptFileDevice::setPassword(const QByteArray &password)
{
    m_password = password;
}

void CryptFileDevice::setSalt(const QByteArray &salt)
{
    m_salt = salt.left(8);
}

bool CryptFileDevice::exists() const
{
    return m_file && !m_file->fileName().isEmpty() && m_file->exists();
}

bool CryptFileDevice::remove()
{
    close();
    if (!m_file || !m_file->remove())
        return false;
    if (m_ownsFile)
        delete m_file;
    m_file = nullptr;
    m_ownsFile = false;
    return true;
}

bool CryptFileDevice::rename(const QString &newName)
{
    close();
    return m_file && m_file->rename(newName);
}

bool CryptFileDevice::open(OpenMode mode)
{
    if (!m_file || isOpen())
        return false;
    if (mode & WriteOnly)
        mode |= ReadOnly;
    if (mode & Append)
        mode |= ReadWrite;
    const bool readOnly = !(mode & (WriteOnly | Truncate));
    const OpenMode fileMode = readOnly ? OpenMode(ReadOnly) : (ReadWrite | (mode & Truncate));
    if (m_file->isOpen()) {
        if (m_file->openMode() != fileMode)
            return false;
    } else if (!m_file->open(fileMode)) {
        setErrorString(m_file->errorString());
        return false;
    }

    // The write buffers are sized when first written to: most opens only read.
    m_pending.resize(0);
    m_pendingSealed = 0;
    m_buffer.resize(0);
    m_writing = false;
    m_tailDirty = false;
    m_devicePos = 0;

    if (m_password.isEmpty()) {
        m_encrypted = false;
        QIODevice::open(mode);
    } else {
        if (!initCipher()) {
            m_file->close();
            setErrorString(QStringLiteral("The key cannot be derived"));
            return false;
        }
        if (m_file->size() == 0) {
            if (!readOnly && !writeHeader()) {
                setErrorString(m_file->errorString());
                m_file->close();
                freeCipher();
                return false;
            }
            m_size = 0;
        } else {
            if (!checkHeader()) {
                m_file->seek(0);
                m_file->close();
                freeCipher();
                setErrorString(QStringLiteral("Wrong password or damaged file header"));
                return false;
            }
            m_size = computeSize();
        }
        m_diskSize = m_size;
        m_encrypted = true;
        QIODevice::open(mode);
    }
    m_devicePos = 0;
    QIODevice::seek(0);
    if (mode & Append)
        seek(size());
    m_plainEnd = m_encrypted ? 0 : m_devicePos;
    return true;
}

void CryptFileDevice::close()
{
    if (!isOpen())
        return;
    if (m_encrypted && (openMode() & WriteOnly))
        flush();
    QIODevice::close();
    m_file->close();
    if (m_encrypted)
        freeCipher();
    m_encrypted = false;
    m_buffer.resize(0);
    m_writing = false;
    m_tailDirty = false;
    m_size = 0;
    m_diskSize = 0;
    m_devicePos = 0;
    m_scratch.clear();
    m_pending.clear();
    m_pendingSealed = 0;
}

qint64 CryptFileDevice::size() const
{
    if (!isOpen())
        return 0;
    if (!m_encrypted)
        return m_file->size();
    return m_size;
}

bool CryptFileDevice::seek(qint64 pos)
{
    if (!isOpen() || pos < 0)
        return false;
    if (!m_encrypted && !m_file->seek(pos))
        return false;
    m_devicePos = pos;
    return QIODevice::seek(pos);
}

bool CryptFileDevice::flush()
{
    if (!isOpen())
        return false;
    if (!m_encrypted)
        return m_file->flush();
    if (!m_writing && !m_tailDirty)
        return m_file->flush();

    bool ok = true;
    if (m_writing && !m_buffer.isEmpty()) {
        // The partial block: complete it with the old bytes that follow the
        // write inside the same block, else it is the final block and gets its padding.
        const qint64 start = m_bufferStart;
        const qint64 oldEnd = qMin(start + BlockSize, m_diskSize);
        if (oldEnd > start + m_buffer.size()) {
            char block[BlockSize];
            ok = readBlocks(start, BlockSize, block);
            if (ok)
                m_buffer.append(block + m_buffer.size(), int(oldEnd - start - m_buffer.size()));
            OPENSSL_cleanse(block, sizeof block);
        }
        if (ok && m_buffer.size() < BlockSize) {
            const int pad = BlockSize - m_buffer.size();
            m_buffer.append(pad, char(pad));
        }
        if (ok)
            ok = writePlainBlocks(start, m_buffer.constData(), BlockSize);
    }
    if (ok && m_size > 0 && m_size % BlockSize == 0) {
        const QByteArray padding(BlockSize, char(BlockSize));
        ok = writePlainBlocks(m_size, padding.constData(), BlockSize);
    }
    ok = flushPending() && ok;
    const qint64 fileSize = HeaderSize + (m_size > 0 ? blockStart(m_size) + BlockSize : 0);
    if (ok && m_file->size() != fileSize)
        ok = m_file->resize(fileSize);
    m_buffer.resize(0);
    m_writing = false;
    m_tailDirty = false;
    m_diskSize = m_size;
    if (!ok) {
        setErrorString(m_file->errorString());
        return false;
    }
    return m_file->flush();
}

qint64 CryptFileDevice::readData(char *data, qint64 maxSize)
{
    if (maxSize <= 0)
        return 0;
    if (!m_encrypted) {
        if (m_file->pos() != m_devicePos && !m_file->seek(m_devicePos))
            return -1;
        const qint64 n = m_file->read(data, maxSize);
        if (n > 0)
            m_devicePos += n;
        return n;
    }
    if ((m_writing || m_tailDirty) && !flush())
        return -1;

    const qint64 pos = m_devicePos;
    if (pos >= m_size)
        return 0;
    const qint64 count = qMin(maxSize, m_size - pos);
    qint64 done = 0;
    while (done < count) {
        const qint64 from = pos + done;
        const qint64 offset = from % BlockSize;
        const qint64 left = count - done;
        if (offset == 0 && left >= BlockSize) {
            // Whole blocks are decrypted in the caller's buffer.
            const qint64 whole = qMin(blockStart(left), ChunkSize);
            if (!readBlocks(from, whole, data + done))
                return -1;
            done += whole;
            continue;
        }
        const qint64 want = qMin(left, ChunkSize);
        const qint64 length = blockStart(offset + want + BlockSize - 1);
        m_scratch.resize(int(length));
        if (!readBlocks(from - offset, length, m_scratch.data()))
            return -1;
        memcpy(data + done, m_scratch.constData() + offset, size_t(want));
        done += want;
    }
    m_devicePos = pos + count;
    return count;
}

qint64 CryptFileDevice::writeData(const char *data, qint64 len)
{
    if (!m_encrypted) {
        // Appends go to the end this device knows: asking the file for its
        // size would flush its buffer on every write.
        const qint64 target = (openMode() & Append) ? m_plainEnd : m_devicePos;
        if (m_file->pos() != target && !m_file->seek(target))
            return -1;
        const qint64 n = m_file->write(data, len);
        if (n > 0) {
            m_devicePos = target + n;
            m_plainEnd = qMax(m_plainEnd, m_devicePos);
        }
        return n;
    }
    const qint64 pos = (openMode() & Append) ? m_size : m_devicePos;
    while (m_size < pos) {
        // Writing after the end: the gap reads back as zero bytes.
        const QByteArray zeros(int(qMin(pos - m_size, ChunkSize)), '\0');
        if (!appendBytes(m_size, zeros.constData(), zeros.size()))
            return -1;
    }
    if (!appendBytes(pos, data, len)) {
        setErrorString(m_file->errorString());
        return -1;
    }
    m_devicePos = pos + len;
    return len;
}

bool CryptFileDevice::initCipher()
{
    const EVP_CIPHER *cipher = cipherForCode(m_keyLengthCode);
    if (!cipher)
        return false;
    // The key derivation takes exactly 8 salt bytes when there is a salt.
    if (!m_salt.isEmpty() && m_salt.size() != 8)
        return false;
    unsigned char key[EVP_MAX_KEY_LENGTH];
    unsigned char iv[EVP_MAX_IV_LENGTH];
    const int keyLength = EVP_BytesToKey(cipher, EVP_sha256(),
        m_salt.isEmpty() ? nullptr : reinterpret_cast<const unsigned char *>(m_salt.constData()),
        reinterpret_cast<const unsigned char *>(m_password.constData()), m_password.size(), m_rounds, key, iv);
    bool ok = keyLength > 0;
    if (ok) {
        m_encryptContext = EVP_CIPHER_CTX_new();
        m_decryptContext = EVP_CIPHER_CTX_new();
        ok = m_encryptContext && m_decryptContext
            && EVP_EncryptInit_ex(m_encryptContext, cipher, nullptr, key, nullptr) == 1
            && EVP_DecryptInit_ex(m_decryptContext, cipher, nullptr, key, nullptr) == 1
            && EVP_CIPHER_CTX_set_padding(m_encryptContext, 0) == 1
            && EVP_CIPHER_CTX_set_padding(m_decryptContext, 0) == 1;
    }
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(iv, sizeof iv);
    if (!ok)
        freeCipher();
    return ok;
}

void CryptFileDevice::freeCipher()
{
    EVP_CIPHER_CTX_free(m_encryptContext);
    EVP_CIPHER_CTX_free(m_decryptContext);
    m_encryptContext = nullptr;
    m_decryptContext = nullptr;
}

QByteArray CryptFileDevice::header() const
{
    QByteArray header;
    header.reserve(HeaderSize);
    header.append(Signature);
    header.append(Version);
    char number[4];
    qToLittleEndian<quint32>(quint32(m_keyLengthCode), number);
    header.append(number, 4);
    qToLittleEndian<quint32>(quint32(m_rounds), number);
    header.append(number, 4);
    header.append(CryptoHelpers::keccak256(m_password));
    header.append(CryptoHelpers::keccak256(m_salt));
    header.append(HeaderSize - header.size(), Signature);
    return header;
}

bool CryptFileDevice::writeHeader()
{
    const QByteArray bytes = header();
    return m_file->seek(0) && m_file->write(bytes) == bytes.size() && m_file->flush();
}

bool CryptFileDevice::checkHeader()
{
    if (!m_file->seek(0))
        return false;
    const QByteArray found = m_file->read(HeaderSize);
    if (found.size() != HeaderSize || found.at(0) != Signature)
        return false;
    // The version byte is not looked at.
    return found.mid(2) == header().mid(2);
}

bool CryptFileDevice::readBlocks(qint64 offset, qint64 len, char *out)
{
    if (!flushPending())
        return false;
    const qint64 fileOffset = HeaderSize + offset;
    if (m_file->pos() != fileOffset && !m_file->seek(fileOffset))
        return false;
    qint64 got = 0;
    while (got < len) {
        const qint64 n = m_file->read(out + got, len - got);
        if (n <= 0)
            return false;
        got += n;
    }
    return runCipher(m_decryptContext, out, len, out);
}

bool CryptFileDevice::writeRaw(qint64 fileOffset, const char *data, qint64 len)
{
    if (m_file->pos() != fileOffset && !m_file->seek(fileOffset))
        return false;
    return m_file->write(data, len) == len;
}

bool CryptFileDevice::writePlainBlocks(qint64 offset, const char *data, qint64 len)
{
    // Encrypted blocks gather in m_pending and reach the file in large writes.
    // Short writes are gathered as plaintext and encrypted together later: one
    // EVP call per block or two costs more than the encryption itself.
    const bool gather = len < GatherBelow;
    for (qint64 done = 0; done < len;) {
        const qint64 fileOffset = HeaderSize + offset + done;
        if (!m_pending.isEmpty()
            && (fileOffset != m_pendingOffset + m_pending.size() || m_pending.size() >= PendingLimit)
            && !flushPending())
            return false;
        if (m_pending.isEmpty())
            m_pendingOffset = fileOffset;
        const qint64 n = qMin(len - done, qint64(PendingLimit - m_pending.size()));
        if (!gather && !sealPending())
            return false;
        const int start = m_pending.size();
        if (m_pending.capacity() < start + int(n)) {
            // Grows to what the writes need, doubling up to the limit, so a small file costs a small buffer.
            m_pending.reserve(int(qMin<qint64>(PendingLimit, qMax<qint64>(start + n, 2 * m_pending.capacity()))));
        }
        m_pending.resize(start + int(n));
        if (gather) {
            memcpy(m_pending.data() + start, data + done, size_t(n));
        } else {
            if (!runCipher(m_encryptContext, data + done, n, m_pending.data() + start))
                return false;
            m_pendingSealed = m_pending.size();
        }
        done += n;
    }
    return true;
}

bool CryptFileDevice::sealPending()
{
    // ECB: the gathered plaintext blocks are encrypted where they are.
    char *plain = m_pending.data() + m_pendingSealed;
    const qint64 length = m_pending.size() - m_pendingSealed;
    if (length > 0 && !runCipher(m_encryptContext, plain, length, plain))
        return false;
    m_pendingSealed = m_pending.size();
    return true;
}

bool CryptFileDevice::flushPending()
{
    if (m_pending.isEmpty())
        return true;
    bool ok = sealPending();
    if (ok)
        ok = writeRaw(m_pendingOffset, m_pending.constData(), m_pending.size());
    else
        OPENSSL_cleanse(m_pending.data(), size_t(m_pending.size()));
    m_pending.resize(0);
    m_pendingSealed = 0;
    return ok;
}

qint64 CryptFileDevice::computeSize()
{
    const qint64 blocks = (m_file->size() - HeaderSize) / BlockSize;
    if (blocks <= 0)
        return 0;
    // A final block without valid padding is damaged: its bytes do not count.
    char block[BlockSize];
    const qint64 last = (blocks - 1) * BlockSize;
    qint64 size = last;
    if (readBlocks(last, BlockSize, block)) {
        const int pad = paddingLength(block);
        if (pad > 0)
            size += BlockSize - pad;
    }
    OPENSSL_cleanse(block, sizeof block);
    return size;
}

bool CryptFileDevice::startWrite(qint64 pos)
{
    if ((m_writing || m_tailDirty) && !flush())
        return false;
    const qint64 start = blockStart(pos);
    m_buffer.resize(0);
    if (pos > start) {
        // The plaintext of the block before the write position is written again with it.
        char block[BlockSize];
        const bool ok = readBlocks(start, BlockSize, block);
        if (ok)
            m_buffer.append(block, int(pos - start));
        OPENSSL_cleanse(block, sizeof block);
        if (!ok)
            return false;
    }
    m_bufferStart = start;
    m_writing = true;
    m_tailDirty = true;
    return true;
}

bool CryptFileDevice::appendBytes(qint64 pos, const char *data, qint64 len)
{
    if (!(m_writing && pos == m_bufferStart + m_buffer.size()) && !startWrite(pos))
        return false;
    qint64 done = 0;
    if (!m_buffer.isEmpty()) {
        const qint64 take = qMin<qint64>(BlockSize - m_buffer.size(), len);
        m_buffer.append(data, int(take));
        done = take;
        if (m_buffer.size() == BlockSize) {
            if (!writePlainBlocks(m_bufferStart, m_buffer.constData(), BlockSize))
                return false;
            m_bufferStart += BlockSize;
            m_buffer.resize(0);
        }
    }
    const qint64 whole = blockStart(len - done);
    if (whole > 0) {
        if (!writePlainBlocks(m_bufferStart, data + done, whole))
            return false;
        m_bufferStart += whole;
        done += whole;
    }
    if (done < len)
        m_buffer.append(data + done, int(len - done));
    m_size = qMax(m_size, pos + len);
    return true;
}
