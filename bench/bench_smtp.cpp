// Sends 1,000 generated messages of about 17 KB through one QxtSmtp session to
// a local aiosmtpd server, and the same messages with msmtp (one run per
// message, as msmtp sends) and with Python's smtplib (one session) to the same
// server in the same run: plain, then with STARTTLS and AUTH LOGIN. Ours and
// smtplib take turns for three rounds and the best of each is compared. Our
// content files are encrypted with an application key, as in the client;
// msmtp reads plain copies.

#include "AiosmtpdServer.h"
#include "BenchMachine.h"
#include "CryptFileDevice.h"
#include "PasswordHolder.h"
#include "QxtMailMessage.h"
#include "QxtSmtp.h"
#include "TestCa.h"
#include "TlsPeerPolicy.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {

const int Messages = 1000;
const int Rounds = 3;
const char User[] = "alice";
const char Password[] = "bench pass";

QByteArray makeMessage(int n, QRandomGenerator *random)
{
    QByteArray text = "From: Alice <alice@example.org>\r\nTo: bob@example.org\r\nSubject: Message "
        + QByteArray::number(n) + "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
        + "--b\r\nContent-Type: text/plain\r\n\r\nHello.\r\n.\r\n--b\r\nContent-Type: application/octet-stream\r\n"
        + "Content-Transfer-Encoding: base64\r\n\r\n";
    QByteArray binary(12600, '\0');
    random->fillRange(reinterpret_cast<quint32 *>(binary.data()), binary.size() / 4);
    const QByteArray base64 = binary.toBase64();
    for (int i = 0; i < base64.size(); i += 76)
        text += base64.mid(i, 76) + "\r\n";
    return text + "--b--\r\n";
}

struct Result
{
    double seconds = 0;
    int sent = 0;
    QString note;
};

Result runOurs(const QStringList &files, quint16 port, bool tls)
{
    Result result;
    QxtSmtp smtp;
    smtp.setStartTlsDisabled(!tls);
    if (tls) {
        TlsPeerPolicy policy;
        policy.addCaCertificates({ TestCa::instance().caCertificate });
        smtp.setTlsPeerPolicy(policy);
        smtp.setUsername(User);
        smtp.setPassword(Password);
    }
    QEventLoop loop;
    int failed = 0;
    QObject::connect(&smtp, &QxtSmtp::mailSent, [&](int) {
        if (++result.sent + failed == files.size())
            loop.quit();
    });
    QObject::connect(&smtp, QOverload<int, int, const QByteArray &>::of(&QxtSmtp::mailFailed),
        [&](int, int code, const QByteArray &text) {
            result.note = QStringLiteral("failed %1 %2").arg(code).arg(QString::fromLatin1(text));
            if (result.sent + ++failed == files.size())
                loop.quit();
        });
    auto stop = [&](const QByteArray &text) {
        result.note = QString::fromLatin1(text);
        loop.quit();
    };
    QObject::connect(&smtp, QOverload<const QByteArray &>::of(&QxtSmtp::connectionFailed), stop);
    QObject::connect(&smtp, QOverload<const QByteArray &>::of(&QxtSmtp::encryptionFailed), stop);
    QObject::connect(&smtp, QOverload<const QByteArray &>::of(&QxtSmtp::authenticationFailed), stop);
    QElapsedTimer timer;
    timer.start();
    smtp.connectToHost(QStringLiteral("127.0.0.1"), port);
    for (const QString &file : files) {
        QxtMailMessage mail;
        mail.setSender(QStringLiteral("Alice <alice@example.org>"));
        mail.addRecipient(QStringLiteral("bob@example.org"));
        mail.setContentFile(file);
        smtp.send(mail);
    }
    QTimer::singleShot(600000, &loop, &QEventLoop::quit);
    loop.exec();
    result.seconds = timer.nsecsElapsed() / 1e9;
    smtp.disconnectFromHost();
    return result;
}

