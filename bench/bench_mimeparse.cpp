// Received messages through MimeManager + MimeParser (split, parse, bodies,
// attachments, clean-up; message files encrypted with an application key, as
// the client stores them) against a baseline on the same messages in the same
// run: read each plain file into memory with one read, parse it with
// mimetic, and write each decoded attachment to a plain file with one write.
// The rounds of ours and of the baseline are interleaved. Neither side's
// files are removed between rounds: on a file system without a journal
// (ext4 here) each file created skips over every inode freed in the last
// minute, so a clean-up between rounds would be paid by the next round's
// file creations. Wall and processor time are printed for both sides.
// Usage: bench_mimeparse [messages] [rounds]

#include "BenchMachine.h"
#include "CryptFileDevice.h"
#include "MimeDecryptor.h"
#include "MimeManager.h"
#include "MimeParser.h"
#include "PasswordHolder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <fcntl.h>
#include <mimetic/mimetic.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

// Fixed start value, so the same message count yields the same messages on each run. words() and
// the image bytes draw from this one sequence, so reordering those calls changes the content of
// the messages.
quint32 g_seed = 12345;

quint32 nextRandom()
{
    // One step of a linear congruential generator; unsigned arithmetic wraps modulo 2^32. The low
    // bits of such a generator repeat after very few steps, so the return drops the lowest eight.
    g_seed = g_seed * 1103515245u + 12345u;
    return g_seed >> 8;
}

// Appends random words until at least `size` bytes are reached, so the result overshoots by up to
// a word and the final line break. Sizes are counted in UTF-8 bytes, not characters: "Köln" counts
// as 5.
QByteArray words(int size)
{
    static const char *const vocabulary[] = { "message", "client", "tomorrow", "meeting", "Grüße", "report", "the",
        "and", "attached", "please", "review", "draft", "numbers", "Köln", "schedule" };
    QByteArray text;
    int column = 0;
    while (text.size() < size) {
        // The 15 must equal the number of vocabulary entries; a larger value would read past the
        // array.
        const QByteArray word = vocabulary[nextRandom() % 15];
        // The break comes before the word that would cross column 72: at column 70, "the" gives 73
        // and starts a new line.
        if (column + word.size() > 72) {
            text += "\r\n";
            column = 0;
        }
        text += word + ' ';
        column += word.size() + 1;
    }
    // The closing line break lets the caller append a boundary line directly after the text.
    return text + "\r\n";
}

QByteArray base64Lines(const QByteArray &data)
{
    QByteArray out;
    const QByteArray encoded = data.toBase64();
    // mid() stops at the end of the data, so the last line may be shorter. The 8192-byte image
    // becomes 10924 characters: 143 full lines and one of 56.
    for (int i = 0; i < encoded.size(); i += 76)
        out += encoded.mid(i, 76) + "\r\n";
    return out;
}

QByteArray qpEncode(const QByteArray &text)
{
    QByteArray out;
    for (const char c : text) {
        // Plain char may be signed; without the cast a UTF-8 byte such as 0xC3 would be negative
        // and fail the test for 128 and above.
        const auto u = static_cast<unsigned char>(c);
        // Line breaks pass through unescaped and stay real line breaks. "ü" (bytes C3 BC) becomes
        // "=C3=BC", and "=" itself becomes "=3D", which the img tag in the HTML part relies on.
        if (u >= 128 || c == '=')
            out += '=' + QByteArray::number(u, 16).toUpper().rightJustified(2, '0');
        else
            out += c;
    }
    return out;
}

