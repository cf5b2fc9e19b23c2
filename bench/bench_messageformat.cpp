// MimeEncryptor/MimeDecryptor over a large message against raw AES-256-CBC
// plus base64 over the same bytes, in the same run, with the runs of ours and
// of the baseline interleaved. Every output buffer is allocated and touched
// before the first timed run, on both sides.
// Usage: bench_messageformat [MiB] [rounds]

#include "BenchMachine.h"
#include "MimeDecryptor.h"
#include "MimeEncryptor.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <limits>

namespace {

// The generator starts from a fixed seed, so a given size yields the same bytes on every run and
// results stay comparable.
QByteArray sampleText(int size)
{
    // Mail-like text: lines of 76 printable characters.
    QByteArray text(size, Qt::Uninitialized);
    quint32 x = 12345;
    for (int i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        // Bits 16 and up modulo 95 give 0 to 94, hence ' ' to '~'. Offsets 76 and 77 of each 78
        // become CR and LF. At 64 MiB the text ends in a partial line of 4 characters.
        text[i] = (i % 78 == 76) ? '\r' : (i % 78 == 77) ? '\n' : char(' ' + (x >> 16) % 95);
    }
    return text;
}

double mibPerSecond(qint64 bytes, qint64 nanoseconds)
{
    return double(bytes) / (1024.0 * 1024.0) / (double(nanoseconds) / 1e9);
}

// Makes a deep copy, because the pointer belongs to the BIO and main frees both BIOs right after
// reading them.
QByteArray bioText(BIO *bio)
{
    char *data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return QByteArray(data, int(length));
}

// A buffer of that size whose pages are already mapped.
void warm(QByteArray &buffer, int size)
{
    buffer.resize(size);
    // resize() alone leaves new bytes unwritten; filling them makes the page faults happen here
    // and not inside a timed run.
    buffer.fill('\0');
}

// Serves both directions. Key and IV are rebuilt from the same formula on each call, so a
// decrypting call matches the earlier encrypting one. Setting up the key is part of the measured
// time.
void rawCbc(EVP_CIPHER_CTX *context, const QByteArray &in, QByteArray &out, bool encrypt)
{
    unsigned char key[32];
    unsigned char iv[16];
    for (int i = 0; i < 32; ++i)
        key[i] = static_cast<unsigned char>(i * 7 + 1);
    for (int i = 0; i < 16; ++i)
        iv[i] = key[31 - i];
    // Padding adds 1 to 16 bytes; an input that is already a multiple of 16, such as 64 MiB, gains
    // a full block.
    out.resize(in.size() + 16);
    EVP_CipherInit_ex(context, EVP_aes_256_cbc(), nullptr, key, iv, encrypt ? 1 : 0);
    int n = 0;
    int total = 0;
    EVP_CipherUpdate(context, reinterpret_cast<unsigned char *>(out.data()), &n,
        reinterpret_cast<const unsigned char *>(in.constData()), in.size());
    total = n;
    // The final block goes behind what the update wrote, and n is reused for its length, which is
    // why total was saved first.
    EVP_CipherFinal_ex(context, reinterpret_cast<unsigned char *>(out.data()) + total, &n);
    total += n;
    out.resize(total);
}

// One AES-256-CBC pass and one OpenSSL base64 pass over the same bytes (no
// packets, no lines).
struct Raw
{
    // Owned by this struct and released in the destructor, so a Raw must not be copied: both
    // copies would free the same context.
    EVP_CIPHER_CTX *context = EVP_CIPHER_CTX_new();
    QByteArray cipherText;
    QByteArray encoded;
    QByteArray decoded;
    QByteArray roundTrip;

    ~Raw() { EVP_CIPHER_CTX_free(context); }

    qint64 encrypt(const QByteArray &plain)
    {
        QElapsedTimer timer;
        timer.start();
        rawCbc(context, plain, cipherText, true);
        // Four characters per started group of 3 bytes, plus the NUL that EVP_EncodeBlock appends:
        // 16 bytes need 18 / 3 * 4 + 1 = 25.
        encoded.resize((cipherText.size() + 2) / 3 * 4 + 1);
        EVP_EncodeBlock(reinterpret_cast<unsigned char *>(encoded.data()),
            reinterpret_cast<const unsigned char *>(cipherText.constData()), cipherText.size());
        // Drops that NUL so the length is a multiple of 4 again and decrypt() finds any '=' at the
        // very end.
        encoded.chop(1);
        return timer.nsecsElapsed();
    }

