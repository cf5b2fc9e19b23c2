// Sends 1,000 generated messages of about 17 KB through one QxtSmtp session to
// a local aiosmtpd server, and the same messages with msmtp (one run per
// message, as msmtp sends) and with Python's smtplib (one session) to the same
// server in the same run: plain, then with STARTTLS and AUTH LOGIN. Ours and
// smtplib take turns for three rounds and the best of each is compared. Our
// content files are encrypted with an application key, as in the client;
// msmtp reads plain copies.
//
// Then the same for ours and smtplib against Postfix's smtp-sink, a C server
// that throws the mail away and answers at once, so that the server no longer
// bounds both clients (skipped when postfix is not installed). Next to them
// the round-trip floor: the same commands replayed by a plain blocking client
// over one socket, with the message data encoded beforehand. smtp-sink speaks
// neither TLS nor a real login, so only the plain mode runs there.

#include "AiosmtpdServer.h"
#include "BenchMachine.h"
#include "CryptFileDevice.h"
#include "PasswordHolder.h"
#include "QxtMailMessage.h"
#include "QxtSmtp.h"
#include "SmtpDataEncoder.h"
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
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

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

double cpuSeconds(int who)
{
    rusage usage {};
    getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Result
{
    double seconds = 0;
    int sent = 0;
    QString note;
    double cpu = -1; // processor time of the client, when known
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
    const double cpuBefore = cpuSeconds(RUSAGE_SELF);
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
    result.cpu = cpuSeconds(RUSAGE_SELF) - cpuBefore;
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
start, cpu = time.perf_counter(), time.process_time()
s = smtplib.SMTP("127.0.0.1", port)
s.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
if tls:
    s.starttls(context=ssl.create_default_context(cafile=ca))
    s.login(user, password)
for name in files:
    with open(name, "rb") as f:
        s.sendmail("alice@example.org", ["bob@example.org"], f.read())
s.quit()
print(len(files), time.perf_counter() - start, time.process_time() - cpu)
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
    result.cpu = out.value(2).toDouble();
    return result;
}

// Postfix's smtp-sink on 127.0.0.1 at a free port, for the length of a run.
class SmtpSink
{
public:
    ~SmtpSink() { stop(); }

    static QString program()
    {
        // Postfix puts it in sbin, which a user's PATH may lack.
        const QString inPath = QStandardPaths::findExecutable(QStringLiteral("smtp-sink"));
        if (!inPath.isEmpty())
            return inPath;
        return QStandardPaths::findExecutable(
            QStringLiteral("smtp-sink"), { QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin") });
    }

    bool start()
    {
        const QString path = program();
        if (path.isEmpty()) {
            m_error = QStringLiteral("smtp-sink is not installed (apt-get install postfix)");
            return false;
        }
        // A port the kernel just gave out and took back: free unless another
        // program takes it in the moment between.
        {
            QTcpServer probe;
            if (!probe.listen(QHostAddress::LocalHost, 0)) {
                m_error = QStringLiteral("no free port: ") + probe.errorString();
                return false;
            }
            m_port = probe.serverPort();
        }
        QStringList args;
        // As root it must drop to a user of its own choosing.
        if (::geteuid() == 0)
            args << "-u"
                 << "nobody";
        args << QStringLiteral("127.0.0.1:%1").arg(m_port) << "64";
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(path, args);
        if (!m_process.waitForStarted(10000)) {
            m_error = QStringLiteral("cannot start smtp-sink: ") + m_process.errorString();
            return false;
        }
        // Ready when it greets.
        for (int attempt = 0; attempt < 100 && m_process.state() == QProcess::Running; ++attempt) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, m_port);
            if (socket.waitForConnected(1000) && socket.waitForReadyRead(2000) && socket.readAll().startsWith("220")) {
                socket.abort();
                return true;
            }
            socket.abort();
            QThread::msleep(50);
        }
        m_error = QStringLiteral("smtp-sink did not greet: ") + QString::fromLocal8Bit(m_process.readAll());
        stop();
        return false;
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
    }

    quint16 port() const { return m_port; }
    QString errorText() const { return m_error; }

private:
    QProcess m_process;
    quint16 m_port = 0;
    QString m_error;
};

// A plain blocking SMTP client on one socket: reads whole answers (the last
// line has a blank after its code) and returns the code of the last line, 0
// when the connection ends or stays silent.
class RawSmtp
{
public:
    ~RawSmtp()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    bool connectTo(quint16 port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (m_fd < 0)
            return false;
        const int on = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        timeval timeout { 30, 0 };
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }

    bool send(const QByteArray &data)
    {
        qint64 sent = 0;
        while (sent < data.size()) {
            const ssize_t n = ::send(m_fd, data.constData() + sent, size_t(data.size() - sent), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            sent += n;
        }
        return true;
    }

    int answer(QByteArray *text = nullptr)
    {
        for (;;) {
            const int end = m_buffer.indexOf("\r\n", m_pos);
            if (end >= 0) {
                const QByteArray line = m_buffer.mid(m_pos, end - m_pos);
                m_pos = end + 2;
                if (text)
                    *text += line + '\n';
                if (line.size() <= 3 || line.at(3) == ' ') {
                    m_buffer.remove(0, m_pos);
                    m_pos = 0;
                    return line.left(3).toInt();
                }
                continue;
            }
            char data[4096];
            const ssize_t n = ::recv(m_fd, data, sizeof data, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return 0;
            m_buffer.append(data, int(n));
        }
    }

private:
    int m_fd = -1;
    QByteArray m_buffer;
    int m_pos = 0;
};

// The round-trip floor: what our client says for the same mails, replayed
// without the client around it. The message data is encoded beforehand, so
// only the socket and the server's answers are timed.
Result runFloor(const QList<QByteArray> &data, quint16 port)
{
    Result result;
    const QByteArray envelope = "MAIL FROM:<alice@example.org>\r\n";
    const QByteArray recipient = "RCPT TO:<bob@example.org>\r\n";
    QElapsedTimer timer;
    const double cpuBefore = cpuSeconds(RUSAGE_SELF);
    timer.start();
    RawSmtp smtp;
    QByteArray ehlo;
    if (!smtp.connectTo(port) || smtp.answer() != 220 || !smtp.send("EHLO [127.0.0.1]\r\n")
        || smtp.answer(&ehlo) != 250) {
        result.note = QStringLiteral("no session");
        return result;
    }
    // Like ours: RSET before every mail (the first one too); RSET, sender and
    // recipient in one write when the server pipelines.
    const bool pipelining = ehlo.contains("PIPELINING");
    for (const QByteArray &mail : data) {
        bool ok;
        if (pipelining) {
            ok = smtp.send("RSET\r\n" + envelope + recipient) && smtp.answer() == 250 && smtp.answer() == 250
                && smtp.answer() == 250;
        } else {
            ok = smtp.send("RSET\r\n") && smtp.answer() == 250 && smtp.send(envelope) && smtp.answer() == 250
                && smtp.send(recipient) && smtp.answer() == 250;
        }
        ok = ok && smtp.send("DATA\r\n") && smtp.answer() == 354 && smtp.send(mail) && smtp.answer() == 250;
        if (!ok) {
            result.note = QStringLiteral("failed at message %1").arg(result.sent);
            break;
        }
        ++result.sent;
    }
    result.seconds = timer.nsecsElapsed() / 1e9;
    result.cpu = cpuSeconds(RUSAGE_SELF) - cpuBefore;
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
    const QString cpu = r.cpu < 0 ? QString() : QStringLiteral("  cpu %1 s").arg(r.cpu, 0, 'f', 2);
    std::printf("%-24s %7.2f s  %7.1f msg/s  %6.1f MB/s  (%d sent)%s%s%s\n", name, r.seconds, r.sent / r.seconds,
        bytes / 1e6 / r.seconds, r.sent, qPrintable(cpu), r.note.isEmpty() ? "" : "  ", qPrintable(r.note));
}

struct Contest
{
    Result ours;
    Result smtplib;
    Result floor;
};

// One session of each in turn, three times; the best of each counts, so that
// a slow moment of the machine or the server hits neither alone. The floor
// runs when data is given.
Contest runRounds(const QString &base, const QList<QByteArray> &messages, const QStringList &plainFiles,
    const QList<QByteArray> &floorData, quint16 port, bool tls, const QString &caFile, qint64 bytes, bool oursOnly)
{
    Contest best3;
    for (int round = 0; round < Rounds; ++round) {
        // Our client deletes a content file once it is sent: write a fresh set.
        QStringList ourFiles;
        const QString ourDir = base + QString::number(round);
        QDir().mkpath(ourDir);
        for (int i = 0; i < messages.size(); ++i) {
            CryptFileDevice file(ourDir + QStringLiteral("/%1").arg(i), PasswordHolder::instance()->password(),
                PasswordHolder::instance()->salt());
            file.open(QIODevice::WriteOnly);
            file.write(messages.at(i));
            file.close();
            ourFiles << file.fileName();
        }
        const Result oursNow = runOurs(ourFiles, port, tls);
        print("  ours (one session)", oursNow, bytes);
        best3.ours = best(best3.ours, oursNow);
        if (oursOnly)
            continue;
        const Result smtplibNow = runSmtplib(plainFiles, port, tls, caFile);
        print("  smtplib (one session)", smtplibNow, bytes);
        best3.smtplib = best(best3.smtplib, smtplibNow);
        if (!floorData.isEmpty()) {
            const Result floorNow = runFloor(floorData, port);
            print("  floor (raw socket)", floorNow, bytes);
            best3.floor = best(best3.floor, floorNow);
        }
    }
    return best3;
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

    // What goes on the wire for each message, for the floor.
    QList<QByteArray> floorData;
    for (const QByteArray &message : qAsConst(messages)) {
        SmtpDataEncoder encoder;
        QByteArray data;
        encoder.encode(message, &data);
        encoder.finish(&data);
        floorData << data;
    }

    double ratios[2] = { 0, 0 };
    double sessionRatios[2] = { 0, 0 };
    const bool oursOnly = app.arguments().contains(QStringLiteral("--ours-only"));
    const QString caFile = dir.path() + "/tls/ca.pem";
    // --sink-only: the smtp-sink part alone (for profiling our client).
    const QList<bool> aiosmtpdModes
        = app.arguments().contains(QStringLiteral("--sink-only")) ? QList<bool>() : QList<bool> { false, true };
    for (const bool tls : aiosmtpdModes) {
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
        std::printf("aiosmtpd, %s\n", tls ? "STARTTLS + AUTH LOGIN" : "plain");
        // The floor speaks no TLS.
        const Contest contest = runRounds(dir.path() + (tls ? "/ours-tls" : "/ours"), messages, plainFiles,
            tls ? QList<QByteArray>() : floorData, server.port(), tls, caFile, bytes, oursOnly);
        const Result msmtp = oursOnly ? Result { 0, 0, QStringLiteral("--ours-only") }
                                      : runMsmtp(plainFiles, server.port(), tls, caFile);
        print("  msmtp (one per message)", msmtp, bytes);
        print("  best of ours", contest.ours, bytes);
        print("  best of smtplib", contest.smtplib, bytes);
        if (!tls)
            print("  best of floor", contest.floor, bytes);
        if (contest.ours.sent == Messages && msmtp.sent == Messages)
            ratios[tls ? 1 : 0] = msmtp.seconds / contest.ours.seconds;
        if (contest.ours.sent == Messages && contest.smtplib.sent == Messages)
            sessionRatios[tls ? 1 : 0] = contest.smtplib.seconds / contest.ours.seconds;
        server.stop();
        std::printf("\n");
    }

    // A server in C that answers at once: the clients' own costs show.
    double sinkRatio = 0;
    double sinkFloorShare = 0;
    SmtpSink sink;
    if (!sink.start()) {
        std::printf("smtp-sink, plain: skipped: %s\n\n", qPrintable(sink.errorText()));
    } else {
        std::printf("smtp-sink (Postfix), plain\n");
        const Contest contest = runRounds(
            dir.path() + "/ours-sink", messages, plainFiles, floorData, sink.port(), false, caFile, bytes, oursOnly);
        print("  best of ours", contest.ours, bytes);
        print("  best of smtplib", contest.smtplib, bytes);
        print("  best of floor", contest.floor, bytes);
        if (contest.ours.sent == Messages && contest.smtplib.sent == Messages)
            sinkRatio = contest.smtplib.seconds / contest.ours.seconds;
        if (contest.ours.sent == Messages && contest.floor.sent == Messages)
            sinkFloorShare = contest.floor.seconds / contest.ours.seconds;
        std::printf("  (smtp-sink has no STARTTLS, and answers AUTH with 250 where LOGIN needs 334:\n"
                    "   the STARTTLS + AUTH LOGIN mode runs against aiosmtpd only)\n\n");
        sink.stop();
    }

    BenchMachine::printLoad("after");
    std::printf("ratio smtplib time / ours, aiosmtpd, plain:          %.2f (goal >= 1.0)\n", sessionRatios[0]);
    std::printf("ratio smtplib time / ours, aiosmtpd, STARTTLS + AUTH: %.2f (goal >= 1.0)\n", sessionRatios[1]);
    std::printf("ratio msmtp time / ours, aiosmtpd, plain:            %.2f\n", ratios[0]);
    std::printf("ratio msmtp time / ours, aiosmtpd, STARTTLS + AUTH:  %.2f\n", ratios[1]);
    std::printf("ratio floor time / ours, smtp-sink, plain:           %.2f (1.0 is the floor)\n", sinkFloorShare);
    std::printf("ratio smtplib time / ours, smtp-sink, plain:         %.2f (goal >= 2.0)\n", sinkRatio);
    return 0;
}
