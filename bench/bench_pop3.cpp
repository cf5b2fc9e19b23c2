// Downloads one mailbox of generated ~17 KB messages from a local dovecot with
// Pop3ProtocolManager, and the same mailbox with mpop and fetchmail (keeping
// the messages on the server), in the same run.
//
// Usage: bench_pop3 [message count, default 10000]
// A baseline whose program is not installed is skipped and said so.

#include "DovecotServer.h"
#include "Pop3ProtocolManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <cstdio>
#include <sys/resource.h>

namespace {

double cpuSeconds(int who)
{
    rusage usage {};
    getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Result
{
    bool ok = false;
    double seconds = 0;
    double cpu = 0; // client CPU time
    int messages = 0;
    QString note;
};

Result runOurs(
    DovecotServer &server, int mode, const QStringList &toDelete, const QByteArray &filePassword, int profileId)
{
    Result result;
    Pop3ProtocolManager session(profileId);
    session.setHost(QStringLiteral("127.0.0.1"));
    session.setPort(server.pop3Port());
    session.setUsername(server.user());
    session.setPassword(server.password());
    session.setMode(mode);
    session.setUidsToDelete(toDelete);
    session.setFileKey(filePassword, filePassword.isEmpty() ? QByteArray() : QByteArrayLiteral("benchslt"));
    QEventLoop loop;
    QObject::connect(&session, &ProtocolManager::disconnected, &loop, &QEventLoop::quit);
    QObject::connect(&session, &ProtocolManager::error, &loop, [&](ProtocolManager::ProtocolError e) {
        result.note = ProtocolManager::errorString(e);
        loop.quit();
    });
    QObject::connect(&session, &Pop3ProtocolManager::messageReceived, &loop, [&] { ++result.messages; });
    QElapsedTimer clock;
    const double cpuBefore = cpuSeconds(RUSAGE_SELF);
    clock.start();
    session.start();
    loop.exec();
    result.seconds = clock.nsecsElapsed() / 1e9;
    result.cpu = cpuSeconds(RUSAGE_SELF) - cpuBefore;
    result.ok = result.note.isEmpty();
    return result;
}

bool writePrivateFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return file.write(data) == data.size();
}

Result runProcess(const QString &program, const QStringList &args, const QString &home)
{
    Result result;
    if (QStandardPaths::findExecutable(program).isEmpty()) {
        result.note = program + QStringLiteral(" is not installed: baseline skipped");
        return result;
    }
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer clock;
    const double cpuBefore = cpuSeconds(RUSAGE_CHILDREN);
    clock.start();
    process.start(program, args);
    const bool finished = process.waitForFinished(30 * 60 * 1000);
    result.seconds = clock.nsecsElapsed() / 1e9;
    result.cpu = cpuSeconds(RUSAGE_CHILDREN) - cpuBefore;
    result.ok = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!result.ok)
        result.note = QString::fromLocal8Bit(process.readAll().right(600));
    return result;
}

int countFiles(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files).size();
}

void print(const char *name, const Result &r, qint64 bytes)
{
    if (!r.ok) {
        std::printf("%-28s  not measured: %s\n", name, qPrintable(r.note));
        return;
    }
    std::printf("%-26s %7.2f s  %6.1f MB/s  %6.0f msg/s  client CPU %6.2f s  (%d messages)\n", name, r.seconds,
        bytes / 1e6 / r.seconds, r.messages / r.seconds, r.cpu, r.messages);
}

} // namespace

