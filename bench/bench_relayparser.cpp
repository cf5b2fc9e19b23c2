// Reading a relay link full of DATA frames (32 KiB payloads, 256 MiB in all,
// fed in 64 KiB chunks as a socket would deliver them) against the least
// work that gives the same result, in the same run: each frame's line found
// and its length read, and its payload copied into an array of its own. The
// reader copies each payload once as well, so it should come close to that.
// Usage: bench_relayparser [MiB]

#include "BenchMachine.h"
#include "RelayV2MessageParser.h"

#include <QByteArray>
#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

QByteArray frames(qint64 totalBytes, int payloadSize)
{
    QByteArray payload(payloadSize, Qt::Uninitialized);
    quint64 x = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < payloadSize; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        payload[i] = char(x);
    }
    const QByteArray line = "DATA: 1 " + QByteArray::number(payloadSize) + '\n';
    QByteArray out;
    out.reserve(int(totalBytes + line.size() + payloadSize));
    while (out.size() < totalBytes) {
        out += line;
        out += payload;
    }
    return out;
}

double mibPerSecond(qint64 bytes, qint64 nanoseconds)
{
    return double(bytes) / (1024.0 * 1024.0) / (double(nanoseconds) / 1e9);
}

// The baseline: every frame's line is found and its payload length read,
// and the payload copied into an array of its own, as the reader hands it
// over. The input holds whole frames only. Returns the payload bytes copied.
qint64 copyEachPayload(const QByteArray &input)
{
    const char *p = input.constData();
    const char *const end = p + input.size();
    qint64 copied = 0;
    while (p < end) {
        const char *lf = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
        if (!lf)
            break;
        const char *digits = lf;
        while (digits > p && digits[-1] >= '0' && digits[-1] <= '9')
            --digits;
        qint64 length = 0;
        for (const char *d = digits; d < lf; ++d)
            length = length * 10 + (*d - '0');
        length = qMin<qint64>(length, end - lf - 1);
        const QByteArray payload(lf + 1, int(length));
        copied += payload.size();
        p = lf + 1 + length;
    }
    return copied;
}

} // namespace

int main(int argc, char **argv)
{
    const qint64 mib = argc > 1 ? std::atoll(argv[1]) : 256;
    const int payloadSize = 32 * 1024;
    const int chunkSize = 64 * 1024;
    const QByteArray input = frames(mib * 1024 * 1024, payloadSize);
    QByteArray target(input.size(), '\0'); // touched, so memcpy pays no page faults

    BenchMachine::print();
    std::printf("input: %.0f MiB of DATA frames with %d-byte payloads, fed in %d-byte chunks\n\n",
        double(input.size()) / (1024 * 1024), payloadSize, chunkSize);

    qint64 parseNs = std::numeric_limits<qint64>::max();
    qint64 copyNs = parseNs;
    qint64 memcpyNs = parseNs;
    for (int run = 0; run < 3; ++run) {
        QElapsedTimer timer;
        timer.start();
        Relay::V2::MessageParser parser;
        qint64 payloadBytes = 0;
        qint64 messages = 0;
        for (qint64 pos = 0; pos < input.size(); pos += chunkSize) {
            parser.parse(input.constData() + pos, qMin<qint64>(chunkSize, input.size() - pos));
            while (parser.hasMessages()) {
                payloadBytes += parser.takeMessage().byteArrayArg(1).size();
                ++messages;
            }
        }
        parseNs = qMin(parseNs, timer.nsecsElapsed());
        if (parser.hasError() || payloadBytes != messages * payloadSize) {
            std::printf("reader failed\n");
            return 1;
        }

        timer.restart();
        const qint64 copied = copyEachPayload(input);
        copyNs = qMin(copyNs, timer.nsecsElapsed());
        if (copied != payloadBytes)
            return 1;

        timer.restart();
        std::memcpy(target.data(), input.constData(), size_t(input.size()));
        memcpyNs = qMin(memcpyNs, timer.nsecsElapsed());
        if (target.at(input.size() / 2) != input.at(input.size() / 2))
            return 1;
    }

    const double parse = mibPerSecond(input.size(), parseNs);
    const double copy = mibPerSecond(input.size(), copyNs);
    const double whole = mibPerSecond(input.size(), memcpyNs);
    std::printf("%-48s %10s\n", "best of 3", "MiB/s");
    std::printf("%-48s %10.0f\n", "MessageParser, 64 KiB chunks", parse);
    std::printf("%-48s %10.0f\n", "baseline: each payload copied to its own array", copy);
    std::printf("%-48s %10.0f  (for scale only)\n", "one memcpy of the whole buffer", whole);
    BenchMachine::printLoad("after");
    std::printf("reader / copy of each payload: %.0f%%\n", 100 * parse / copy);
    return 0;
}
