// MimeEncryptor/MimeDecryptor over a large message against raw AES-256-CBC
// plus base64 over the same bytes in the same run.
// Usage: bench_messageformat [MiB]

#include "MimeDecryptor.h"
#include "MimeEncryptor.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <limits>

namespace {

QByteArray sampleText(int size)
{
    // Mail-like text: lines of 76 printable characters.
    QByteArray text(size, Qt::Uninitialized);
    quint32 x = 12345;
    for (int i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        text[i] = (i % 78 == 76) ? '\r' : (i % 78 == 77) ? '\n' : char(' ' + (x >> 16) % 95);
    }
    return text;
}

double mibPerSecond(qint64 bytes, qint64 nanoseconds)
{
    return double(bytes) / (1024.0 * 1024.0) / (double(nanoseconds) / 1e9);
}

QByteArray bioText(BIO *bio)
{
    char *data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return QByteArray(data, int(length));
}

qint64 rawCbc(const QByteArray &in, QByteArray &out, bool encrypt)
{
    unsigned char key[32];
    unsigned char iv[16];
    for (int i = 0; i < 32; ++i)
        key[i] = static_cast<unsigned char>(i * 7 + 1);
    for (int i = 0; i < 16; ++i)
        iv[i] = key[31 - i];
    out.resize(in.size() + 16);
    QElapsedTimer timer;
    timer.start();
    EVP_CIPHER_CTX *context = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(context, EVP_aes_256_cbc(), nullptr, key, iv, encrypt ? 1 : 0);
    int n = 0;
    int total = 0;
    EVP_CipherUpdate(context, reinterpret_cast<unsigned char *>(out.data()), &n,
        reinterpret_cast<const unsigned char *>(in.constData()), in.size());
    total = n;
    EVP_CipherFinal_ex(context, reinterpret_cast<unsigned char *>(out.data()) + total, &n);
    total += n;
    out.resize(total);
    EVP_CIPHER_CTX_free(context);
    return timer.nsecsElapsed();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int size = int((args.size() > 1 ? args.at(1).toLongLong() : 64) * 1024 * 1024);
    const QByteArray plain = sampleText(size);

    EVP_PKEY *pkey = EVP_RSA_gen(4096);
    BIO *privateBio = BIO_new(BIO_s_mem());
    BIO *publicBio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey_traditional(privateBio, pkey, nullptr, nullptr, 0, nullptr, nullptr);
    PEM_write_bio_PUBKEY(publicBio, pkey);
    const QByteArray privatePem = bioText(privateBio);
    const QByteArray publicPem = bioText(publicBio);
    BIO_free(privateBio);
    BIO_free(publicBio);
    EVP_PKEY_free(pkey);

    std::printf("Message format, %d MiB of text, one 4096-bit recipient key\n", size >> 20);
    std::printf("%-40s %12s %12s %8s\n", "case", "ours MiB/s", "raw MiB/s", "ratio");

    // Baseline: one AES-256-CBC pass and one OpenSSL base64 pass over the same
    // bytes (no packets, no lines); best of three runs.
    QByteArray cipherText;
    QByteArray encoded;
    QByteArray decoded;
    QByteArray roundTrip;
    QElapsedTimer timer;
    qint64 rawEncryptNs = std::numeric_limits<qint64>::max();
    qint64 rawDecryptNs = std::numeric_limits<qint64>::max();
    for (int run = 0; run < 3; ++run) {
        timer.start();
        rawCbc(plain, cipherText, true);
        encoded.resize((cipherText.size() + 2) / 3 * 4 + 1);
        EVP_EncodeBlock(reinterpret_cast<unsigned char *>(encoded.data()),
            reinterpret_cast<const unsigned char *>(cipherText.constData()), cipherText.size());
        rawEncryptNs = qMin(rawEncryptNs, timer.nsecsElapsed());
        encoded.chop(1);
        timer.restart();
        decoded.resize(encoded.size() / 4 * 3);
        const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char *>(decoded.data()),
            reinterpret_cast<const unsigned char *>(encoded.constData()), encoded.size());
        decoded.resize(n - (encoded.endsWith("==") ? 2 : encoded.endsWith('=') ? 1 : 0));
        rawCbc(decoded, roundTrip, false);
        rawDecryptNs = qMin(rawDecryptNs, timer.nsecsElapsed());
    }
    if (roundTrip != plain)
        return 1;

    for (const int chunk : { 78, 64 << 10 }) {
        qint64 encryptNs = std::numeric_limits<qint64>::max();
        qint64 decryptNs = std::numeric_limits<qint64>::max();
        for (int run = 0; run < 3; ++run) {
            MimeEncryptor encryptor;
            if (!encryptor.addPublicKey(publicPem))
                return 1;
            QByteArray text;
            text.reserve(size / 3 * 4 + size / 20 + 4096);
            timer.restart();
            for (int pos = 0; pos < size; pos += chunk)
                text += encryptor.encrypt(
                    QByteArray::fromRawData(plain.constData() + pos, qMin(chunk, size - pos)), false);
            text += encryptor.encrypt(QByteArray(), true);
            encryptNs = qMin(encryptNs, timer.nsecsElapsed());

            MimeDecryptor decryptor;
            if (!decryptor.addPrivateKey(privatePem))
                return 1;
            QByteArray back;
            back.reserve(size);
            const int readChunk = 819200;
            timer.restart();
            for (int pos = 0; pos < text.size(); pos += readChunk)
                back += decryptor.decrypt(
                    QByteArray::fromRawData(text.constData() + pos, qMin(readChunk, text.size() - pos)));
            decryptNs = qMin(decryptNs, timer.nsecsElapsed());
            if (back != plain) {
                std::printf("round trip differs\n");
                return 1;
            }
        }
        const double enc = mibPerSecond(size, encryptNs);
        const double rawEnc = mibPerSecond(size, rawEncryptNs);
        const double dec = mibPerSecond(size, decryptNs);
        const double rawDec = mibPerSecond(size, rawDecryptNs);
        std::printf("MimeEncryptor, chunks of %-6d bytes        %12.0f %12.0f %7.0f%%\n", chunk, enc, rawEnc,
            100 * enc / rawEnc);
        std::printf(
            "MimeDecryptor, reads of 819200 bytes         %12.0f %12.0f %7.0f%%\n", dec, rawDec, 100 * dec / rawDec);
    }
    return 0;
}
