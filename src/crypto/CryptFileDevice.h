#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>

class QFile;
typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

// A file whose data is encrypted with a key derived from a password and a salt:
// a 128-byte header (signature, key-length code, rounds, Keccak-256 digests of
// the password and the salt), then the plaintext as AES-ECB blocks with PKCS#7
// padding in the final block. Used like a QFile. An empty password makes it a
// plain pass-through to the file.
class CryptFileDevice : public QIODevice
{
    Q_OBJECT

public:
    enum { HeaderSize = 128, BlockSize = 16 };

    explicit CryptFileDevice(QObject *parent = nullptr);
    CryptFileDevice(
        const QString &fileName, const QByteArray &password, const QByteArray &salt, QObject *parent = nullptr);
    ~CryptFileDevice() override;

    void setFileName(const QString &name);
    QString fileName() const;
    // Both take effect at the next open.
    void setPassword(const QByteArray &password);
    void setSalt(const QByteArray &salt);

    // Whether the file starts with the header this class writes for an
    // encrypted file (signature and padding), whatever its key: such a file
    // is not plain text, even though an empty password would pass it through.
    static bool hasCipherHeader(const QString &path);

    bool exists() const;
    bool remove();
    bool rename(const QString &newName);

    bool open(OpenMode mode) override;
    void close() override;
    qint64 size() const override;
    bool seek(qint64 pos) override;
    // Writes the pending final block, so that the file on disk is complete.
    bool flush();
    // The encrypted file was found damaged at open (its body is not whole
    // blocks, or its final block has no valid padding): every read fails with
    // damagedText() as the error string.
    bool isDamaged() const { return m_damaged; }
    static QString damagedText();

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 len) override;

private:
    bool initCipher(bool forWriting);
    // The context of one direction, made (or taken from the thread's spares) when first needed.
    EVP_CIPHER_CTX *cipherContext(bool encrypt);
    bool runCipher(bool encrypt, const char *in, qint64 len, char *out);
    void freeCipher();
    bool openDescriptor(OpenMode fileMode);
    bool openPlain(OpenMode fileMode);
    void releaseFile();
    bool writeHeader();
    bool checkHeader();
    bool readBlocks(qint64 offset, qint64 len, char *out);
    // The file's own bytes, through the descriptor: no seek, no file buffer.
    bool readRaw(qint64 fileOffset, qint64 len, char *out);
    bool preadAll(qint64 fileOffset, qint64 len, char *out);
    bool writeRaw(qint64 fileOffset, const char *data, qint64 len);
    bool truncateFile(qint64 size);
    bool writePlainBlocks(qint64 offset, const char *data, qint64 len);
    bool sealPending();
    bool flushPending(bool wholePagesOnly = false);
    qint64 computeSize();
    bool appendBytes(qint64 pos, const char *data, qint64 len);
    bool startWrite(qint64 pos);

    QFile *m_file = nullptr;
    bool m_ownsFile = false;
    bool m_encrypted = false;
    QByteArray m_password;
    QByteArray m_salt;
    int m_keyLengthCode = 2;
    int m_rounds = 5;
    EVP_CIPHER_CTX *m_encryptContext = nullptr;
    EVP_CIPHER_CTX *m_decryptContext = nullptr;
    QByteArray m_key; // while open; wiped at close
    quint64 m_keyId = 0; // the key's entry in the process's key cache
    bool m_cipherFailed = false; // a context failed: none is kept for reuse
    bool m_damaged = false; // see isDamaged()
    QByteArray m_header; // the header this device's key gives

    // While open in encrypted mode the file is read and written through its
    // descriptor; m_fileSize is what the file holds, kept up to date here.
    int m_fd = -1;
    bool m_ownsFd = false; // opened here, not through m_file
    qint64 m_fileSize = 0;
    // File bytes read ahead from m_cacheOffset: a small file is read whole
    // at open, and short reads are served from one larger read.
    QByteArray m_cache;
    qint64 m_cacheOffset = 0;

    // Plaintext of the block at m_bufferStart (block aligned) not yet written:
    // whole blocks are written as soon as they are complete.
    QByteArray m_buffer;
    qint64 m_bufferStart = 0;
    bool m_writing = false; // m_buffer continues the last write
    bool m_tailDirty = false; // the file does not yet end with the final padded block
    qint64 m_size = 0; // plaintext size
    qint64 m_diskSize = 0; // plaintext size that the file on disk holds
    qint64 m_devicePos = 0; // where the next readData/writeData applies
    qint64 m_plainEnd = 0; // end of a plain file opened for appending
    QByteArray m_scratch;
    // Blocks not yet handed to the file, for the file offset m_pendingOffset:
    // encrypted up to m_pendingSealed, gathered plaintext after it.
    enum {
        PendingLimit = 512 * 1024,
        GatherBelow = 4096,
        PageSize = 4096,
        ReadAhead = 64 * 1024,
        LargeReadAhead = 256 * 1024
    };
    QByteArray m_pending;
    qint64 m_pendingOffset = 0;
    int m_pendingSealed = 0;
};
