#include "CryptFileDevice.h"

#include "CryptFileDevice_p.h"
#include "CryptoHelpers_p.h"
#include "FileUtils.h"
#include "StoreSpace.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QtEndian>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::function<int(const QString &)> s_writeFault;

const char Signature = char(0xCD);
const char Version = char(0x01);
// Bytes handed to one EVP call and the most kept in the scratch buffer.
const qint64 ChunkSize = 1 << 20;

// The ciphers are looked up once: an EVP call with a built-in cipher object
// would look it up again on every context it initialises.
const EVP_CIPHER *cipherForCode(int code)
{
    static const EVP_CIPHER *const ciphers[3] = { EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr),
        EVP_CIPHER_fetch(nullptr, "AES-192-ECB", nullptr), EVP_CIPHER_fetch(nullptr, "AES-256-ECB", nullptr) };
    return code >= 0 && code < 3 ? ciphers[code] : nullptr;
}

// The key and the header that a password, salt, key-length code and rounds
// give. Every message file of a run is opened with the same few: the key
// derivation and the two digests are made once per combination, not once per
// open.
struct DerivedKey
{
    QByteArray password;
    QByteArray salt;
    int code = 0;
    int rounds = 0;
    QByteArray key; // as long as the cipher's key
    QByteArray header;
    quint64 id = 0; // never given to another entry
};

class KeyCache
{
public:
    ~KeyCache()
    {
        for (DerivedKey &entry : m_entries)
            wipe(entry);
    }

    bool find(const QByteArray &password, const QByteArray &salt, int code, int rounds, QByteArray *key,
        QByteArray *header, quint64 *id)
    {
        QMutexLocker lock(&m_mutex);
        for (int i = 0; i < m_entries.size(); ++i) {
            const DerivedKey &entry = m_entries.at(i);
            if (entry.code == code && entry.rounds == rounds && entry.password == password && entry.salt == salt) {
                *key = QByteArray(entry.key.constData(), entry.key.size());
                *header = entry.header;
                *id = entry.id;
                m_entries.move(i, 0);
                return true;
            }
        }
        return false;
    }

    // The entry's id.
    quint64 insert(DerivedKey entry)
    {
        QMutexLocker lock(&m_mutex);
        entry.id = ++m_lastId;
        m_entries.prepend(entry);
        while (m_entries.size() > Size) {
            wipe(m_entries.last());
            m_entries.removeLast();
        }
        return entry.id;
    }

private:
    enum { Size = 4 };
    static void wipe(DerivedKey &entry)
    {
        CryptoHelpers::wipe(entry.password);
        CryptoHelpers::wipe(entry.key);
    }

    QMutex m_mutex;
    QList<DerivedKey> m_entries;
    quint64 m_lastId = 0;
};

KeyCache &keyCache()
{
    static KeyCache cache;
    return cache;
}

// The cipher contexts of the last device a thread closed, one for each
// direction, kept for the next device with the same key: a new context costs
// an allocation and the key schedule, a reused one neither. ECB with whole
// blocks and no padding leaves no state in a context between calls, so a
// context that never failed is as good as new. A context that failed is
// never kept.
struct SpareContexts
{
    quint64 keyId = 0;
    EVP_CIPHER_CTX *contexts[2] = {}; // decrypt, encrypt

    ~SpareContexts() { clear(); }
    void clear()
    {
        for (EVP_CIPHER_CTX *&context : contexts) {
            EVP_CIPHER_CTX_free(context);
            context = nullptr;
        }
    }
    EVP_CIPHER_CTX *take(quint64 id, bool encrypt)
    {
        if (id != keyId)
            return nullptr;
        EVP_CIPHER_CTX *context = contexts[encrypt];
        contexts[encrypt] = nullptr;
        return context;
    }
    void give(quint64 id, bool encrypt, EVP_CIPHER_CTX *context)
    {
        if (id != keyId) {
            clear();
            keyId = id;
        }
        EVP_CIPHER_CTX_free(contexts[encrypt]);
        contexts[encrypt] = context;
    }
};
thread_local SpareContexts t_spareContexts;