Result runMsmtp(const QStringList &files, quint16 port, bool tls, const QString &caFile)
{
    Result result;
    const QString msmtp = QStandardPaths::findExecutable(QStringLiteral("msmtp"));
    if (msmtp.isEmpty()) {
        result.note = QStringLiteral("msmtp is not installed (apt-get install msmtp)");
        return result;
    }
    QStringList args { "--host=127.0.0.1", QStringLiteral("--port=%1").arg(port), "--from=alice@example.org" };
    if (tls)
        args << "--tls=on"
             << "--tls-starttls=on"
             << "--tls-trust-file=" + caFile << "--auth=login" << QStringLiteral("--user=%1").arg(User)
             << QStringLiteral("--passwordeval=echo '%1'").arg(Password);
    else
        args << "--tls=off"
             << "--auth=off";
    args << "bob@example.org";
    QElapsedTimer timer;
    timer.start();
    for (const QString &file : files) {
        QProcess process;
        process.setStandardInputFile(file);
        process.start(msmtp, args);
        if (!process.waitForFinished(60000) || process.exitCode() != 0) {
            result.note = QStringLiteral("msmtp failed: ") + QString::fromLocal8Bit(process.readAllStandardError());
            process.kill();
            process.waitForFinished(5000);
            break;
        }
        ++result.sent;
    }
    result.seconds = timer.nsecsElapsed() / 1e9;
    return result;
}

// The main baseline, which like ours sends everything over one connection:
// Python's smtplib (sendmail per message; it does not pipeline), with
// TCP_NODELAY on its socket so that its small writes do not wait for the
// server's delayed acknowledgements.
// A fresh aiosmtpd serves the first sessions it accepts several times slower
// (about 5 ms against 1 ms a message here, whichever client it is: smtplib
// too) until a session has ended without QUIT. Both measured clients get the
// server in that later state: one session (greeting, EHLO, then closed) goes
// first.
bool warmUp(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(10000) || !socket.waitForReadyRead(10000))
        return false;
    socket.readAll();
    socket.write("EHLO warm-up\r\n");
    if (!socket.waitForBytesWritten(10000) || !socket.waitForReadyRead(10000))
        return false;
    socket.abort();
    return true;
}

Result runSmtplib(const QStringList &files, quint16 port, bool tls, const QString &caFile)
{
    static const char script[] = R"(
import smtplib, socket, ssl, sys, time
port, tls, ca, user, password = int(sys.argv[1]), sys.argv[2] == "1", sys.argv[3], sys.argv[4], sys.argv[5]
files = sys.stdin.read().split("\n")
start = time.perf_counter()
s = smtplib.SMTP("127.0.0.1", port)
s.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
if tls:
    s.starttls(context=ssl.create_default_context(cafile=ca))
    s.login(user, password)
for name in files:
    with open(name, "rb") as f:
        s.sendmail("alice@example.org", ["bob@example.org"], f.read())
s.quit()
print(len(files), time.perf_counter() - start)
)";
    Result result;
    QProcess process;
    process.start(
        AiosmtpdServer::pythonPath(), { "-c", script, QString::number(port), tls ? "1" : "0", caFile, User, Password });
    process.write(files.join('\n').toUtf8());
    process.closeWriteChannel();
    if (!process.waitForFinished(600000) || process.exitCode() != 0) {
        result.note = QStringLiteral("smtplib failed: ") + QString::fromLocal8Bit(process.readAllStandardError());
        process.kill();
        process.waitForFinished(5000);
        return result;
    }
    const QList<QByteArray> out = process.readAllStandardOutput().trimmed().split(' ');
    result.sent = out.value(0).toInt();
    result.seconds = out.value(1).toDouble();
    return result;
}

// The faster of two complete runs.
Result best(const Result &a, const Result &b)
{
    if (a.sent != Messages)
        return b;
    if (b.sent != Messages)
        return a;
    return a.seconds <= b.seconds ? a : b;
}

