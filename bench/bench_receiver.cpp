// Downloads a mailbox of generated ~17 KB messages (a third with a base64
// attachment) from a local dovecot through MailReceiverWorker into an
// encrypted store, and measures the stages it is made of alone in the same
// run: the POP3 download of the same mailbox (as bench_pop3) and
// MimeManager + MimeParser over the downloaded files (as bench_mimeparse),
// each the best of three runs. The ratio of the worker's time to the sum of
// the stages is printed last.
//
// Usage: bench_receiver [message count, default 10000]

#include "BenchMachine.h"
#include "DbManager.h"
#include "DovecotServer.h"
#include "DownloadRecords.h"
#include "EventBus.h"
#include "MailReceiverWorker.h"
#include "MimeDecryptor.h"
#include "MimeManager.h"
#include "MimeParser.h"
#include "PasswordHolder.h"
#include "Pop3ProtocolManager.h"
#include "Progress.h"
#include "ProgressEvent.h"
#include "SubscriptionManager.h"
#include "Utils.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSqlQuery>
#include <QThread>

#include <cstdio>
#include <functional>
#include <sys/resource.h>

namespace {

// A file system without a journal (ext4 here) passes over every inode freed
// in the last minute (longer while its table block is dirty) on each file it
// creates: a stage that ran just after thousands of removals would pay for
// them. The parse stage removes each file it parsed (and its copy), so the
// worker starts only once those inodes are a minute old, as the download
// stage starts on a file system without fresh removals.
const int kFreedInodesAgeSeconds = 65;

void waitForFreedInodesToAge(const QString &stamp)
{
    const QDateTime removed = QFileInfo(stamp).lastModified();
    if (!QFileInfo::exists(stamp))
        return;
    const qint64 wait = kFreedInodesAgeSeconds - removed.secsTo(QDateTime::currentDateTime());
    if (wait > 0) {
        std::printf("waiting %lld s for the removed files' inodes to age\n", wait);
        std::fflush(stdout);
        QThread::sleep(wait);
    }
}

void markRemoval(const QString &stamp)
{
    QFile file(stamp);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write("removed\n");
}

const QByteArray kApplicationPassword = "bench application password";

double cpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// About 17 KB of text; every third message carries a base64 attachment of
// about 6 KB instead of part of the text.
QByteArray makeMessage(int n)
{
    const QByteArray id = QByteArray::number(n);
    QByteArray m = "From: Sender " + id + " <sender" + QByteArray::number(n % 50)
        + "@example.org>\n"
          "To: pop3user@example.org, Other <other@example.org>\nCc: cc@example.org\n"
          "Subject: Bench message "
        + id
        + "\nDate: Tue, 01 Dec 2026 10:00:00 +0000\n"
          "Message-ID: <bench-"
        + id + "@example.org>\nMIME-Version: 1.0\n";
    const bool attachment = n % 3 == 0;
    const int textSize = attachment ? 9 * 1024 : 17 * 1024;
    QByteArray text;
    for (int line = 0; text.size() < textSize; ++line) {
        QByteArray l = "Line " + QByteArray::number(line) + " of message " + id + ": ";
        text += l.leftJustified(76, char('a' + line % 26)) + "\n";
    }
    if (!attachment)
        return m + "Content-Type: text/plain; charset=us-ascii\n\n" + text;
    m += "Content-Type: multipart/mixed; boundary=\"bnd" + id + "\"\n\n--bnd" + id
        + "\nContent-Type: text/plain; charset=us-ascii\n\n" + text + "--bnd" + id
        + "\nContent-Type: application/octet-stream; name=\"data" + id
        + ".bin\"\nContent-Transfer-Encoding: base64\nContent-Disposition: attachment; filename=\"data" + id
        + ".bin\"\n\n";
    QByteArray data(6 * 1024, '\0');
    for (int i = 0; i < data.size(); ++i)
        data[i] = char((i * 131 + n * 7) & 0xff);
    const QByteArray b64 = data.toBase64();
    for (int i = 0; i < b64.size(); i += 76)
        m += b64.mid(i, 76) + "\n";
    return m + "--bnd" + id + "--\n";
}

struct Download
{
    double seconds = 0;
    QList<QPair<QString, QString>> files; // uid, path
    QString error;
};

Download download(DovecotServer &server, int mode, int profileId)
{
    Download result;
    Pop3ProtocolManager session(profileId);
    session.setHost(QStringLiteral("127.0.0.1"));
    session.setPort(server.pop3Port());
    session.setUsername(server.user());
    session.setPassword(server.password());
    session.setMode(mode);
    session.setUidsToDelete({ QStringLiteral("warm-up") });
    QEventLoop loop;
    QObject::connect(&session, &ProtocolManager::disconnected, &loop, &QEventLoop::quit);
    QObject::connect(&session, &ProtocolManager::error, &loop, [&](ProtocolManager::ProtocolError e) {
        result.error = ProtocolManager::errorString(e);
        loop.quit();
    });
    QObject::connect(
        &session, &Pop3ProtocolManager::messageReceived, &loop, [&](const QString &uid, const QString &path) {
            result.files.append({ uid, path });
        });
    QElapsedTimer clock;
    clock.start();
    session.start();
    loop.exec();
    result.seconds = clock.nsecsElapsed() / 1e9;
    return result;
}

double parseFiles(const QList<QPair<QString, QString>> &files, const QString &account, int *parsed)
{
    QElapsedTimer clock;
    clock.start();
    for (const auto &[uid, path] : files) {
        MimeDecryptor decryptor;
        MimeManager manager;
        manager.setKeepsText(true);
        bool decrypted = true;
        const QString copy = manager.decryptFile(uid, path, &decryptor, &decrypted);
        MimeParser parser;
        parser.setAccountAddress(account);
        if (decrypted) {
            parser.setDecryptedFilePath(copy);
            parser.setDecryptedText(manager.decryptedText());
        }
        parser.setFilePath(path);
        parser.setEncrypted(!decrypted);
        parser.setUuid(uid);
        parser.parse();
        if (!parser.message().subject().isEmpty())
            ++*parsed;
    }
    return clock.nsecsElapsed() / 1e9;
}

class RunWatch : public QObject
{
    Q_OBJECT
public:
    int profileId = 0;
    int stored = 0;
    bool ended = false;
public slots:
    void onProgress(EventPtr event)
    {
        auto *progressEvent = qobject_cast<ProgressEvent *>(event.data());
        if (!progressEvent)
            return;
        Progress *progress = progressEvent->progress();
        progress->moveToThread(thread());
        if (progress->profileId() == profileId && progress->state() == Progress::Finished) {
            if (progress->value() > 0)
                ++stored;
            else
                ended = true;
        }
        delete progress;
    }
};

} // namespace