QByteArray makeHeader(const QByteArray &password, const QByteArray &salt, int code, int rounds)
{
    QByteArray header;
    header.reserve(CryptFileDevice::HeaderSize);
    header.append(Signature);
    header.append(Version);
    char number[4];
    qToLittleEndian<quint32>(quint32(code), number);
    header.append(number, 4);
    qToLittleEndian<quint32>(quint32(rounds), number);
    header.append(number, 4);
    header.append(CryptoHelpers::keccak256(password));
    header.append(CryptoHelpers::keccak256(salt));
    header.append(CryptFileDevice::HeaderSize - header.size(), Signature);
    return header;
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
bool cipherBlocks(EVP_CIPHER_CTX *context, const char *in, qint64 len, char *out)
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
    // NewOnly passes through: a caller that makes a fresh file learns at
    // once when the name is taken.
    const OpenMode fileMode = readOnly ? OpenMode(ReadOnly) : (ReadWrite | (mode & (Truncate | NewOnly)));
    const bool openedHere = !m_file->isOpen();
    if (!openedHere) {
        if (m_file->openMode() != fileMode)
            return false;
    } else if (m_password.isEmpty() && !openPlain(fileMode)) {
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
    m_damaged = false;

    if (m_password.isEmpty()) {
        m_encrypted = false;
        QIODevice::open(mode);
    } else {
        // An encrypted file is used through its descriptor only: it is opened
        // here rather than through QFile, which would ask for its metadata
        // once more than the one fstat below.
        if (openedHere && !openDescriptor(fileMode))
            return false;
        if (!openedHere)
            m_fd = m_file->handle();
        struct stat info;
        // A file this open truncated (or made) is empty: no need to ask.
        info.st_size = 0;
        const bool fresh = openedHere && (fileMode & Truncate);
        if (m_fd < 0 || (!fresh && ::fstat(m_fd, &info) != 0)) {
            setErrorString(QStringLiteral("The file cannot be read"));
            releaseFile();
            return false;
        }
        if (!fresh && S_ISDIR(info.st_mode)) {
            setErrorString(QStringLiteral("The file to open is a folder"));
            releaseFile();
            return false;
        }
        m_fileSize = info.st_size;
        m_cache.resize(0);
        m_cacheOffset = 0;
        if (!initCipher(!readOnly)) {
            releaseFile();
            setErrorString(QStringLiteral("The key cannot be derived"));
            return false;
        }
        if (m_fileSize == 0) {
            if (!readOnly && openedHere && (fileMode & NewOnly)) {
                // A file made by this very open is known to nobody else yet:
                // its header goes to the file with the first blocks, in one
                // write, when they are flushed (or alone at close).
                m_pending = m_header;
                m_pendingOffset = 0;
                m_pendingSealed = m_pending.size();
            } else if (!readOnly && !writeHeader()) {
                setErrorString(QString::fromLocal8Bit(std::strerror(errno)));
                releaseFile();
                freeCipher();
                return false;
            }
            m_size = 0;
        } else {
            if (readOnly) {
                // A message file is mostly read whole: the first read takes
                // the header, the final block and often everything else.
                m_cache.resize(int(qMin<qint64>(m_fileSize, ReadAhead)));
                if (!preadAll(0, m_cache.size(), m_cache.data()))
                    m_cache.resize(0);
            }
            if (!checkHeader()) {
                releaseFile();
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

// A plain file (no password) is read and written through QFile. One that
// this open makes has mode 0600 from its first byte, as an encrypted one
// does (openDescriptor): the files kept under the client's folders are their
// user's alone, and so are the plain ones an export writes, whatever the
// umask.
bool CryptFileDevice::openPlain(OpenMode fileMode)
{
    if (fileMode & WriteOnly)
        return FileUtils::openOwnerOnly(m_file, fileMode);
    return m_file->open(fileMode);
}

bool CryptFileDevice::openDescriptor(OpenMode fileMode)
{
    const QByteArray name = QFile::encodeName(m_file->fileName());
    if (name.isEmpty()) {
        setErrorString(QStringLiteral("No file name specified"));
        return false;
    }
    // The flags and permissions QFile gives the same open.
    int flags = O_CLOEXEC;
    if (fileMode & WriteOnly) {
        flags |= O_RDWR | O_CREAT;
        if (fileMode & Truncate)
            flags |= O_TRUNC;
        if (fileMode & NewOnly)
            flags |= O_EXCL;
    } else {
        flags |= O_RDONLY;
    }
    int fd;
    do {
        fd = ::open(name.constData(), flags, S_IRUSR | S_IWUSR);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        setErrorString(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    m_fd = fd;
    m_ownsFd = true;
    return true;
}

void CryptFileDevice::releaseFile()
{
    if (m_ownsFd && m_fd >= 0)
        ::close(m_fd);
    m_ownsFd = false;
    m_fd = -1;
    m_file->close();
}

void CryptFileDevice::close()
{
    if (!isOpen())
        return;
    if (m_encrypted && (openMode() & WriteOnly))
        flush();
    QIODevice::close();
    releaseFile();
    if (m_encrypted)
        freeCipher();
    m_encrypted = false;
    m_buffer.resize(0);
    m_writing = false;
    m_tailDirty = false;
    m_size = 0;
    m_diskSize = 0;
    m_devicePos = 0;
    m_fileSize = 0;
    m_cache.clear();
    m_scratch.clear();
    m_pending.clear();
    m_pendingSealed = 0;
}

QString CryptFileDevice::damagedText()
{
    return tr("The stored file is damaged");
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
    if (!m_encrypted) {
        // The file's own buffer meets a full disk here as often as a write does.
        const bool flushed = m_file->flush();
        if (!flushed && m_file->error() == QFileDevice::ResourceError)
            StoreSpace::reportFull();
        return flushed;
    }
    // Encrypted data goes to the file without a file buffer. A fresh file's
    // header may still wait in m_pending.
    if (!m_writing && !m_tailDirty && m_pending.isEmpty())
        return true;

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
    if (ok && m_fileSize != fileSize)
        ok = truncateFile(fileSize);
    m_buffer.resize(0);
    m_writing = false;
    m_tailDirty = false;
    m_diskSize = m_size;
    if (!ok) {
        setErrorString(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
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
    if (m_damaged) {
        // Reading on would hand out a shortened or wrong content as if it were whole.
        setErrorString(damagedText());
        return -1;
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
        if (const int fault = s_writeFault ? s_writeFault(m_file->fileName()) : 0) {
            if (fault == ENOSPC)
                StoreSpace::reportFull();
            setErrorString(QString::fromLocal8Bit(std::strerror(fault)));
            return -1;
        }
        const qint64 n = m_file->write(data, len);
        if (n < 0 && m_file->error() == QFileDevice::ResourceError)
            StoreSpace::reportFull();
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
        setErrorString(QString::fromLocal8Bit(std::strerror(errno)));
        return -1;
    }
    m_devicePos = pos + len;
    return len;
}

bool CryptFileDevice::initCipher(bool forWriting)
{
    const EVP_CIPHER *cipher = cipherForCode(m_keyLengthCode);
    if (!cipher)
        return false;
    // The key derivation takes exactly 8 salt bytes when there is a salt.
    if (!m_salt.isEmpty() && m_salt.size() != 8)
        return false;
    m_cipherFailed = false;
    if (!keyCache().find(m_password, m_salt, m_keyLengthCode, m_rounds, &m_key, &m_header, &m_keyId)) {
        unsigned char derived[EVP_MAX_KEY_LENGTH];
        unsigned char iv[EVP_MAX_IV_LENGTH];
        const int keyLength = EVP_BytesToKey(cipher, EVP_sha256(),
            m_salt.isEmpty() ? nullptr : reinterpret_cast<const unsigned char *>(m_salt.constData()),
            reinterpret_cast<const unsigned char *>(m_password.constData()), m_password.size(), m_rounds, derived, iv);
        if (keyLength > 0)
            m_key = QByteArray(reinterpret_cast<const char *>(derived), keyLength);
        OPENSSL_cleanse(derived, sizeof derived);
        OPENSSL_cleanse(iv, sizeof iv);
        if (keyLength <= 0)
            return false;
        DerivedKey entry;
        entry.password = QByteArray(m_password.constData(), m_password.size());
        entry.salt = m_salt;
        entry.code = m_keyLengthCode;
        entry.rounds = m_rounds;
        entry.key = QByteArray(m_key.constData(), m_key.size());
        entry.header = makeHeader(m_password, m_salt, m_keyLengthCode, m_rounds);
        m_header = entry.header;
        m_keyId = keyCache().insert(entry);
    }
    // Reading needs only the decryption context; writing needs the
    // encryption context, and the other one only once it reads back a
    // block it completes (made then).
    const bool ok = forWriting ? bool(cipherContext(true)) : bool(cipherContext(false));
    if (!ok)
        freeCipher();
    return ok;
}

EVP_CIPHER_CTX *CryptFileDevice::cipherContext(bool encrypt)
{
    EVP_CIPHER_CTX *&context = encrypt ? m_encryptContext : m_decryptContext;
    if (context)
        return context;
    context = t_spareContexts.take(m_keyId, encrypt);
    if (context)
        return context;
    const EVP_CIPHER *cipher = cipherForCode(m_keyLengthCode);
    if (!cipher || m_key.isEmpty())
        return nullptr;
    context = EVP_CIPHER_CTX_new();
    if (!context
        || EVP_CipherInit_ex(context, cipher, nullptr, reinterpret_cast<const unsigned char *>(m_key.constData()),
               nullptr, encrypt ? 1 : 0)
            != 1
        || EVP_CIPHER_CTX_set_padding(context, 0) != 1) {
        EVP_CIPHER_CTX_free(context);
        context = nullptr;
    }
    return context;
}

bool CryptFileDevice::runCipher(bool encrypt, const char *in, qint64 len, char *out)
{
    EVP_CIPHER_CTX *context = cipherContext(encrypt);
    if (context && cipherBlocks(context, in, len, out))
        return true;
    m_cipherFailed = true;
    return false;
}

void CryptFileDevice::freeCipher()
{
    EVP_CIPHER_CTX **contexts[2] = { &m_decryptContext, &m_encryptContext };
    for (int encrypt = 0; encrypt < 2; ++encrypt) {
        EVP_CIPHER_CTX *&context = *contexts[encrypt];
        if (context && !m_cipherFailed)
            t_spareContexts.give(m_keyId, encrypt != 0, context);
        else
            EVP_CIPHER_CTX_free(context);
        context = nullptr;
    }
    CryptoHelpers::wipe(m_key);
    m_cipherFailed = false;
}

bool CryptFileDevice::writeHeader()
{
    return writeRaw(0, m_header.constData(), m_header.size());
}

bool CryptFileDevice::hasCipherHeader(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = file.size();
    if (size < HeaderSize || (size - HeaderSize) % BlockSize != 0)
        return false;
    const QByteArray header = file.read(HeaderSize);
    if (header.size() != HeaderSize || header.at(0) != Signature)
        return false;
    // Signature, version, two numbers and two digests, then padding.
    const int used = 2 + 4 + 4 + 32 + 32;
    for (int i = used; i < HeaderSize; ++i) {
        if (header.at(i) != Signature)
            return false;
    }
    return true;
}

bool CryptFileDevice::checkHeader()
{
    char found[HeaderSize];
    if (m_fileSize < HeaderSize || !readRaw(0, HeaderSize, found) || found[0] != Signature)
        return false;
    // The version byte is not looked at.
    return std::memcmp(found + 2, m_header.constData() + 2, HeaderSize - 2) == 0;
}

bool CryptFileDevice::readBlocks(qint64 offset, qint64 len, char *out)
{
    if (!flushPending())
        return false;
    qint64 fileOffset = HeaderSize + offset;
    if (fileOffset + len > m_fileSize)
        return false;
    // Through the read-ahead buffer, whose reads start at page boundaries:
    // the header puts the blocks 128 bytes off them, and reads that start
    // inside a page cost the file system more. The blocks are decrypted
    // from there into the caller's buffer.
    while (len > 0) {
        const qint64 cacheEnd = m_cacheOffset + m_cache.size();
        if (fileOffset < m_cacheOffset || fileOffset >= cacheEnd) {
            const qint64 start = fileOffset - fileOffset % PageSize;
            const qint64 span = len >= ReadAhead ? LargeReadAhead : ReadAhead;
            m_cache.resize(int(qMin<qint64>(span, m_fileSize - start)));
            m_cacheOffset = start;
            if (!preadAll(start, m_cache.size(), m_cache.data())) {
                m_cache.resize(0);
                return false;
            }
            continue;
        }
        qint64 n = qMin(len, cacheEnd - fileOffset);
        n -= n % BlockSize;
        if (n <= 0 || !runCipher(false, m_cache.constData() + (fileOffset - m_cacheOffset), n, out))
            return false;
        out += n;
        fileOffset += n;
        len -= n;
    }
    return true;
}

bool CryptFileDevice::readRaw(qint64 fileOffset, qint64 len, char *out)
{
    if (fileOffset < 0 || len < 0 || fileOffset + len > m_fileSize)
        return false;
    if (fileOffset >= m_cacheOffset && fileOffset + len <= m_cacheOffset + m_cache.size()) {
        std::memcpy(out, m_cache.constData() + (fileOffset - m_cacheOffset), size_t(len));
        return true;
    }
    return preadAll(fileOffset, len, out);
}

bool CryptFileDevice::preadAll(qint64 fileOffset, qint64 len, char *out)
{
    for (qint64 got = 0; got < len;) {
        const ssize_t n = ::pread(m_fd, out + got, size_t(len - got), off_t(fileOffset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += n;
    }
    return true;
}

bool CryptFileDevice::writeRaw(qint64 fileOffset, const char *data, qint64 len)
{
    // Bytes read ahead are not kept over a write.
    if (!m_cache.isEmpty() && fileOffset < m_cacheOffset + m_cache.size() && fileOffset + len > m_cacheOffset)
        m_cache.resize(0);
    const int fault = s_writeFault ? s_writeFault(m_file->fileName()) : 0;
    for (qint64 done = 0; done < len;) {
        const ssize_t n = fault != 0 ? -1 : ::pwrite(m_fd, data + done, size_t(len - done), off_t(fileOffset + done));
        if (fault != 0)
            errno = fault;
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Every encrypted write ends here, those of a close included.
            if (n < 0 && errno == ENOSPC)
                StoreSpace::reportFull();
            return false;
        }
        done += n;
    }
    m_fileSize = qMax(m_fileSize, fileOffset + len);
    return true;
}

bool CryptFileDevice::truncateFile(qint64 size)
{
    if (::ftruncate(m_fd, off_t(size)) != 0)
        return false;
    m_fileSize = size;
    if (m_cacheOffset + m_cache.size() > size)
        m_cache.resize(int(qMax<qint64>(0, size - m_cacheOffset)));
    return true;
}

bool CryptFileDevice::writePlainBlocks(qint64 offset, const char *data, qint64 len)
{
    // Encrypted blocks gather in m_pending and reach the file in large writes.
    // Short writes are gathered as plaintext and encrypted together later: one
    // EVP call per block or two costs more than the encryption itself.
    const bool gather = len < GatherBelow;
    for (qint64 done = 0; done < len;) {
        const qint64 fileOffset = HeaderSize + offset + done;
        if (!m_pending.isEmpty() && fileOffset != m_pendingOffset + m_pending.size() && !flushPending())
            return false;
        if (m_pending.size() >= PendingLimit && !flushPending(true))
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
            if (!runCipher(true, data + done, n, m_pending.data() + start))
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
    if (length > 0 && !runCipher(true, plain, length, plain))
        return false;
    m_pendingSealed = m_pending.size();
    return true;
}

bool CryptFileDevice::flushPending(bool wholePagesOnly)
{
    if (m_pending.isEmpty())
        return true;
    if (!sealPending()) {
        OPENSSL_cleanse(m_pending.data(), size_t(m_pending.size()));
        m_pending.resize(0);
        m_pendingSealed = 0;
        return false;
    }
    qint64 count = m_pending.size();
    if (wholePagesOnly) {
        // A long run of writes ends each write at a page boundary, so that
        // the next one starts at one: the rest waits for the next write.
        const qint64 end = m_pendingOffset + count;
        const qint64 pageEnd = end - end % PageSize;
        if (pageEnd > m_pendingOffset)
            count = pageEnd - m_pendingOffset;
    }
    const bool ok = writeRaw(m_pendingOffset, m_pending.constData(), count);
    if (ok && count < m_pending.size()) {
        const int rest = m_pending.size() - int(count);
        std::memmove(m_pending.data(), m_pending.constData() + count, size_t(rest));
        m_pending.resize(rest);
        m_pendingOffset += count;
        m_pendingSealed = rest;
        return true;
    }
    m_pending.resize(0);
    m_pendingSealed = 0;
    return ok;
}

qint64 CryptFileDevice::computeSize()
{
    // A body that is not whole blocks was cut or grown: damaged.
    const qint64 body = m_fileSize - HeaderSize;
    if (body % BlockSize != 0)
        m_damaged = true;
    const qint64 blocks = body / BlockSize;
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
        else
            m_damaged = true;
    } else {
        m_damaged = true;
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

namespace CryptFileDeviceFaults {

void setWriteFault(std::function<int(const QString &)> fault)
{
    s_writeFault = std::move(fault);
}

} // namespace CryptFileDeviceFaults
