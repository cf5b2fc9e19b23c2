// Export of a generated account (10,000 messages of about 17 KB with one
// attachment each in encrypted store files, three folders, 1,000 contacts)
// through ExporterWorker, next to `zip -r` of the very files the worker
// packed (its temporary tree, kept for the run). Also times the filling of
// the export wizard's messages page against the full-row read it replaces,
// and the import of the archive (extraction and ImporterWorker) into a fresh
// account against `unzip` plus the MIME parse of the same files alone, on
// as many threads as the worker parses on; wall and processor time of both.
//
// usage: bench_transfer [messages]

#include "../tests/transfer/ExportFixture.h"
#include "BenchMachine.h"
#include "DbManager.h"
#include "ExportPageSelectMessages.h"
#include "ExporterWorker.h"
#include "ImportPageUnzipProgress.h"
#include "ImporterWorker.h"
#include "Manager.h"
#include "MimeParser.h"

#include <QApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <sys/resource.h>

using namespace ExportTest;

namespace {

// Fills the bytes from a xorshift generator that depends on the seed alone, so a message gets the
// same attachment in each run. Such bytes hardly compress, which keeps the archives near the size
// of the data. The + 1 starts seed 0 at x = 1; from x = 0 the shifts would give nothing but zeros.
QByteArray noise(int size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = seed * 2654435761u + 1;
    for (int i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = char(x);
    }
    return bytes;
}

QString words(int size, int seed)
{
    static const char *const list[] = { "report", "meeting", "budget", "quarter", "numbers", "please", "review",
        "attached", "thanks", "regards", "tomorrow", "project", "plan", "update" };
    QString text;
    // The loop below ends only after a whole word, so the text can run past size: words(20, 0)
    // adds 7, 8 and 9 characters, 24 in all. The spare 16 covers that last word and its separator.
    text.reserve(size + 16);
    int i = seed;
    while (text.size() < size) {
        text += QLatin1String(list[i % 14]);
        text += (i % 11 == 0) ? QLatin1Char('\n') : QLatin1Char(' ');
        i = i * 7 + 3;
    }
    return text;
}

double seconds(const QElapsedTimer &timer)
{
    return timer.nsecsElapsed() / 1e9;
}

// Processor time of this process (all its threads) and of its waited-for
// children, in seconds.
double processorSeconds(int who)
{
    // The counters run from the start of the process, so callers take a reading before and after a
    // stage and subtract. A child's time shows up only once it has been waited for.
    rusage usage {};
    getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

// The stages feed one another and cannot be reordered: the generated store gives the archive and
// the temporary tree, zip packs that tree, unzip and the importer read the archive, and the
// messages page reads the store again. A failed export, zip, unzip or import check ends the run
// with 1, before that stage's times are printed.
int main(int argc, char **argv)
{
    // Declared first, so it is destroyed last and takes the archives and extracted trees with it,
    // after the objects that use them are gone.
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/transferbench-XXXXXX"));
    // Set before a store is opened, so that code looking up the XDG data directory lands in the
    // temporary tree and not in the user's own data.
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    // QApplication loads its platform plugin in its constructor, so this has to come before it. A
    // platform chosen by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 10000;

    BenchMachine::print();
    std::printf("generating %d messages and 1000 contacts in %s ...\n", count, qPrintable(home.path()));
    std::fflush(stdout);
    QList<int> ids;
    int profileId = 0;
    // Lives to the end of main, as does profileId, because the messages page stage after the block
    // reads the same account.
    Store store;
    {
        profileId
            = store.addProfile(QStringLiteral("ann@norvane.example"), QStringLiteral("Ann"), QStringLiteral("Lee"));
        const int folder = store.addFolder(profileId, QStringLiteral("Projects"));
        // One transaction holds the generated rows up to the COMMIT after the contacts; a commit
        // for each insert would make the generation far slower.
        store.db().exec(QStringLiteral("BEGIN"));
        for (int i = 0; i < count; ++i) {
            Email email;
            email.setProfileId(profileId);
            // Three folders: Inbox, Sent and a custom folder.
            email.setType(i % 3 == 1 ? SentEmail : InboxEmail);
            // The remainder of i / 3 picks the folder: 0 is Inbox, 1 is Sent, 2 is Projects, whose
            // messages keep the type InboxEmail and differ by the folder id. 10,000 messages split
            // into 3334, 3333 and 3333.
            email.setCustomFolderId(i % 3 == 2 ? folder : 0);
            email.setFromAddress(QStringLiteral("Sender %1 <sender%1@x.org>").arg(i % 97));
            email.setSubject(QStringLiteral("Message %1 about the %2").arg(i).arg(words(20, i)));
            email.setEmailText(words(2000, i));
            // One message a minute from a fixed start, so dates are distinct and equal in each
            // run; 10,000 of them span just under seven days.
            email.setSendingDate(QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC).addSecs(i * 60));
            email.setReceivedDate(email.sendingDate().addSecs(30));
            const int id = store.addEmail(email);
            store.addAddress(id, QStringLiteral("ann@norvane.example"), QStringLiteral("Ann Lee"), Address::To);
            // The index is the seed, so attachments differ between messages. In base64, 11,000
            // bytes become 14,668 characters, which with 2,000 of text and the headers comes near
            // the 17 KB named above.
            store.addAttachment(
                id, QStringLiteral("file%1.bin").arg(i), Attachment::FileAttachment, noise(11000, quint32(i)));
            ids << id;
        }
        for (int i = 0; i < 1000; ++i) {
            // The last name carries an apostrophe and double quotes, so the contacts also bring
            // characters that CSV writing has to quote.
            store.addContact({ QStringLiteral("contact%1@x.org").arg(i), QStringLiteral("First%1").arg(i), QString(),
                QStringLiteral("O'Last \"%1\"").arg(i), QStringLiteral("Company"), QString(), QString(), QString(),
                QString(), QStringLiteral("+1 555 %1").arg(i) });
        }
        // Has to precede the worker: another connection to the store would not see the rows until
        // they are committed.
        store.db().exec(QStringLiteral("COMMIT"));

        // The worker, with its temporary tree kept for the baseline.
        QxtCsvModel contacts;
        // Filled before the timer starts, so reading the contacts from the store is not part of
        // the export's time. The worker gets a pointer, and the model, declared before it,
        // outlives it.
        fillContactsModel(&contacts, store.db().contactsList());
        ExporterWorker worker;
        const QString packer = home.filePath(QStringLiteral("packer"));
        worker.setTempParent(packer);
        worker.setKeepTempFiles(true);
        worker.setArchivePath(home.filePath(QStringLiteral("ours.nma")));
        worker.setContactsModel(&contacts);
        worker.setExportContacts(true);
        worker.setEmailIds(ids);
        QElapsedTimer timer;
        double writeDone = 0;
        // The text has to match the worker's progress message exactly. If it never comes,
        // writeDone stays 0 and the whole export counts as packing.
        QObject::connect(&worker, &ExporterWorker::progressChanged, [&](const QString &text) {
            if (text == QLatin1String("Packaging all files in archive"))
                writeDone = seconds(timer);
        });
        bool success = false;
        QObject::connect(&worker, &ExporterWorker::exportFinished, [&](bool ok) { success = ok; });
        timer.start();
        // No event loop runs here: the total and the success flag are right only because the
        // export is over when this call returns.
        worker.startProcessing();
        const double total = seconds(timer);
        const double pack = total - writeDone;
        if (!success) {
            std::printf("the export failed\n");
            return 1;
        }

        // zip -r of the same tree.
        QProcess zip;
        // Run inside the tree, so that zip stores the relative names Contacts/... and Messages/...
        // instead of full paths.
        zip.setWorkingDirectory(worker.tempDir());
        timer.restart();
        zip.start(QStringLiteral("zip"),
            { QStringLiteral("-r"), QStringLiteral("-q"), home.filePath(QStringLiteral("baseline.zip")),
                QStringLiteral("Contacts"), QStringLiteral("Messages") });
        // -1 turns off the 30 s default limit, which a large account could exceed.
        zip.waitForFinished(-1);
        const double zipTime = seconds(timer);
        if (zip.exitCode() != 0) {
            std::printf("zip failed: %s\n", zip.readAllStandardError().constData());
            return 1;
        }
        const qint64 ourSize = QFileInfo(home.filePath(QStringLiteral("ours.nma"))).size();
        const qint64 zipSize = QFileInfo(home.filePath(QStringLiteral("baseline.zip"))).size();
        std::printf("\nexport of %d messages + 1000 contacts (archive %.1f MB; zip -r %.1f MB)\n", count, ourSize / 1e6,
            zipSize / 1e6);
        std::printf("  worker total                    %8.2f s\n", total);
        std::printf("    reading store, writing files  %8.2f s\n", writeDone);
        std::printf("    packing and copying           %8.2f s\n", pack);
        std::printf("  zip -r of the same tree         %8.2f s\n", zipTime);
        // Only the packing is held against the goal, since zip starts from finished files; the
        // next ratio also includes reading the store and writing those files.
        std::printf("  ratio packing / zip -r          %8.2f (goal <= 1.5)\n", pack / zipTime);
        std::printf("  ratio whole export / zip -r     %8.2f\n", total / zipTime);
        std::fflush(stdout);

        // The disk space of the baseline goes before the import stage.
        QFile::remove(home.filePath(QStringLiteral("baseline.zip")));
        QDir(worker.tempDir()).removeRecursively();

        // The import of the same archive into a fresh account: our
        // extraction and the worker, beside unzip plus the parse alone.
        const QString archive = home.filePath(QStringLiteral("ours.nma"));
        QProcess unzip;
        // The children's counter already holds the time of zip. If it reads 3 s here and 4.5 s
        // after unzip, unzip took 1.5 s.
        const double childrenBefore = processorSeconds(RUSAGE_CHILDREN);
        timer.restart();
        unzip.start(QStringLiteral("unzip"),
            { QStringLiteral("-q"), archive, QStringLiteral("-d"), home.filePath(QStringLiteral("unzipped")) });
        unzip.waitForFinished(-1);
        const double unzipTime = seconds(timer);
        const double unzipCpu = processorSeconds(RUSAGE_CHILDREN) - childrenBefore;
        if (unzip.exitCode() != 0) {
            std::printf("unzip failed: %s\n", unzip.readAllStandardError().constData());
            return 1;
        }
        // The list is made before the timer restarts, so walking the directories does not count as
        // parsing.
        QStringList files;
        QDirIterator it(home.filePath(QStringLiteral("unzipped/Messages")), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
        // The parse alone runs on as many threads as the worker's parse.
        ImporterWorker importer;
        // Applied before parseThreads() is read for the pool below, so an override changes the
        // worker and the baseline alike.
        if (qEnvironmentVariableIsSet("NMC_BENCH_PARSE_THREADS"))
            importer.setParseThreads(qEnvironmentVariableIntValue("NMC_BENCH_PARSE_THREADS"));
        std::atomic<int> parsedAlone { 0 };
        double cpu = processorSeconds(RUSAGE_SELF);
        timer.restart();
        {
            QThreadPool pool;
            pool.setMaxThreadCount(importer.parseThreads());
            for (const QString &file : qAsConst(files)) {
                // Each task has its own parser and copy of the path; the tasks share only the
                // counter, which is atomic for that reason. A message parsed without a subject is
                // not counted, since each generated one has a subject.
                pool.start([file, &parsedAlone] {
                    MimeParser parser;
                    parser.setFilePath(file);
                    if (parser.parseFile(file) && !parser.message().subject().isEmpty())
                        ++parsedAlone;
                });
            }
            // The counter and both times are read after this, when no task is left running.
            pool.waitForDone();
        }
        const double parseAlone = seconds(timer);
        // Sums the time of all threads, so it can exceed the wall time: four threads busy for 1 s
        // make 4 s.
        const double parseAloneCpu = processorSeconds(RUSAGE_SELF) - cpu;
        QDir(home.filePath(QStringLiteral("unzipped"))).removeRecursively();

        const QString extracted = home.filePath(QStringLiteral("extracted"));
        cpu = processorSeconds(RUSAGE_SELF);
        timer.restart();
        // A failure does not stop the run here; it is reported by the joint check after the
        // import.
        const bool unpacked = ImportPageUnzipProgress::extractDir(archive, extracted, QString());
        const double extractTime = seconds(timer);
        const double extractCpu = processorSeconds(RUSAGE_SELF) - cpu;
        const int target = store.addProfile(
            QStringLiteral("fresh@norvane.example"), QStringLiteral("Fresh"), QStringLiteral("Owner"));
        importer.setProfileId(target);
        importer.setDataDir(extracted);
        // The importer gets bare folder names, as entryList returns them, not paths.
        importer.setFolders(QDir(extracted + QStringLiteral("/Messages")).entryList(QDir::Dirs | QDir::NoDotAndDotDot));
        bool imported = false;
        QObject::connect(&importer, &ImporterWorker::importFinished, [&](bool ok) { imported = ok; });
        cpu = processorSeconds(RUSAGE_SELF);
        rusage switchesBefore {};
        getrusage(RUSAGE_SELF, &switchesBefore);
        timer.restart();
        importer.startProcessing();
        const double importTime = seconds(timer);
        const double importCpu = processorSeconds(RUSAGE_SELF) - cpu;
        rusage switchesAfter {};
        getrusage(RUSAGE_SELF, &switchesAfter);
        bool countOk = false;
        const int stored = store.db().emailsList(target, &countOk).size();
        // Each count must equal the number generated before a time is printed; otherwise an import
        // that dropped messages would look fast.
        if (!unpacked || !imported || files.size() != count || parsedAlone.load() != count || stored != count) {
            std::printf("import check failed: unpacked %d imported %d files %d parsed %d stored %d\n", unpacked,
                imported, int(files.size()), parsedAlone.load(), stored);
            return 1;
        }
        const double parse = importer.parseNanoseconds() / 1e9;
        const double parseWait = importer.parseWaitNanoseconds() / 1e9;
        const double storing = importer.storeNanoseconds() / 1e9;
        std::printf(
            "\nimport of the same archive into a fresh account (%d messages; wall and processor time)\n", stored);
        std::printf("  our extraction                  %8.2f s  cpu %6.2f s\n", extractTime, extractCpu);
        std::printf("  worker total                    %8.2f s  cpu %6.2f s\n", importTime, importCpu);
        // A waiting switch is a thread giving up its core to block, a preempted one the scheduler
        // taking the core away.
        std::printf("  context switches: %ld waiting, %ld preempted\n",
            switchesAfter.ru_nvcsw - switchesBefore.ru_nvcsw, switchesAfter.ru_nivcsw - switchesBefore.ru_nivcsw);
        std::printf("    parsing, %d threads (summed)   %8.2f s\n", importer.parseThreads(), parse);
        std::printf("    waiting for a parse           %8.2f s\n", parseWait);
        std::printf("    storing (transactions)        %8.2f s\n", storing);
        // The summed parse time is left out, as it overlaps the worker's wall time. With 10 s in
        // total, 16 s of parsing on four threads, 2 s of waiting and 5 s of storing, the rest is 3
        // s.
        std::printf("    rest (lookups, rows, files)   %8.2f s\n", importTime - parseWait - storing);
        std::printf("  unzip of the archive            %8.2f s  cpu %6.2f s\n", unzipTime, unzipCpu);
        std::printf("  parse alone (MimeParser), %d threads %5.2f s  cpu %6.2f s\n", importer.parseThreads(),
            parseAlone, parseAloneCpu);
        std::printf("  ours: extraction + worker       %8.2f s  cpu %6.2f s\n", extractTime + importTime,
            extractCpu + importCpu);
        std::printf("  baseline: unzip + parse alone   %8.2f s  cpu %6.2f s\n", unzipTime + parseAlone,
            unzipCpu + parseAloneCpu);
        std::printf("  ratio processor time ours / baseline                %5.2f\n",
            (extractCpu + importCpu) / (unzipCpu + parseAloneCpu));
        // Compares wall time: 2 s of extraction and 7 s of worker against 1 s of unzip and 5 s of
        // parsing give 1.50, just within the goal.
        std::printf("  ratio (extraction + worker) / (unzip + parse alone) %5.2f (goal <= 1.5)\n",
            (extractTime + importTime) / (unzipTime + parseAlone));
        BenchMachine::printLoad("after the import");
        std::fflush(stdout);
    }

    // The messages page over the same store, through the Manager.
    {
        Manager *manager = Manager::instance();
        QEventLoop loop;
        QObject::connect(manager, &Manager::started, &loop, &QEventLoop::quit);
        // Ends the wait after 60 s if started never arrives; the stage goes on either way.
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        loop.exec();
        ExportPageSelectMessages page;
        page.setProfileId(profileId);
        // Projects has to be the name given to the custom folder above, which the full read below
        // looks up too.
        page.setFolders({ QStringLiteral("Inbox"), QStringLiteral("Sent"), QStringLiteral("Projects") });
        QElapsedTimer timer;
        timer.start();
        // The fill goes before the full read, so it gains nothing from data which that read leaves
        // in a cache.
        page.loadMessages();
        const double fill = seconds(timer);
        // Counts selected messages, so it matches the rows filled only as long as the page selects
        // what it loads. Taken after the time is read.
        const int rows = page.selectedEmailIds().size();
        timer.restart();
        int full = manager->emailsList(profileId, InboxEmail).size();
        full += manager->emailsList(profileId, SentEmail).size();
        full += manager->emailsListInCustomFolder(manager->customFolderByName(profileId, "Projects").id()).size();
        const double fullRead = seconds(timer);
        std::printf("\nmessages page fill, %d rows          %8.3f s\n", rows, fill);
        std::printf("  full-row read of the same %d       %8.3f s\n", full, fullRead);
        std::printf("  ratio fill / full-row read      %8.2f\n", fill / fullRead);
        delete manager;
    }
    BenchMachine::printLoad("at the end");
    return 0;
}