int main(int argc, char **argv)
{
    const QString base = QDir(QFileInfo(QString::fromLocal8Bit(argv[0])).absolutePath()).filePath("bench-receiver");
    // A previous run's files are removed at its end: their inodes age first.
    const QString removalStamp = base + ".removed";
    if (QDir(base).exists()) {
        QDir(base).removeRecursively();
        markRemoval(removalStamp);
    }
    waitForFreedInodesToAge(removalStamp);
    QDir().mkpath(base + "/data");
    qputenv("XDG_DATA_HOME", QFile::encodeName(base + "/data"));
    qputenv("HOME", QFile::encodeName(base));
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 10000;
    PasswordHolder::instance()->setPassword(kApplicationPassword);

    QString why;
    if (!DovecotServer::isAvailable(&why)) {
        std::printf("dovecot not usable: %s\n", qPrintable(why));
        return 1;
    }
    DovecotServer server(base + "/dovecot");
    qint64 bytes = 0;
    for (int n = 0; n < count; ++n) {
        server.addMessage(makeMessage(n));
        bytes += server.messages().last().size();
    }
    if (!server.start(&why)) {
        std::printf("dovecot did not start: %s\n", qPrintable(why));
        return 1;
    }
    BenchMachine::print();
    std::printf("mailbox: %d messages, %.1f KB on average, a third with an attachment; encrypted store and files\n",
        count, bytes / 1024.0 / count);

    // Warm-up: dovecot builds its index and uid list on the first access.
    download(server, 3, 90);

    // The stages alone, each the best of three runs: the three downloads
    // first (they remove nothing), then the parse of each download's files.
    const int stageRuns = 3;
    QList<Download> downloads;
    double downloadSeconds = 0;
    double downloadCpu = 0;
    for (int run = 0; run < stageRuns; ++run) {
        const double cpu = cpuSeconds();
        downloads << download(server, 1, 91 + run);
        const double used = cpuSeconds() - cpu;
        const Download &fetched = downloads.last();
        if (!fetched.error.isEmpty() || fetched.files.size() != count) {
            std::printf("download failed: %s (%d files)\n", qPrintable(fetched.error), int(fetched.files.size()));
            return 1;
        }
        if (run == 0 || fetched.seconds < downloadSeconds) {
            downloadSeconds = fetched.seconds;
            downloadCpu = used;
        }
    }
    int parsed = 0;
    double parseSeconds = 0;
    double parseCpu = 0;
    for (int run = 0; run < stageRuns; ++run) {
        int parsedNow = 0;
        const double cpu = cpuSeconds();
        const double seconds = parseFiles(downloads.at(run).files, QStringLiteral("pop3user@example.org"), &parsedNow);
        const double used = cpuSeconds() - cpu;
        if (run == 0 || seconds < parseSeconds) {
            parseSeconds = seconds;
            parseCpu = used;
            parsed = parsedNow;
        }
    }
    downloads.clear();
    // The parts the stage stored stay, with their folders, as in a store in
    // use: removing them would leave thousands of freshly freed inodes for the
    // worker's file creations to skip over on a file system without a journal
    // (ext4 scans past every inode freed in the last minutes).

    // The stage removed every file it parsed and its copy.
    markRemoval(removalStamp);
    waitForFreedInodesToAge(removalStamp);

    // The worker: download, decrypt, parse and store.
    int profileId = 0;
    {
        DbManager db;
        db.init();
        Profile profile;
        profile.setProfileName(QStringLiteral("bench"));
        profile.setEmail(QStringLiteral("pop3user@example.org"));
        profile.setIsActiveProfile(true);
        db.addProfile(&profile);
        ConnectionSettings in(0, profile.id(), 1, ConnectionSettings::Incoming, QStringLiteral("127.0.0.1"),
            server.pop3Port(), server.user(), server.password(), 0);
        ConnectionSettings out(0, profile.id(), 0, ConnectionSettings::Outgoing, QStringLiteral("127.0.0.1"), 25,
            QString(""), QString(""), 0);
        db.addConnectionSettings(&in);
        db.addConnectionSettings(&out);
        profileId = profile.id();
    }
    RunWatch watch;
    watch.profileId = profileId;
    EventBus::instance()->subscribe(&ProgressEvent::staticMetaObject, &watch, SLOT(onProgress(EventPtr)));
    double workerSeconds = 0;
    double workerCpu = 0;
    {
        // As in the client, the worker lives on a thread of its own; its
        // progress reports reach this thread through the event bus.
        QThread thread;
        thread.start();
        QObject context;
        context.moveToThread(&thread);
        const auto onWorkerThread = [&context](const std::function<void()> &f) {
            QMetaObject::invokeMethod(&context, f, Qt::BlockingQueuedConnection);
        };
        MailReceiverWorker *worker = nullptr;
        onWorkerThread([&worker] {
            worker = new MailReceiverWorker;
            if (qEnvironmentVariableIsSet("BENCH_NOSYNC"))
                worker->setFileSync([](const QStringList &) { return FileUtils::SyncResult(); });
        });
        QElapsedTimer clock;
        const double cpu = cpuSeconds();
        clock.start();
        onWorkerThread([&worker, profileId] { worker->updateMailbox(profileId); });
        while (!watch.ended)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        workerSeconds = clock.nsecsElapsed() / 1e9;
        workerCpu = cpuSeconds() - cpu;
        onWorkerThread([&worker] { delete worker; });
        thread.quit();
        thread.wait();
    }
    int rows = 0;
    {
        DbManager db;
        rows = DownloadRecords(&db).knownUids(profileId).size();
    }
    server.stop();

    const double stages = downloadSeconds + parseSeconds;
    std::printf("\n%-44s %8.2f s  %7.0f msg/s  CPU %6.2f s\n", "POP3 download alone, best of 3", downloadSeconds,
        count / downloadSeconds, downloadCpu);
    std::printf("%-44s %8.2f s  %7.0f msg/s  CPU %6.2f s  (%d parsed)\n", "MimeManager + MimeParser alone, best of 3",
        parseSeconds, count / parseSeconds, parseCpu, parsed);
    std::printf("%-44s %8.2f s  %7.0f msg/s  CPU %6.2f s  (%d stored, %d recorded)\n",
        "MailReceiverWorker (stages + store)", workerSeconds, count / workerSeconds, workerCpu, watch.stored, rows);
    BenchMachine::printLoad("after");
    std::printf("ratio worker / sum of the stages: %.2f (goal <= 1.5)\n", workerSeconds / stages);
    QDir(base).removeRecursively();
    markRemoval(removalStamp);
    return watch.stored == count && rows == count ? 0 : 1;
}

#include "bench_receiver.moc"
