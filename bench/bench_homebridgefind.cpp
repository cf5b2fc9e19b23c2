// HOMEBRIDGE_FIND replies (~4 KB, a 2048-bit certificate in the HomeBridge
// description) through RegistryReplyParser::parse + HomeBridgeData::fromJson,
// against the plain Qt path over the same bytes in the same run:
// QByteArray::fromBase64 of DATA + QJsonDocument::fromJson + QSslCertificate::fromData.
// Usage: bench_homebridgefind [replies] [rounds]

#include "HomeBridgeData.h"
#include "HomeBridgeSample.h"
#include "RegistryReplyParser.h"
#include "RegistryRequest.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslCertificate>
#include <QThread>

#include <algorithm>
#include <cstdio>

namespace {

// Returns the trimmed text after the first colon of the first line that starts with the key, or
// "unknown" if the file does not open or no line matches. A line "model name : X" gives "X".
QByteArray firstLineWith(const QString &path, const QByteArray &key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "unknown";
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(line.indexOf(':') + 1).trimmed();
    }
    return "unknown";
}

QByteArray loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray("unknown");
}

// Replies that differ in their names and addresses, so nothing is cached by accident.
QStringList makeReplies(int count)
{
    const QByteArray json = HomeBridgeSample::json();
    QStringList replies;
    replies.reserve(count);
    for (int i = 0; i < count; ++i) {
        QByteArray variant = json;
        // The number wraps at 1000: reply 1234 gets hb234, and 10000 replies hold each name ten
        // times.
        variant.replace("hb1.norvanehome.net", "hb" + QByteArray::number(i % 1000) + ".norvanehome.net");
        replies.append(HomeBridgeSample::findReply(variant));
    }
    return replies;
}

// Runs each reply through both steps and counts those that gave a valid record with a certificate.
// The count lets main see lost records, and it keeps the results in use.
int ours(const QStringList &replies)
{
    int certificates = 0;
    for (const QString &reply : replies) {
        const QVariantMap fields
            = NorvaneMail::RegistryReplyParser::parse(RegistryRequest::HOMEBRIDGE_FIND, reply).toMap();
        bool ok = false;
        const HomeBridgeData record
            = HomeBridgeData::fromJson(QString::fromUtf8(fields.value(QStringLiteral("DATA")).toByteArray()), &ok);
        // Asking for the certificate here keeps the cost of reading it inside the timed pass,
        // whichever step does that work.
        certificates += ok && !record.certificate().isNull();
    }
    return certificates;
}

// Takes DATA fields that main has already cut out of the replies, so finding the field is not
// timed here, while ours pays for parsing the whole reply.
int baseline(const QList<QByteArray> &dataFields)
{
    int certificates = 0;
    for (const QByteArray &data : dataFields) {
        const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromBase64(data));
        const QString pem = document.object()
                                .value(QStringLiteral("Info"))
                                .toObject()
                                .value(QStringLiteral("Certificate"))
                                .toString();
        // Adds one per record however many certificates the text holds. A failure in base64 or
        // JSON ends here as an empty list and is not counted.
        certificates += !QSslCertificate::fromData(pem.toLatin1(), QSsl::Pem).isEmpty();
    }
    return certificates;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // atoi gives 0 for text that is no number, and the lower bound turns that into 1. The averages
    // below divide by count, so it must not be zero.
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 10000;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 5;

    const QStringList replies = makeReplies(count);
    QList<QByteArray> dataFields;
    qint64 bytes = 0;
    for (const QString &reply : replies) {
        bytes += reply.size();
        // Takes what follows the first "DATA=" up to the next comma, then restores the base64
        // padding, which the replies carry as underscores: "DATA=e30_,X=1" gives "e30=", which
        // decodes to {}.
        dataFields.append(
            reply.section(QStringLiteral("DATA="), 1).section(QLatin1Char(','), 0, 0).toLatin1().replace('_', '='));
    }

    // The flags that matter to base64, PCRE2's JIT and OpenSSL.
    QByteArrayList flags;
    // Split into whole words, so that "avx" is not found merely because "avx2" is there.
    const QByteArrayList all = firstLineWith(QStringLiteral("/proc/cpuinfo"), "flags").split(' ');
    for (const char *flag : { "sse4_2", "avx", "avx2", "avx512f", "avx512bw", "bmi2", "aes", "sha_ni" }) {
        if (all.contains(flag))
            flags.append(flag);
    }
    // The temporaries behind these constData() pointers live until the end of the full statement,
    // so printf can still read them.
    std::printf("cpu: %s, %d threads\nflags: %s\nload average before: %s\n",
        firstLineWith(QStringLiteral("/proc/cpuinfo"), "model name").constData(), QThread::idealThreadCount(),
        flags.join(' ').constData(), loadAverage().constData());
    std::printf("%d replies, %.1f KB each on average, best of %d rounds\n", count, bytes / 1024.0 / count, rounds);

    // Warm both paths once, then take the best round of each, interleaved.
    if (ours(replies.mid(0, 100)) != std::min(count, 100) || baseline(dataFields.mid(0, 100)) != std::min(count, 100)) {
        std::printf("a path failed to read the sample\n");
        return 1;
    }
    qint64 bestOurs = std::numeric_limits<qint64>::max();
    qint64 bestBaseline = std::numeric_limits<qint64>::max();
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        const int a = ours(replies);
        // The clock is read right after the pass, and restarted before the baseline, so neither
        // side pays for the other.
        bestOurs = std::min(bestOurs, timer.nsecsElapsed());
        timer.restart();
        const int b = baseline(dataFields);
        bestBaseline = std::min(bestBaseline, timer.nsecsElapsed());
        // Checked in every round, since a path that drops records would do less work and look
        // faster.
        if (a != count || b != count) {
            std::printf("a path lost records: ours %d, baseline %d of %d\n", a, b, count);
            return 1;
        }
    }
    // Nanoseconds to microseconds, then per reply: 500000000 ns for 10000 replies are 50.0 us
    // each.
    std::printf("%-52s %10.1f us/reply\n", "ours: parse + fromJson", bestOurs / 1000.0 / count);
    std::printf("%-52s %10.1f us/reply\n", "baseline: fromBase64 + QJsonDocument + QSslCertificate",
        bestBaseline / 1000.0 / count);
    std::printf("load average after: %s\n", loadAverage().constData());
    // Above 1 ours is the slower one. The ratio is only printed and does not change the exit code.
    std::printf("ratio ours/baseline: %.2fx\n", double(bestOurs) / double(bestBaseline));
    return 0;
}
