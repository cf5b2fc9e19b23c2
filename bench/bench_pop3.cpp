// Downloads one mailbox of generated ~17 KB messages from a local dovecot with
// Pop3ProtocolManager, and the same mailbox with mpop and fetchmail (keeping
// the messages on the server), in the same run. Ours writes encrypted files
// and syncs them to disk as the receiving worker does before it records
// them: each batch of messages it stores in one transaction (each file
// fdatasync'd) on one of two pool threads, beside the download; the run ends
// when the last sync has. mpop fsyncs every message it delivers. Ours and mpop run in turn, five times; fetchmail once.
//
// Usage: bench_pop3 [message count, default 10000] [rounds, default 5]
// A baseline whose program is not installed is skipped and said so.

#include "BenchMachine.h"
#include "FileUtils.h"

#include "DovecotServer.h"
#include "MailReceiverWorker.h"
#include "Pop3ProtocolManager.h"
#include "Utils.h"

#include <QCoreApplication>
#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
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

// As many messages as the receiving worker stores in one transaction at most.
const int SyncBatch = MailReceiverWorker::kStoreBatchSize;

Result runOurs(DovecotServer &server, int mode, const QStringList &toDelete, const QByteArray &filePassword,
    int profileId, bool sync = false)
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
    QStringList unsynced;
    QThreadPool syncPool; // as the worker's: two threads
    syncPool.setMaxThreadCount(2);
    QList<QFuture<FileUtils::SyncResult>> syncs;
    const auto startSync = [&] {
        syncs << QtConcurrent::run(&syncPool, [files = unsynced] { return FileUtils::syncToDisk(files); });
        unsynced.clear();
    };
    QObject::connect(&session, &Pop3ProtocolManager::messageReceived, &loop, [&](const QString &, const QString &path) {
        ++result.messages;
        if (!sync)
            return;
        unsynced << path;
        if (unsynced.size() == SyncBatch)
            startSync();
    });
    QElapsedTimer clock;
    const double cpuBefore = cpuSeconds(RUSAGE_SELF);
    clock.start();
    session.start();
    loop.exec();
    if (!unsynced.isEmpty())
        startSync();
    for (const QFuture<FileUtils::SyncResult> &synced : qAsConst(syncs)) {
        if (!synced.result().allSynced())
            result.note = QStringLiteral("sync failed");
    }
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
    const int rounds = argc > 2 ? QByteArray(argv[2]).toInt() : 5;
    BenchMachine::print();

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
    const QByteArray password = QByteArrayLiteral("application password");

    // Without syncing, once each: what the syncs cost.
    Result oursPlain = runOurs(server, 1, {}, QByteArray(), 91);
    Result oursUnsynced = runOurs(server, 1, {}, password, 92);
    QDir(Utils::profileDataDir(91)).removeRecursively();
    QDir(Utils::profileDataDir(92)).removeRecursively();

    // mpop: keep the messages, deliver into a maildir.
    const QString mpopDir = base + "/mpop";
    auto runMpop = [&]() {
        QDir(mpopDir).removeRecursively();
        for (const char *sub : { "cur", "new", "tmp" })
            QDir().mkpath(mpopDir + "/maildir/" + sub);
        writePrivateFile(mpopDir + "/mpoprc",
            QStringLiteral("account default\nhost 127.0.0.1\nport %1\nuser %2\npassword %3\nauth user\ntls off\n"
                           "keep on\nonly_new off\ndelivery maildir %4/maildir\nuidls_file %4/uidls\n")
                .arg(server.pop3Port())
                .arg(server.user(), server.password(), mpopDir)
                .toUtf8());
        Result mpop = runProcess(QStringLiteral("mpop"), { "-C", mpopDir + "/mpoprc", "-q" }, mpopDir);
        mpop.messages = countFiles(mpopDir + "/maildir/new");
        return mpop;
    };

    std::printf("\n%-6s %-12s %10s %10s %8s\n", "round", "first", "ours s", "mpop s", "mpop/ours");
    QList<Result> ours;
    QList<Result> mpops;
    int oursFaster = 0;
    for (int round = 0; round < rounds; ++round) {
        // Taking turns at going first: neither always finds the other's dirty pages.
        const bool oursFirst = round % 2 == 0;
        Result mine;
        Result theirs;
        if (!oursFirst)
            theirs = runMpop();
        mine = runOurs(server, 1, {}, password, 100 + round, true);
        if (oursFirst)
            theirs = runMpop();
        QDir(Utils::profileDataDir(100 + round)).removeRecursively();
        ours << mine;
        mpops << theirs;
        if (mine.ok && theirs.ok) {
            oursFaster += mine.seconds < theirs.seconds ? 1 : 0;
            std::printf("%-6d %-12s %10.2f %10.2f %8.2f\n", round + 1, oursFirst ? "ours" : "mpop", mine.seconds,
                theirs.seconds, theirs.seconds / mine.seconds);
        } else {
            std::printf("%-6d not measured: %s\n", round + 1, qPrintable(mine.ok ? theirs.note : mine.note));
        }
    }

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
    auto median = [](QList<Result> results) {
        std::sort(
            results.begin(), results.end(), [](const Result &a, const Result &b) { return a.seconds < b.seconds; });
        return results.isEmpty() ? Result() : results.at(results.size() / 2);
    };
    print("ours (plain, no sync)", oursPlain, bytes);
    print("ours (encrypted, no sync)", oursUnsynced, bytes);
    print("ours (encrypted, synced)", median(ours), bytes);
    print("mpop (maildir, fsync)", median(mpops), bytes);
    print("fetchmail (bsmtp file)", fetchmail, bytes);
    std::printf("(synced and mpop rows: the median round)\n\n");
    std::printf("ours synced faster than mpop in %d of %d rounds\n", oursFaster, rounds);
    if (fetchmail.ok && !ours.isEmpty() && median(ours).ok)
        std::printf("ratio fetchmail time / ours synced:      %.2f\n", fetchmail.seconds / median(ours).seconds);
    BenchMachine::printLoad("after");
    return 0;
}
