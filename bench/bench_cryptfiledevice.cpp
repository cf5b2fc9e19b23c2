// Sequential write and read through CryptFileDevice against raw EVP
// AES-256-ECB plus a plain file (QFile, buffered as ours is) on the same bytes
// and the same chunk sizes, in the same run. The runs of ours and of the
// baseline alternate, each side going first every other round; each figure is
// the best of its rounds. A last table reads stored files whole with readAll,
// as the parser and the windows read them.
// Usage: bench_cryptfiledevice [folder for the test files] [MiB] [rounds]

#include "BenchMachine.h"
#include "CryptFileDevice.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <openssl/evp.h>

#include <cstdio>
#include <limits>

namespace {

// The writing and the reading runs build their device from this same pair, since a file can only
// be read back with what it was written with.
const char Password[] = "bench password";
const char Salt[] = "benchsal";

// Fills the array with a xorshift sequence, so each run of the program works on the same bytes.
// Only whole 8-byte words are written and the array starts uninitialized: a size that is no
// multiple of 8 would leave its tail unset. main passes whole MiB, which leaves no tail. The size
// is narrowed to int and has to fit one.
QByteArray sampleData(qint64 size)
{
    QByteArray data(int(size), Qt::Uninitialized);
    // The seed must not be zero: shifts and xors of zero give zero, and all the data would be
    // zeros.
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

// For example, 268435456 bytes in 500000000 ns are 256 MiB in 0.5 s, so 512 MiB/s.
double mibPerSecond(qint64 bytes, qint64 nanoseconds)
{
    return double(bytes) / (1024.0 * 1024.0) / (double(nanoseconds) / 1e9);
}

// Raw EVP plus a plain file on the same pieces: what any encrypting file pays.
qint64 baseline(const QString &path, const QByteArray &plain, QByteArray &buffer, bool write, int piece)
{
    const unsigned char key[32] = { 9 };
    EVP_CIPHER_CTX *context = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(context, EVP_aes_256_ecb(), nullptr, key, nullptr, write ? 1 : 0);
    // The sizes are whole MiB and so multiples of the 16-byte AES block. Without padding there is
    // no extra block to write, and decryption does not hold back the last block for a final call.
    EVP_CIPHER_CTX_set_padding(context, 0);
    QFile file(path);
    QElapsedTimer timer;
    // The cipher context and its key are ready before this clock starts. oursWrite and oursRead
    // start theirs before the device is constructed, so the device's own setup counts against it.
    timer.start();
    if (!file.open(write ? QIODevice::WriteOnly | QIODevice::Truncate : QIODevice::ReadOnly))
        return -1;
    for (int pos = 0; pos < plain.size(); pos += piece) {
        // The last piece may be short: 1 MiB in pieces of 100 bytes ends with one of 76.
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
    // QFile may still hold written bytes in its buffer. Closing it before the clock is read keeps
    // that last flush in the measured time.
    file.close();
    const qint64 elapsed = timer.nsecsElapsed();
    EVP_CIPHER_CTX_free(context);
    return elapsed;
}

// Returns the nanoseconds from construction to close, or -1 if the device does not open, which
// Best::add records as a failure. main also uses it to create the stored files of the readAll
// table.
qint64 oursWrite(const QString &path, const QByteArray &plain, int piece)
{
    QElapsedTimer timer;
    timer.start();
    CryptFileDevice device(path, Password, Salt);
    if (!device.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return -1;
    for (int pos = 0; pos < plain.size(); pos += piece)
        device.write(plain.constData() + pos, qMin(piece, plain.size() - pos));
    // Closed inside the timed span, as the baseline closes its file, so that work left for the
    // close is paid here too.
    device.close();
    return timer.nsecsElapsed();
}

// Fills the whole buffer, whose size says how many bytes are expected. A file that ends early or
// fails to read gives -1 and not a flattering short time.
qint64 oursRead(const QString &path, QByteArray &buffer, int piece)
{
    QElapsedTimer timer;
    timer.start();
    CryptFileDevice device(path, Password, Salt);
    if (!device.open(QIODevice::ReadOnly))
        return -1;
    qint64 got = 0;
    while (got < buffer.size()) {
        // A read may return less than asked for, so the position advances by what arrived and the
        // next request is cut to what is still missing.
        const qint64 n = device.read(buffer.data() + got, qMin<qint64>(piece, buffer.size() - got));
        if (n <= 0)
            break;
        got += n;
    }
    device.close();
    return got == buffer.size() ? timer.nsecsElapsed() : -1;
}

// Keeps the shortest time of one side of one case. A single failed round marks the whole case as
// failed, and later good rounds do not clear it.
struct Best
{
    qint64 ns = std::numeric_limits<qint64>::max();
    bool failed = false;
    void add(qint64 value)
    {
        // The -1 of a failed run must not reach qMin, where it would win over any real time.
        if (value < 0)
            failed = true;
        else
            ns = qMin(ns, value);
    }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The directory and what is left in it are removed when temp goes out of scope, so the early
    // returns below clean up as well.
    QTemporaryDir temp(args.size() > 1 ? args.at(1) + QStringLiteral("/cfdbench-XXXXXX")
                                       : QDir::tempPath() + QStringLiteral("/cfdbench-XXXXXX"));
    const qint64 size = (args.size() > 2 ? args.at(2).toLongLong() : 256) * 1024 * 1024;
    const int rounds = args.size() > 3 ? args.at(3).toInt() : 5;
    const QString path = temp.filePath(QStringLiteral("ours.bin"));
    const QString plainPath = temp.filePath(QStringLiteral("baseline.bin"));
    const QByteArray plain = sampleData(size);
    QByteArray back(plain.size(), '\0'); // touched once, so that no run pays its page faults
    QByteArray buffer(plain.size(), '\0');

    BenchMachine::print();
    std::printf("CryptFileDevice, %lld MiB sequential, files in %s, best of %d alternating rounds\n", size >> 20,
        qPrintable(temp.path()), rounds);
    std::printf("%-34s %11s %16s %8s\n", "case", "ours MiB/s", "EVP+file MiB/s", "ratio");
    double worst = 1e9;
    // Of these sizes, only 100 is no multiple of the 16-byte AES block, so its pieces begin and
    // end inside blocks.
    for (const int piece : { 1 << 20, 64 << 10, 4 << 10, 100 }) {
        Best write, read, baseWrite, baseRead;
        for (int round = 0; round < rounds; ++round) {
            const bool oursFirst = round % 2 == 0;
            for (int side = 0; side < 2; ++side) {
                // In round 0 oursFirst is true and side 0 runs ours. In round 1 it is false, so
                // side 0 runs the baseline and side 1 runs ours.
                if ((side == 0) == oursFirst) {
                    write.add(oursWrite(path, plain, piece));
                    read.add(oursRead(path, back, piece));
                    // Compared outside the timed calls. From the second round on, back already
                    // holds the right bytes, so a read that stops early is noticed through the -1
                    // of oursRead, not here.
                    if (back != plain) {
                        std::printf("read back differs\n");
                        return 1;
                    }
                    QFile::remove(path);
                } else {
                    baseWrite.add(baseline(plainPath, plain, buffer, true, piece));
                    baseRead.add(baseline(plainPath, plain, buffer, false, piece));
                    QFile::remove(plainPath);
                }
            }
        }
        // Checked before any rate is computed, because a side without one good round still has the
        // largest qint64 as its time.
        if (write.failed || read.failed || baseWrite.failed || baseRead.failed) {
            std::printf("a run failed\n");
            return 1;
        }
        const struct
        {
            const char *what;
            const Best &ours;
            const Best &base;
        } rows[] = { { "write", write, baseWrite }, { "read ", read, baseRead } };
        for (const auto &row : rows) {
            const double ours = mibPerSecond(size, row.ours.ns);
            const double base = mibPerSecond(size, row.base.ns);
            // Takes in both directions of every piece size; the readAll table below does not enter
            // it.
            worst = qMin(worst, ours / base);
            std::printf(
                "%s, pieces of %-7d bytes   %11.0f %16.0f %7.0f%%\n", row.what, piece, ours, base, 100 * ours / base);
        }
    }

    // Whole stored files with readAll, each read in a thread of its own, so
    // that its result lands in memory the thread has not used before.
    std::printf("\nreadAll of a stored file, median of %d reads, each in a new thread\n", 2 * rounds + 1);
    std::printf("%-12s %12s %12s\n", "size", "ms", "MiB/s");
    for (const int mib : { 1, 5 }) {
        const QString stored = temp.filePath(QStringLiteral("stored-%1.bin").arg(mib));
        const QByteArray data = plain.left(mib << 20);
        oursWrite(stored, data, 1 << 20);
        QVector<qint64> times;
        // The count is odd, so the median is a real reading: 5 rounds give 11 runs, and index 5 of
        // the sorted times has five on each side.
        for (int run = 0; run < 2 * rounds + 1; ++run) {
            // Stays -1 if the device does not open. The thread writes it through a reference, so
            // it may be read only after wait() has returned.
            qint64 elapsed = -1;
            QThread *thread = QThread::create([&] {
                QElapsedTimer timer;
                timer.start();
                CryptFileDevice device(stored, Password, Salt);
                if (!device.open(QIODevice::ReadOnly))
                    return;
                const QByteArray all = device.readAll();
                elapsed = all.size() == data.size() ? timer.nsecsElapsed() : -1;
            });
            thread->start();
            thread->wait();
            delete thread;
            if (elapsed < 0) {
                std::printf("readAll failed\n");
                return 1;
            }
            times << elapsed;
        }
        std::sort(times.begin(), times.end());
        const qint64 median = times.at(times.size() / 2);
        std::printf("%4d MiB     %12.2f %12.0f\n", mib, median / 1e6, mibPerSecond(qint64(mib) << 20, median));
    }
    BenchMachine::printLoad("after");
    std::printf("worst ratio ours / (EVP + file): %.0f%% (goal >= 90%% for every chunk size)\n", 100 * worst);
    return 0;
}