// About 17 KB: encoded-word headers, multipart/related holding
// multipart/alternative (text and HTML) and an 8 KB inline image.
QByteArray makeMessage(int index)
{
    // Left uninitialized because the loop below sets each byte.
    QByteArray image(8192, Qt::Uninitialized);
    for (char &c : image)
        c = char(nextRandom());
    const QByteArray text = words(1900);
    // The cid must stay equal to the Content-ID given to the image part further down, or the HTML
    // would refer to no part of the message.
    QByteArray html = "<html><body><p>" + words(2400) + "</p><img src=\"cid:img" + QByteArray::number(index)
        + "@example.org\"></body></html>\r\n";
    const QByteArray n = QByteArray::number(index);
    QByteArray m;
    m += "Received: from mx.example.org by hb.example.org; Tue, 1 Jan 2019 10:00:00 +0000\r\n";
    m += "From: =?UTF-8?b?" + QStringLiteral("Иван Петров").toUtf8().toBase64() + "?= <ivan@example.org>\r\n";
    // Two recipients: main() checks that the parser finds exactly two.
    m += "To: =?UTF-8?q?J=C3=B6rg_M=C3=BCller?= <joerg@example.org>, bob@example.org\r\n";
    m += "Cc: =?ISO-8859-1?q?Fran=E7ois?= <francois@example.org>\r\n";
    m += "Subject: =?UTF-8?b?" + QStringLiteral("Отчёт за квартал №").toUtf8().toBase64() + "?= " + n + "\r\n";
    m += "Date: Tue, 1 Jan 2019 10:00:00 +0300\r\n";
    m += "Message-ID: <" + n + ".bench@example.org>\r\n";
    m += "In-Reply-To: <prev" + n + "@example.org>\r\n";
    m += "References: <root@example.org> <prev" + n + "@example.org>\r\n";
    m += "X-Priority: 3 (Normal)\r\nMIME-Version: 1.0\r\n";
    // The empty line ends the header. Outer and inner boundaries start differently (REL, ALT), so
    // neither can be taken for the other.
    m += "Content-Type: multipart/related; boundary=\"REL" + n + "\"\r\n\r\n";
    m += "--REL" + n + "\r\nContent-Type: multipart/alternative; boundary=\"ALT" + n + "\"\r\n\r\n";
    m += "--ALT" + n
        + "\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n";
    m += qpEncode(text);
    m += "--ALT" + n
        + "\r\nContent-Type: text/html; charset=UTF-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n";
    m += qpEncode(html);
    // The trailing "--" closes the inner multipart, so the next REL line adds the image to the
    // outer one.
    m += "--ALT" + n + "--\r\n\r\n";
    m += "--REL" + n + "\r\nContent-Type: image/png; name=\"pic" + n + ".png\"\r\n";
    m += "Content-Transfer-Encoding: base64\r\nContent-ID: <img" + n + "@example.org>\r\n";
    m += "Content-Disposition: inline; filename=\"pic" + n + ".png\"\r\n\r\n";
    m += base64Lines(image);
    m += "--REL" + n + "--\r\n";
    return m;
}

// The baseline's attachment rule: what the split stores in files of its own.
bool isAttachment(const mimetic::MimeEntity &entity)
{
    const mimetic::Header &h = entity.header();
    const std::string disposition = h.contentDisposition().type();
    // istring compares without regard to case. In the generated messages only the image part
    // matches, so the baseline writes one file per message.
    return mimetic::istring(disposition) == "attachment" || mimetic::istring(disposition) == "inline"
        || h.hasField("Content-ID");
}

std::string decoded(const mimetic::MimeEntity &entity)
{
    const std::string mechanism = entity.header().contentTransferEncoding().mechanism();
    const std::string &body = entity.body();
    std::string out;
    // Decoding base64 or quoted-printable does not lengthen the data, so this one reservation is
    // enough.
    out.reserve(body.size());
    if (mimetic::istring(mechanism) == "base64") {
        mimetic::Base64::Decoder decoder;
        mimetic::decode(body.begin(), body.end(), decoder, std::back_inserter(out));
    } else if (mimetic::istring(mechanism) == "quoted-printable") {
        mimetic::QP::Decoder decoder;
        mimetic::decode(body.begin(), body.end(), decoder, std::back_inserter(out));
    } else {
        // Other encodings, such as 7bit or 8bit, or none at all, leave the body as it is.
        out = body;
    }
    return out;
}

// Writes every decoded attachment of the entity with one write each; false on a failure.
bool writeAttachments(const mimetic::MimeEntity &entity, const QByteArray &folder, int *counter, size_t *sum)
{
    // Children first, depth first; the first failure ends the whole walk. A multipart entity
    // writes nothing itself, whatever its headers say.
    for (const mimetic::MimeEntity *child : entity.body().parts()) {
        if (!writeAttachments(*child, folder, counter, sum))
            return false;
    }
    if (!entity.body().parts().empty() || !isAttachment(entity))
        return true;
    const std::string bytes = decoded(entity);
    // The folder must end in a slash, as the number is simply appended. The counter runs on
    // through all messages of a round, which keeps the names distinct.
    const QByteArray path = folder + QByteArray::number(++*counter);
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // A short write counts as a failure and is not continued; the descriptor is closed in either
    // case.
    const bool written = ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    ::close(fd);
    *sum += bytes.size();
    return written;
}