    // Works on what the last encrypt() left in encoded, so that must run first. The result stays
    // in roundTrip for main to compare.
    qint64 decrypt()
    {
        QElapsedTimer timer;
        timer.start();
        decoded.resize(encoded.size() / 4 * 3);
        const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char *>(decoded.data()),
            reinterpret_cast<const unsigned char *>(encoded.constData()), encoded.size());
        // EVP_DecodeBlock counts padding characters as zero bytes: 24 characters ending in "=="
        // report 18, and taking off 2 restores the 16 bytes of ciphertext.
        decoded.resize(n - (encoded.endsWith("==") ? 2 : encoded.endsWith('=') ? 1 : 0));
        rawCbc(context, decoded, roundTrip, false);
        return timer.nsecsElapsed();
    }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int size = int((args.size() > 1 ? args.at(1).toLongLong() : 64) * 1024 * 1024);
    const int rounds = args.size() > 2 ? args.at(2).toInt() : 5;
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

    BenchMachine::print();
    std::printf("Message format, %d MiB of text, one 4096-bit recipient key, best of %d interleaved rounds\n",
        size >> 20, rounds);

    Raw raw;
    // Base64 growth of 4/3 plus a twentieth and 4096 bytes to spare: 92838023 bytes for 64 MiB.
    const int textSize = size / 3 * 4 + size / 20 + 4096;
    warm(raw.cipherText, size + 16);
    warm(raw.encoded, textSize);
    warm(raw.decoded, size + 16);
    warm(raw.roundTrip, size + 16);
    QByteArray text;
    QByteArray back;
    warm(text, textSize);
    warm(back, size);
    text.reserve(textSize); // keeps the capacity when emptied
    back.reserve(size);

    // Best times start at the maximum so that the first round always replaces them.
    struct Row
    {
        const char *name;
        int chunk; // plaintext chunk fed to the encryptor
        qint64 encrypt = std::numeric_limits<qint64>::max();
        qint64 decrypt = std::numeric_limits<qint64>::max();
    };
    // 78 bytes is exactly one line of sampleText with its CRLF, while 65536 is no multiple of 78,
    // so those chunks cut lines.
    Row rows[] = { { "chunks of 78 bytes (a line each)", 78 }, { "chunks of 64 KiB", 64 << 10 } };
    const int readChunk = 819200; // what the MIME layer reads at a time
    // Shared by both rows, so the baseline gets two samples a round: with 5 rounds, the best of 10
    // against the best of 5 for each row.
    qint64 rawEncryptNs = std::numeric_limits<qint64>::max();
    qint64 rawDecryptNs = std::numeric_limits<qint64>::max();
    QElapsedTimer timer;
    for (int round = 0; round < rounds; ++round) {
        for (Row &row : rows) {
            rawEncryptNs = qMin(rawEncryptNs, raw.encrypt(plain));

            // A new encryptor for each message; constructing it and adding the key happen before
            // the timer starts.
            MimeEncryptor encryptor;
            if (!encryptor.addPublicKey(publicPem))
                return 1;
            text.resize(0);
            timer.start();
            for (int pos = 0; pos < size; pos += row.chunk)
                encryptor.encrypt(plain.constData() + pos, qMin(row.chunk, size - pos), false, &text);
            // The one call that passes true, with no data, stays inside the timing so that the
            // work of ending the message is counted.
            encryptor.encrypt(nullptr, 0, true, &text);
            row.encrypt = qMin(row.encrypt, timer.nsecsElapsed());

            rawDecryptNs = qMin(rawDecryptNs, raw.decrypt());
            if (raw.roundTrip != plain) {
                std::printf("raw round trip differs\n");
                return 1;
            }

            MimeDecryptor decryptor;
            if (!decryptor.addPrivateKey(privatePem))
                return 1;
            back.resize(0);
            timer.start();
            for (int pos = 0; pos < text.size(); pos += readChunk)
                decryptor.decrypt(text.constData() + pos, qMin(readChunk, text.size() - pos), &back);
            row.decrypt = qMin(row.decrypt, timer.nsecsElapsed());
            // Compared after the time is taken, so the check costs nothing in the figures; a
            // mismatch ends the run with status 1.
            if (back != plain) {
                std::printf("round trip differs\n");
                return 1;
            }
        }
    }

    const double rawEnc = mibPerSecond(size, rawEncryptNs);
    const double rawDec = mibPerSecond(size, rawDecryptNs);
    std::printf("%-54s %11s %11s %7s\n", "case", "ours MiB/s", "raw MiB/s", "ratio");
    for (const Row &row : rows) {
        const double enc = mibPerSecond(size, row.encrypt);
        const double dec = mibPerSecond(size, row.decrypt);
        std::printf("MimeEncryptor, %-39s %11.0f %11.0f %6.0f%%\n", row.name, enc, rawEnc, 100 * enc / rawEnc);
        // The label repeats the value of readChunk by hand, so change the two together.
        std::printf("MimeDecryptor, reads of 819200 bytes of that text    %11.0f %11.0f %6.0f%%\n", dec, rawDec,
            100 * dec / rawDec);
    }
    BenchMachine::printLoad("after");
    // The goal is only printed: a ratio below 40% still exits with 0.
    std::printf("goal: encrypt and decrypt each >= 40%% of raw AES-256-CBC + base64\n");
    return 0;
}
