// Sequential write and read of 256 MiB through CryptFileDevice against raw EVP
// AES-256-ECB over the same bytes in the same run.
// Usage: bench_cryptfiledevice [folder for the test file] [MiB]

#include "CryptFileDevice.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <openssl/evp.h>

#include <cstdio>
#include <limits>

namespace {

QByteArray sampleData(qint64 size)
{
    QByteArray data(int(size), Qt::Uninitialized);
    quint64 x = 0x9E3779B97F4A7C15ull;
    auto *words = reinterpret_cast<quint64 *>(data.data());
    for (qint64 i = 0; i < size / 8; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        words[i] = x;
    }
    return data;
}

double mibPerSecond(qint64 bytes, qint64 nanoseconds)
{
    return double(bytes) / (1024.0 * 1024.0) / (double(nanoseconds) / 1e9);
}

// Raw EVP over the buffer in pieces of `piece` bytes, as the device would see them.
qint64 rawEvpOnce(const QByteArray &in, QByteArray &out, bool encrypt, int piece)
{
    const unsigned char key[32] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23,
        24, 25, 26, 27, 28, 29, 30, 31, 32 };
    EVP_CIPHER_CTX *context = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(context, EVP_aes_256_ecb(), nullptr, key, nullptr, encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(context, 0);
    QElapsedTimer timer;
    timer.start();
    for (int pos = 0; pos < in.size(); pos += piece) {
        int written = 0;
        EVP_CipherUpdate(context, reinterpret_cast<unsigned char *>(out.data()) + pos, &written,
            reinterpret_cast<const unsigned char *>(in.constData()) + pos, qMin(piece, in.size() - pos));
    }
    const qint64 elapsed = timer.nsecsElapsed();
    EVP_CIPHER_CTX_free(context);
    return elapsed;
}

// Best of three runs.
qint64 rawEvp(const QByteArray &in, QByteArray &out, bool encrypt, int piece)
{
    qint64 best = rawEvpOnce(in, out, encrypt, piece);
    for (int run = 1; run < 3; ++run)
        best = qMin(best, rawEvpOnce(in, out, encrypt, piece));
    return best;
}

// Raw EVP plus a plain QFile on the same pieces: what any encrypting file pays.
qint64 rawEvpWithFile(const QString &path, const QByteArray &plain, QByteArray &buffer, bool write, int piece)
{
    const unsigned char key[32] = { 9 };
    EVP_CIPHER_CTX *context = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(context, EVP_aes_256_ecb(), nullptr, key, nullptr, write ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(context, 0);
    QFile file(path);
    QElapsedTimer timer;
    timer.start();
    if (!file.open(write ? QIODevice::WriteOnly | QIODevice::Truncate : QIODevice::ReadOnly))
        return 1;
    for (int pos = 0; pos < plain.size(); pos += piece) {
        const int n = qMin(piece, plain.size() - pos);
        int written = 0;
        auto *out = reinterpret_cast<unsigned char *>(buffer.data()) + pos;
        if (write) {
            EVP_CipherUpdate(
                context, out, &written, reinterpret_cast<const unsigned char *>(plain.constData()) + pos, n);
            file.write(buffer.constData() + pos, n);
        } else {
            file.read(buffer.data() + pos, n);
            EVP_CipherUpdate(context, out, &written, out, n);
        }
    }
    file.close();
    const qint64 elapsed = timer.nsecsElapsed();
    EVP_CIPHER_CTX_free(context);
    return elapsed;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QTemporaryDir temp(args.size() > 1 ? args.at(1) + QStringLiteral("/cfdbench-XXXXXX")
                                       : QDir::tempPath() + QStringLiteral("/cfdbench-XXXXXX"));
    const qint64 size = (args.size() > 2 ? args.at(2).toLongLong() : 256) * 1024 * 1024;
    const QString path = temp.filePath(QStringLiteral("bench.bin"));
    const QByteArray plain = sampleData(size);
    QByteArray scratch(plain.size(), '\0'); // touched once, so that no run pays its page faults
    QByteArray cipherText(plain.size(), '\0');
    rawEvpOnce(plain, cipherText, true, 1 << 20);

    std::printf("CryptFileDevice, %lld MiB sequential, file in %s\n", size >> 20, qPrintable(temp.path()));
    std::printf("%-32s %10s %14s %12s %10s %8s\n", "case", "ours MiB/s", "EVP+QFile MiB/s", "raw EVP MiB/s",
        "vs EVP+QFile", "ratio");
    const QString plainPath = temp.filePath(QStringLiteral("baseline.bin"));
    for (const int piece : { 1 << 20, 64 << 10, 4 << 10, 100 }) {
        // Best of three runs each, the runs of ours and of the baselines interleaved.
        qint64 writeNs = std::numeric_limits<qint64>::max();
        qint64 readNs = writeNs;
        qint64 fileWriteNs = writeNs;
        qint64 fileReadNs = writeNs;
        for (int run = 0; run < 3; ++run) {
            QElapsedTimer timer;
            timer.start();
            {
                CryptFileDevice device(path, "bench password", "benchsal");
                if (!device.open(QIODevice::WriteOnly | QIODevice::Truncate))
                    return 1;
                for (qint64 pos = 0; pos < size; pos += piece)
                    device.write(plain.constData() + pos, qMin<qint64>(piece, size - pos));
                device.close();
            }
            writeNs = qMin(writeNs, timer.nsecsElapsed());

            timer.restart();
            qint64 got = 0;
            {
                CryptFileDevice device(path, "bench password", "benchsal");
                if (!device.open(QIODevice::ReadOnly))
                    return 1;
                while (got < size) {
                    const qint64 n = device.read(scratch.data() + got, qMin<qint64>(piece, size - got));
                    if (n <= 0)
                        break;
                    got += n;
                }
            }
            readNs = qMin(readNs, timer.nsecsElapsed());
            if (got != size || scratch != plain) {
                std::printf("read back differs\n");
                return 1;
            }
            QFile::remove(path);

            fileWriteNs = qMin(fileWriteNs, rawEvpWithFile(plainPath, plain, cipherText, true, piece));
            fileReadNs = qMin(fileReadNs, rawEvpWithFile(plainPath, plain, cipherText, false, piece));
            QFile::remove(plainPath);
        }
        const qint64 rawEncryptNs = rawEvp(plain, scratch, true, piece);
        const qint64 rawDecryptNs = rawEvp(cipherText, scratch, false, piece);

        const double write = mibPerSecond(size, writeNs);
        const double fileWrite = mibPerSecond(size, fileWriteNs);
        const double rawEnc = mibPerSecond(size, rawEncryptNs);
        const double read = mibPerSecond(size, readNs);
        const double fileRead = mibPerSecond(size, fileReadNs);
        const double rawDec = mibPerSecond(size, rawDecryptNs);
        std::printf("write, pieces of %-7d bytes   %10.0f %14.0f %12.0f %9.0f%% %7.0f%%\n", piece, write, fileWrite,
            rawEnc, 100 * write / fileWrite, 100 * write / rawEnc);
        std::printf("read,  pieces of %-7d bytes   %10.0f %14.0f %12.0f %9.0f%% %7.0f%%\n", piece, read, fileRead,
            rawDec, 100 * read / fileRead, 100 * read / rawDec);
    }
    return 0;
}