// The baseline for one message file.
bool baseline(const QByteArray &path, const QByteArray &folder, int *counter, size_t *sum)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info;
    std::string text;
    // The size is needed first so that the text can be read with a single call; a short read is a
    // failure.
    bool ok = ::fstat(fd, &info) == 0;
    if (ok) {
        text.resize(size_t(info.st_size));
        ok = ::read(fd, &text[0], text.size()) == ssize_t(text.size());
    }
    ::close(fd);
    if (!ok)
        return false;
    mimetic::MimeEntity entity(text.begin(), text.end());
    *sum += entity.header().subject().size();
    return writeAttachments(entity, folder, counter, sum);
}

// Processor time of this process, in nanoseconds.
qint64 processorNs()
{
    timespec now {};
    // This clock adds up the time of all threads in the process, so work done on other threads is
    // counted too. Only differences between two readings are used.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

double mibPerSecond(qint64 bytes, qint64 nanoseconds)
{
    // Example: 104857600 bytes in 2000000000 ns are 100 MiB in 2 s, giving 50.
    return double(bytes) / (1024.0 * 1024.0) / (double(nanoseconds) / 1e9);
}

bool writePlainFiles(const QStringList &paths, const QList<QByteArray> &messages)
{
    // The two lists run in parallel: message i goes to path i, so `messages` must be at least as
    // long as `paths`.
    for (int i = 0; i < paths.size(); ++i) {
        QFile file(paths.at(i));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || file.write(messages.at(i)) != messages.at(i).size())
            return false;
    }
    return true;
}