void print(const char *name, const Result &r, qint64 bytes)
{
    if (!r.note.isEmpty() && r.sent == 0) {
        std::printf("%-24s not measured: %s\n", name, qPrintable(r.note));
        return;
    }
    std::printf("%-24s %7.2f s  %7.1f msg/s  %6.1f MB/s  (%d sent)%s%s\n", name, r.seconds, r.sent / r.seconds,
        bytes / 1e6 / r.seconds, r.sent, r.note.isEmpty() ? "" : "  ", qPrintable(r.note));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // One log line per message would measure the terminal.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const TestCa &ca = TestCa::instance();
    ca.writeFiles(dir.path() + "/tls");
    PasswordHolder::instance()->setPassword("bench application password");

    QRandomGenerator random(7);
    QList<QByteArray> messages;
    qint64 bytes = 0;
    for (int i = 0; i < Messages; ++i) {
        messages << makeMessage(i, &random);
        bytes += messages.last().size();
    }
    QStringList plainFiles;
    QDir().mkpath(dir.path() + "/plain");
    for (int i = 0; i < Messages; ++i) {
        QFile file(dir.path() + QStringLiteral("/plain/%1.eml").arg(i));
        file.open(QIODevice::WriteOnly);
        file.write(messages.at(i));
        plainFiles << file.fileName();
    }
    BenchMachine::print();
    std::printf(
        "%d messages, %.1f KB each on average, %.1f MB in all\n\n", Messages, bytes / 1024.0 / Messages, bytes / 1e6);

    double ratios[2] = { 0, 0 };
    double sessionRatios[2] = { 0, 0 };
    const bool oursOnly = app.arguments().contains(QStringLiteral("--ours-only"));
    for (const bool tls : { false, true }) {
        AiosmtpdServer server(dir.path() + (tls ? "/received-tls" : "/received"));
        AiosmtpdServer::Options options;
        options.discard = true;
        if (tls) {
            options.certFile = dir.path() + "/tls/server.pem";
            options.keyFile = dir.path() + "/tls/server.key";
            options.user = User;
            options.password = Password;
        }
        if (!server.start(options) || !warmUp(server.port())) {
            std::printf("aiosmtpd did not start: %s\n", qPrintable(server.errorText()));
            return 1;
        }
        std::printf("%s\n", tls ? "STARTTLS + AUTH LOGIN" : "plain");
        // One session of each in turn, three times; the best of each counts,
        // so that a slow moment of the machine or the server hits neither alone.
        Result ours;
        Result smtplib;
        for (int round = 0; round < Rounds; ++round) {
            // Our client deletes a content file once it is sent: write a fresh set.
            QStringList ourFiles;
            const QString ourDir = dir.path() + (tls ? "/ours-tls" : "/ours") + QString::number(round);
            QDir().mkpath(ourDir);
            for (int i = 0; i < Messages; ++i) {
                CryptFileDevice file(ourDir + QStringLiteral("/%1").arg(i), PasswordHolder::instance()->password(),
                    PasswordHolder::instance()->salt());
                file.open(QIODevice::WriteOnly);
                file.write(messages.at(i));
                file.close();
                ourFiles << file.fileName();
            }
            const Result oursNow = runOurs(ourFiles, server.port(), tls);
            print("  ours (one session)", oursNow, bytes);
            const Result smtplibNow = runSmtplib(plainFiles, server.port(), tls, dir.path() + "/tls/ca.pem");
            print("  smtplib (one session)", smtplibNow, bytes);
            ours = best(ours, oursNow);
            smtplib = best(smtplib, smtplibNow);
        }
        const Result msmtp = oursOnly ? Result { 0, 0, QStringLiteral("--ours-only") }
                                      : runMsmtp(plainFiles, server.port(), tls, dir.path() + "/tls/ca.pem");
        print("  msmtp (one per message)", msmtp, bytes);
        print("  best of ours", ours, bytes);
        print("  best of smtplib", smtplib, bytes);
        if (ours.sent == Messages && msmtp.sent == Messages)
            ratios[tls ? 1 : 0] = msmtp.seconds / ours.seconds;
        if (ours.sent == Messages && smtplib.sent == Messages)
            sessionRatios[tls ? 1 : 0] = smtplib.seconds / ours.seconds;
        server.stop();
        std::printf("\n");
    }
    BenchMachine::printLoad("after");
    std::printf("ratio smtplib time / ours, plain:          %.2f (goal >= 1.0)\n", sessionRatios[0]);
    std::printf("ratio smtplib time / ours, STARTTLS + AUTH: %.2f (goal >= 1.0)\n", sessionRatios[1]);
    std::printf("ratio msmtp time / ours, plain:            %.2f\n", ratios[0]);
    std::printf("ratio msmtp time / ours, STARTTLS + AUTH:  %.2f\n", ratios[1]);
    return 0;
}
