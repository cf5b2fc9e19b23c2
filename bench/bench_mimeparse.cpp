// Received messages through MimeManager + MimeParser (split, parse, bodies,
// attachments, clean-up) against mimetic's raw parse of the same plain files
// in the same run, with and without decoding the bodies on the raw side.
// Usage: bench_mimeparse [messages]

#include "MimeDecryptor.h"
#include "MimeManager.h"
#include "MimeParser.h"
#include "Utils.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <fstream>
#include <mimetic/mimetic.h>
#include <sstream>

namespace {

quint32 g_seed = 12345;

quint32 nextRandom()
{
    g_seed = g_seed * 1103515245u + 12345u;
    return g_seed >> 8;
}

QByteArray words(int size)
{
    static const char *const vocabulary[] = { "message", "client", "tomorrow", "meeting", "Grüße", "report", "the",
        "and", "attached", "please", "review", "draft", "numbers", "Köln", "schedule" };
    QByteArray text;
    int column = 0;
    while (text.size() < size) {
        const QByteArray word = vocabulary[nextRandom() % 15];
        if (column + word.size() > 72) {
            text += "\r\n";
            column = 0;
        }
        text += word + ' ';
        column += word.size() + 1;
    }
    return text + "\r\n";
}

QByteArray base64Lines(const QByteArray &data)
{
    QByteArray out;
    const QByteArray encoded = data.toBase64();
    for (int i = 0; i < encoded.size(); i += 76)
        out += encoded.mid(i, 76) + "\r\n";
    return out;
}

QByteArray qpEncode(const QByteArray &text)
{
    QByteArray out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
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
    QByteArray image(8192, Qt::Uninitialized);
    for (char &c : image)
        c = char(nextRandom());
    const QByteArray text = words(1900);
    QByteArray html = "<html><body><p>" + words(2400) + "</p><img src=\"cid:img" + QByteArray::number(index)
        + "@example.org\"></body></html>\r\n";
    const QByteArray n = QByteArray::number(index);
    QByteArray m;
    m += "Received: from mx.example.org by hb.example.org; Tue, 1 Jan 2019 10:00:00 +0000\r\n";
    m += "From: =?UTF-8?b?" + QStringLiteral("Иван Петров").toUtf8().toBase64() + "?= <ivan@example.org>\r\n";
    m += "To: =?UTF-8?q?J=C3=B6rg_M=C3=BCller?= <joerg@example.org>, bob@example.org\r\n";
    m += "Cc: =?ISO-8859-1?q?Fran=E7ois?= <francois@example.org>\r\n";
    m += "Subject: =?UTF-8?b?" + QStringLiteral("Отчёт за квартал №").toUtf8().toBase64() + "?= " + n + "\r\n";
    m += "Date: Tue, 1 Jan 2019 10:00:00 +0300\r\n";
    m += "Message-ID: <" + n + ".bench@example.org>\r\n";
    m += "In-Reply-To: <prev" + n + "@example.org>\r\n";
    m += "References: <root@example.org> <prev" + n + "@example.org>\r\n";
    m += "X-Priority: 3 (Normal)\r\nMIME-Version: 1.0\r\n";
    m += "Content-Type: multipart/related; boundary=\"REL" + n + "\"\r\n\r\n";
    m += "--REL" + n + "\r\nContent-Type: multipart/alternative; boundary=\"ALT" + n + "\"\r\n\r\n";
    m += "--ALT" + n
        + "\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n";
    m += qpEncode(text);
    m += "--ALT" + n
        + "\r\nContent-Type: text/html; charset=UTF-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n";
    m += qpEncode(html);
    m += "--ALT" + n + "--\r\n\r\n";
    m += "--REL" + n + "\r\nContent-Type: image/png; name=\"pic" + n + ".png\"\r\n";
    m += "Content-Transfer-Encoding: base64\r\nContent-ID: <img" + n + "@example.org>\r\n";
    m += "Content-Disposition: inline; filename=\"pic" + n + ".png\"\r\n\r\n";
    m += base64Lines(image);
    m += "--REL" + n + "--\r\n";
    return m;
}

// What a reader of the structure and headers touches on the raw side.
size_t touch(const mimetic::MimeEntity &entity)
{
    const mimetic::Header &h = entity.header();
    size_t sum = h.contentType().str().size() + h.contentDisposition().str().size();
    for (const mimetic::Field &field : h)
        sum += field.value().size();
    for (const mimetic::MimeEntity *child : entity.body().parts())
        sum += touch(*child);
    return sum;
}

size_t decodeAll(const mimetic::MimeEntity &entity)
{
    size_t sum = 0;
    const std::string mechanism = entity.header().contentTransferEncoding().mechanism();
    const std::string &body = entity.body();
    std::string out;
    if (mimetic::istring(mechanism) == "base64") {
        mimetic::Base64::Decoder decoder;
        mimetic::decode(body.begin(), body.end(), decoder, std::back_inserter(out));
    } else if (mimetic::istring(mechanism) == "quoted-printable") {
        mimetic::QP::Decoder decoder;
        mimetic::decode(body.begin(), body.end(), decoder, std::back_inserter(out));
    }
    sum += out.size();
    for (const mimetic::MimeEntity *child : entity.body().parts())
        sum += decodeAll(*child);
    return sum;
}

double mibPerSecond(qint64 bytes, qint64 nanoseconds)
{
    return double(bytes) / (1024.0 * 1024.0) / (double(nanoseconds) / 1e9);
}

bool writeFiles(const QStringList &paths, const QList<QByteArray> &messages)
{
    for (int i = 0; i < paths.size(); ++i) {
        QFile file(paths.at(i));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || file.write(messages.at(i)) != messages.at(i).size())
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 5000;

    QList<QByteArray> messages;
    QStringList paths;
    qint64 totalBytes = 0;
    const QString folder = home.path() + QStringLiteral("/raw/");
    QDir().mkpath(folder);
    for (int i = 0; i < count; ++i) {
        messages << makeMessage(i);
        totalBytes += messages.last().size();
        paths << folder + QString::number(i);
    }
    std::printf("MIME parse, %d messages of %.1f KB on average (%.1f MiB), plain files\n", count,
        double(totalBytes) / count / 1024.0, double(totalBytes) / (1024.0 * 1024.0));
    std::printf("%-44s %10s\n", "case", "MiB/s");

    qint64 bestRaw = std::numeric_limits<qint64>::max();
    qint64 bestRawDecode = bestRaw;
    qint64 bestOurs = bestRaw;
    qint64 bestSplit = bestRaw;
    qint64 bestFiles = bestRaw;
    size_t checksum = 0;
    bool ok = true;
    for (int round = 0; round < 5 && ok; ++round) {
        ok = writeFiles(paths, messages);
        QElapsedTimer timer;

        timer.start();
        for (const QString &path : qAsConst(paths)) {
            std::ifstream stream(path.toLocal8Bit().constData(), std::ios::in | std::ios::binary);
            mimetic::MimeEntity entity(stream);
            checksum += touch(entity);
        }
        bestRaw = qMin(bestRaw, timer.nsecsElapsed());

        timer.start();
        for (const QString &path : qAsConst(paths)) {
            std::ifstream stream(path.toLocal8Bit().constData(), std::ios::in | std::ios::binary);
            mimetic::MimeEntity entity(stream);
            checksum += touch(entity) + decodeAll(entity);
        }
        bestRawDecode = qMin(bestRawDecode, timer.nsecsElapsed());

        qint64 split = 0;
        timer.start();
        for (const QString &path : qAsConst(paths)) {
            QElapsedTimer splitTimer;
            splitTimer.start();
            MimeDecryptor decryptor;
            MimeManager manager;
            bool decrypted = false;
            const QString copy = manager.decryptFile(path, path, &decryptor, &decrypted);
            split += splitTimer.nsecsElapsed();
            MimeParser parser;
            parser.setAccountAddress(QStringLiteral("bob@example.org"));
            parser.setDecryptedFilePath(copy);
            parser.setFilePath(path);
            parser.setEncrypted(!decrypted);
            parser.setUuid(path);
            parser.parse();
            const MimeMessage message = parser.message();
            if (!decrypted || message.inlineImages().size() != 1 || message.textBody().isEmpty()
                || message.htmlBody().isEmpty() || message.subject().isEmpty() || message.to().size() != 2) {
                std::printf("unexpected result for %s\n", qPrintable(path));
                ok = false;
                break;
            }
            checksum += size_t(message.textBody().size() + message.htmlBody().size());
        }
        bestOurs = qMin(bestOurs, timer.nsecsElapsed());
        bestSplit = qMin(bestSplit, split);
        QDir(Utils::filesDir()).removeRecursively();

        // The file work the design implies alone: read the raw file, write the
        // copy and one part file, read the copy back, remove copy and raw file.
        ok = ok && writeFiles(paths, messages);
        timer.start();
        for (int i = 0; i < paths.size() && ok; ++i) {
            QFile raw(paths.at(i));
            ok = raw.open(QIODevice::ReadOnly);
            const QByteArray bytes = raw.readAll();
            raw.close();
            QFile copy(paths.at(i) + QStringLiteral("_dec"));
            QFile part(Utils::newStorageFilePath());
            ok = ok && copy.open(QIODevice::WriteOnly) && part.open(QIODevice::WriteOnly);
            copy.write(bytes.constData(), bytes.size() * 2 / 5);
            part.write(bytes.constData(), 8192);
            copy.close();
            part.close();
            ok = ok && copy.open(QIODevice::ReadOnly);
            checksum += size_t(copy.readAll().size());
            copy.close();
            ok = ok && copy.remove() && raw.remove();
        }
        bestFiles = qMin(bestFiles, timer.nsecsElapsed());
        QDir(Utils::filesDir()).removeRecursively();
    }
    if (!ok)
        return 1;

    const double raw = mibPerSecond(totalBytes, bestRaw);
    const double rawDecode = mibPerSecond(totalBytes, bestRawDecode);
    const double ours = mibPerSecond(totalBytes, bestOurs);
    std::printf("%-44s %10.1f\n", "mimetic raw parse (structure, headers)", raw);
    std::printf("%-44s %10.1f\n", "mimetic raw parse + decoding every body", rawDecode);
    std::printf("%-44s %10.1f\n", "MimeManager + MimeParser (full)", ours);
    std::printf("%-44s %10.1f\n", "  of which MimeManager split", mibPerSecond(totalBytes, bestSplit));
    std::printf("%-44s %10.1f\n", "file work of the design alone (QFile)", mibPerSecond(totalBytes, bestFiles));
    std::printf("%-44s %10.0f msg/s vs %.0f msg/s raw\n", "messages", count / (double(bestOurs) / 1e9),
        count / (double(bestRaw) / 1e9));
    std::printf("(checksum %zu)\n", checksum);
    std::printf("ratio vs raw parse + decoding: %.0f%%\n", 100.0 * ours / rawDecode);
    std::printf("ratio vs raw parse: %.0f%%\n", 100.0 * ours / raw);
    return 0;
}