// As the client stores a downloaded message: encrypted with the application key.
bool writeStoredFiles(const QStringList &paths, const QList<QByteArray> &messages)
{
    for (int i = 0; i < paths.size(); ++i) {
        // Takes password and salt from the shared PasswordHolder, so main() must set the password
        // before this runs.
        CryptFileDevice file(paths.at(i), PasswordHolder::instance()->password(), PasswordHolder::instance()->salt());
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || file.write(messages.at(i)) != messages.at(i).size())
            return false;
        file.close();
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    // Set before the application object and the classes under test exist, so that data folders
    // looked up later lie in the temporary directory, which is deleted when main() returns.
    qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
    // The platform plugin is chosen when QGuiApplication is constructed, so the default must be in
    // place by then. A value set by the user wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    PasswordHolder::instance()->setPassword("bench application password");

    QList<QByteArray> messages;
    QStringList plainPaths;
    QStringList storedPaths;
    qint64 totalBytes = 0;
    const QString plainFolder = home.path() + QStringLiteral("/plain/");
    const QString storedFolder = home.path() + QStringLiteral("/stored/");
    const QByteArray attachmentFolder = QFile::encodeName(home.path() + QStringLiteral("/attachments/"));
    QDir().mkpath(plainFolder);
    QDir().mkpath(storedFolder);
    for (int i = 0; i < count; ++i) {
        messages << makeMessage(i);
        totalBytes += messages.last().size();
        plainPaths << plainFolder + QString::number(i);
        storedPaths << storedFolder + QString::number(i);
    }
    // Written once, outside the timed part; each baseline round reads the same files again.
    if (!writePlainFiles(plainPaths, messages))
        return 1;

    BenchMachine::print();
    std::printf("MIME split and parse, %d messages of %.1f KB on average (%.1f MiB), best of %d interleaved rounds\n",
        count, double(totalBytes) / count / 1024.0, double(totalBytes) / (1024.0 * 1024.0), rounds);

    // Starting at the maximum lets the first round replace each value through qMin.
    qint64 bestBaseline = std::numeric_limits<qint64>::max();
    qint64 bestOurs = bestBaseline;
    qint64 bestSplit = bestBaseline;
    qint64 bestBaselineCpu = bestBaseline;
    qint64 bestOursCpu = bestBaseline;
    size_t checksum = 0;
    bool ok = true;
    for (int round = 0; round < rounds && ok; ++round) {
        // A folder per round: the counter restarts at 0, and a shared folder would have later
        // rounds overwrite the earlier files.
        const QByteArray roundFolder = attachmentFolder + QByteArray::number(round) + '/';
        QDir().mkpath(QString::fromLocal8Bit(roundFolder));
        QElapsedTimer timer;
        int counter = 0;
        qint64 cpu = processorNs();
        timer.start();
        for (const QString &path : qAsConst(plainPaths))
            ok = ok && baseline(QFile::encodeName(path), roundFolder, &counter, &checksum);
        bestBaseline = qMin(bestBaseline, timer.nsecsElapsed());
        bestBaselineCpu = qMin(bestBaselineCpu, processorNs() - cpu);

        // The encrypted files are written anew each round, before the clocks are restarted, so
        // this cost falls on neither side.
        ok = ok && writeStoredFiles(storedPaths, messages);
        qint64 split = 0;
        cpu = processorNs();
        timer.start();
        for (const QString &path : qAsConst(storedPaths)) {
            QElapsedTimer splitTimer;
            // Covers only the decryptor, the manager and decryptFile(); the parser and the result
            // checks below count towards the round's total alone.
            splitTimer.start();
            MimeDecryptor decryptor;
            MimeManager manager;
            manager.setKeepsText(true);
            bool decrypted = false;
            // The path also serves as the message's id and must match the value given to setUuid()
            // below.
            const QString copy = manager.decryptFile(path, path, &decryptor, &decrypted);
            split += splitTimer.nsecsElapsed();
            MimeParser parser;
            parser.setAccountAddress(QStringLiteral("bob@example.org"));
            parser.setDecryptedFilePath(copy);
            // Hands over the text the manager kept because of setKeepsText(true).
            parser.setDecryptedText(manager.decryptedText());
            parser.setFilePath(path);
            parser.setEncrypted(!decrypted);
            parser.setUuid(path);
            parser.parse();
            const MimeMessage message = parser.message();
            // These expectations mirror makeMessage(): one inline image, both text bodies, a
            // subject and two recipients. The check runs inside the timed part.
            if (!decrypted || message.inlineImages().size() != 1 || message.textBody().isEmpty()
                || message.htmlBody().isEmpty() || message.subject().isEmpty() || message.to().size() != 2) {
                std::printf("unexpected result for %s\n", qPrintable(path));
                ok = false;
                break;
            }
            checksum += size_t(message.textBody().size() + message.htmlBody().size());
        }
        bestOurs = qMin(bestOurs, timer.nsecsElapsed());
        bestOursCpu = qMin(bestOursCpu, processorNs() - cpu);
        // Each minimum is taken on its own, so the best split and the best total may come from
        // different rounds.
        bestSplit = qMin(bestSplit, split);
    }
    // After a failure the minima may include a round cut short, so no results are printed.
    if (!ok)
        return 1;

    // Both rates divide the same plain message bytes, so their ratio depends on the two times
    // alone.
    const double base = mibPerSecond(totalBytes, bestBaseline);
    const double ours = mibPerSecond(totalBytes, bestOurs);
    std::printf("%-58s %10s %10s %12s\n", "case", "MiB/s", "msg/s", "cpu MiB/s");
    std::printf("%-58s %10.1f %10.0f %12.1f\n", "baseline: read, mimetic parse, attachments written plain", base,
        count / (double(bestBaseline) / 1e9), mibPerSecond(totalBytes, bestBaselineCpu));
    std::printf("%-58s %10.1f %10.0f %12.1f\n", "ours: MimeManager + MimeParser, files encrypted", ours,
        count / (double(bestOurs) / 1e9), mibPerSecond(totalBytes, bestOursCpu));
    std::printf("%-58s %10.1f\n", "  of which MimeManager split", mibPerSecond(totalBytes, bestSplit));
    std::printf("(checksum %zu)\n", checksum);
    BenchMachine::printLoad("after");
    // Above 100% means ours used less processor time than the baseline.
    std::printf("ratio of processor time baseline / ours: %.0f%%\n", 100.0 * double(bestBaselineCpu) / bestOursCpu);
    // Higher is better for ours: 2 s for the baseline and 4 s for ours give 50%. The goal is only
    // printed; missing it does not change the exit code.
    std::printf("ratio ours / baseline: %.0f%% (goal >= 55%% at a load of 2)\n", 100.0 * ours / base);
    return 0;
}