int main(int argc, char **argv)
{
    const QString base = QDir(QFileInfo(QString::fromLocal8Bit(argv[0])).absolutePath()).filePath("bench-pop3");
    if (QDir(base).exists()) {
        // Inodes freed just now make ext4 slow to create files for a while.
        std::printf("note: removed the files of an interrupted run; file creation may be slower\n");
        QDir(base).removeRecursively();
    }
    QDir().mkpath(base + "/data");
    qputenv("XDG_DATA_HOME", QFile::encodeName(base + "/data"));
    qputenv("HOME", QFile::encodeName(base));
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 10000;

    QString why;
    if (!DovecotServer::isAvailable(&why)) {
        std::printf("dovecot not usable: %s\n", qPrintable(why));
        return 1;
    }
    DovecotServer server(base + "/dovecot");
    server.addGeneratedMessages(count, 17 * 1024);
    qint64 bytes = 0;
    for (const QByteArray &m : server.messages())
        bytes += DovecotServer::asDelivered(m).size();
    QString error;
    if (!server.start(&error)) {
        std::printf("dovecot did not start: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("mailbox: %d messages, %.1f MB as POP3 delivers them\n", count, bytes / 1e6);

    // Warm-up: dovecot builds its index and uid list on the first access.
    runOurs(server, 3, { QStringLiteral("warm-up") }, QByteArray(), 90);

    Result oursPlain = runOurs(server, 1, {}, QByteArray(), 91);
    Result oursEncrypted = runOurs(server, 1, {}, QByteArrayLiteral("application password"), 92);

    // mpop: keep the messages, deliver into a maildir.
    const QString mpopDir = base + "/mpop";
    for (const char *sub : { "cur", "new", "tmp" })
        QDir().mkpath(mpopDir + "/maildir/" + sub);
    writePrivateFile(mpopDir + "/mpoprc",
        QStringLiteral("account default\nhost 127.0.0.1\nport %1\nuser %2\npassword %3\nauth user\ntls off\nkeep on\n"
                       "only_new off\ndelivery maildir %4/maildir\nuidls_file %4/uidls\n")
            .arg(server.pop3Port())
            .arg(server.user(), server.password(), mpopDir)
            .toUtf8());
    Result mpop = runProcess(QStringLiteral("mpop"), { "-C", mpopDir + "/mpoprc", "-q" }, mpopDir);
    mpop.messages = countFiles(mpopDir + "/maildir/new");

    // fetchmail: keep the messages, write them to one BSMTP file (no process per message).
    const QString fetchDir = base + "/fetchmail";
    QDir().mkpath(fetchDir);
    writePrivateFile(fetchDir + "/fetchmailrc",
        QStringLiteral("set no syslog\npoll 127.0.0.1 service %1 protocol pop3 auth password\n"
                       "  user \"%2\" password \"%3\" keep fetchall sslproto ''\n")
            .arg(server.pop3Port())
            .arg(server.user(), server.password())
            .toUtf8());
    Result fetchmail = runProcess(QStringLiteral("fetchmail"),
        { "-f", fetchDir + "/fetchmailrc", "--bsmtp", fetchDir + "/out.bsmtp", "--nodetach", "-s" }, fetchDir);
    if (fetchmail.ok) {
        QFile out(fetchDir + "/out.bsmtp");
        out.open(QIODevice::ReadOnly);
        while (!out.atEnd()) {
            if (out.readLine().startsWith("MAIL FROM:"))
                ++fetchmail.messages;
        }
    }

    server.stop();
    QDir(base).removeRecursively();
    std::printf("\n");
    print("ours (plain files)", oursPlain, bytes);
    print("ours (encrypted files)", oursEncrypted, bytes);
    print("mpop (maildir)", mpop, bytes);
    print("fetchmail (bsmtp file)", fetchmail, bytes);
    std::printf("\n");
    if (oursPlain.ok && mpop.ok)
        std::printf("ratio mpop time / ours plain:            %.2f\n", mpop.seconds / oursPlain.seconds);
    if (oursEncrypted.ok && mpop.ok)
        std::printf("ratio mpop time / ours encrypted:        %.2f\n", mpop.seconds / oursEncrypted.seconds);
    if (oursPlain.ok && fetchmail.ok)
        std::printf("ratio fetchmail time / ours plain:       %.2f\n", fetchmail.seconds / oursPlain.seconds);
    if (oursEncrypted.ok && fetchmail.ok)
        std::printf("ratio fetchmail time / ours encrypted:   %.2f\n", fetchmail.seconds / oursEncrypted.seconds);
    return 0;
}
