/*
 * Runs the export worker on real stores and checks what it leaves: the archive's entries, read by
 * Python and unzip, its mode, the order of its syncs, and the files that remain after a failure or
 * a kill. A test that exports in this process fills a store, sets up a worker and hands it to
 * runWorker, which collects the signals until the run returns. The kill test starts this same
 * program as a child, and main sends that child to childExport instead of the tests. Python 3,
 * unzip and the NMC_SOURCE_DIR variable are needed for the archive checks.
 */
#include "AsyncZipTool.h"
#include "DownloadRecords.h"
#include "ExportAccount.h"
#include "ExporterWorker.h"
#include "FileUtils_p.h"
#include "ImportExportUtils.h"
#include "LogCapture.h"
#include "ModeWatch.h"
#include "NamedLogger.h"
#include "PythonZip.h"
#include "TestEnv.h"
#include "Uuid.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>

using namespace ExportTest;

namespace {

// Finished and success are kept apart, so a run that never reported its end differs from one that
// reported a failure.
struct Run
{
    bool finished = false;
    bool success = false;
    QStringList errors;
    QStringList progress;
};

// The connected functions hold references to the local result, so a worker goes through here once
// and must not send signals after the return.
Run runWorker(ExporterWorker &worker)
{
    Run run;
    QObject::connect(&worker, &ExporterWorker::exportFinished, [&](bool ok) {
        run.finished = true;
        run.success = ok;
    });
    QObject::connect(&worker, &ExporterWorker::error, [&](const QString &text) { run.errors << text; });
    QObject::connect(&worker, &ExporterWorker::progressChanged, [&](const QString &text) { run.progress << text; });
    worker.startProcessing();
    return run;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    // The marker keeps a file that cannot be opened apart from an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QString python()
{
    return QStringLiteral("python3");
}

QString checker()
{
    return qEnvironmentVariable("NMC_SOURCE_DIR") + "/tests/transfer/check_export.py";
}

} // namespace

class TestExporterWorker : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before every test function and again for every data row, so no row sees
    // the files of another.
    void init();
    void fixtureArchive();
    void failures_data();
    void failures();
    void stopSkipsRemainingMessages();
    void killedExportKeepsOldArchive_data();
    void killedExportKeepsOldArchive();
    void archiveIsPrivateAndOnDiskBeforeItsName_data();
    void archiveIsPrivateAndOnDiskBeforeItsName();
    void tempDirNames();
    void tempFilesPrivateFromTheirFirstByte();
    void leftTempFilesGoAtTheNextStart();
    void seventyThousandMessagesNeedZip64();

private:
    QString m_tmp;
    QString m_packerDir;
};

void TestExporterWorker::init()
{
    m_tmp = TestEnv::freshDir("export");
    // The packer's folder is only named here. The export makes it, and a test that needs it
    // earlier has to make it itself.
    m_packerDir = m_tmp + "/packer";
}

void TestExporterWorker::fixtureArchive()
{
    Account account;
    // An older file already has the target's name, so the first export also shows that it is
    // replaced.
    const QString target = m_tmp + "/exported_data.nma";
    QFile old(target);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("an older archive");
    old.close();

    // A new worker for each call, on the same account, so what the first run stored is there for
    // the second.
    auto exportOnce = [&](const QString &path) {
        ExporterWorker worker;
        worker.setTempParent(m_packerDir);
        worker.setArchivePath(path);
        worker.setContactsModel(&account.contacts);
        worker.setExportContacts(true);
        worker.setEmailIds(account.exportIds());
        return runWorker(worker);
    };
    const Run run = exportOnce(target);
    QVERIFY(run.finished);
    QVERIFY2(run.success, qPrintable(run.errors.join('\n')));
    QCOMPARE(run.progress.first(), QStringLiteral("Starting..."));
    // The count covers the ids as handed over: ten messages and one repeat. The outbox message and
    // the repeat are counted too, although nine messages are expected in the archive.
    QVERIFY(run.progress.contains("Processing message: 1 of 11"));
    QCOMPARE(run.progress.last(), QStringLiteral("Packaging archive done"));
    // Nothing of the run is left in the packer's folder: no plain copies.
    QCOMPARE(QDir(m_packerDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());

    // A second export writes the same uuids (the first one stored them).
    const QString second = m_tmp + "/again.nma";
    QVERIFY(exportOnce(second).success);

    QJsonArray messages;
    for (const Expected &e : qAsConst(account.expected)) {
        if (e.folder == "Outbox")
            continue;
        const int id = account.id(e.name);
        QJsonObject m;
        m["entry"] = QStringLiteral("Messages/%1/%2").arg(e.folder).arg(id);
        m["type"] = e.type;
        m["favorite"] = e.favorite;
        // Read after the exports, because the messages without a uuid get theirs in the first run.
        m["uuid"] = DownloadRecords(&account.store.db()).recordOf(account.profileId, id).uuid();
        // A sender is kept as stored; only a bare one of the user's own mail
        // gets the account holder's names.
        const bool own = e.type == SentEmail || e.type == DraftEmail;
        m["from"] = QJsonArray::fromStringList({ e.from.contains('<') || !own ? e.from : "Ann Lee <" + e.from + ">" });
        m["to"] = QJsonArray::fromStringList(e.to);
        m["cc"] = QJsonArray::fromStringList(e.cc);
        m["bcc"] = QJsonArray::fromStringList(e.bcc);
        m["subject"] = e.subject;
        QJsonObject files;
        if (e.name == "inbox") {
            // Size and seed have to match the attachments that Account adds. Base64 is used since
            // JSON strings cannot hold raw bytes.
            files["report.pdf"] = QString::fromLatin1(patternBytes(1000, 1).toBase64());
            files["logo.png"] = QString::fromLatin1(patternBytes(171, 2).toBase64());
            files[QString::fromUtf8("данные.bin")] = QString::fromLatin1(patternBytes(57 * 3, 3).toBase64());
        }
        m["attachments"] = files;
        messages.append(m);
    }
    // The uuid the account set before any export is still there; the export did not replace it
    // with a new one.
    QCOMPARE(DownloadRecords(&account.store.db()).recordOf(account.profileId, account.id("inbox")).uuid(),
        QStringLiteral("11111111-2222-4333-8444-555555555555"));
    QJsonObject expect;
    expect["contacts"] = TestEnv::dataDir() + "/export-contacts.csv";
    expect["messages"] = messages;
    const QString expectPath = m_tmp + "/expect.json";
    QFile json(expectPath);
    QVERIFY(json.open(QIODevice::WriteOnly));
    json.write(QJsonDocument(expect).toJson());
    json.close();

    // Both archives are held against the same expectation, which is what shows that the second run
    // wrote the same uuids.
    for (const QString &archive : { target, second }) {
        QProcess check;
        check.start(python(), { checker(), archive, expectPath });
        QVERIFY(check.waitForFinished(60000));
        // The exit code means nothing after a crash, so the way the process ended is checked as
        // well.
        QVERIFY2(check.exitStatus() == QProcess::NormalExit && check.exitCode() == 0,
            qPrintable(check.readAllStandardOutput() + check.readAllStandardError()));

        QProcess unzip;
        // The -t option makes unzip unpack every entry and compare its checksum without writing
        // files, a second reader beside Python.
        unzip.start("unzip", { "-t", "-qq", archive });
        QVERIFY(unzip.waitForFinished(60000));
        QVERIFY2(unzip.exitCode() == 0, qPrintable(unzip.readAll()));
    }
}

void TestExporterWorker::failures_data()
{
    // An empty error text means that the run must report no error at all, while an empty log line
    // means that the log is not looked at.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QString>("errorText");
    QTest::addColumn<QString>("logLine");

    // Having nothing to export counts as a success, but no file may appear under the target's
    // name.
    QTest::newRow("nothing chosen writes no archive") << "unchecked" << true << ""
                                                      << "No files added to zip tool. Archive not created.";
    QTest::newRow("no temporary folder ends the run") << "noTemp" << false << "Failed to create a temporary directory"
                                                      << "Failed to create a temporary folder";
    QTest::newRow("target in a missing folder fails") << "missingFolder" << false << "failed to copy"
                                                      << "";
    QTest::newRow("target that is a folder stays") << "targetIsFolder" << false << "failed to copy"
                                                   << "";
    // Taken as a path, such a name would lead out of the messages folder, so the run has to fail
    // and not write there.
    QTest::newRow("custom folder named .. is refused") << "dotdot" << false << "Failed to create directory .."
                                                       << "Failed to create dir:";
    QTest::newRow("no contacts table") << "nullModel" << false << "Null contacts table. No contacts to export"
                                       << "Failed to export contacts";
}

void TestExporterWorker::failures()
{
    QFETCH(QString, setup);
    QFETCH(bool, success);
    QFETCH(QString, errorText);
    QFETCH(QString, logLine);

    Account account;
    QString target = m_tmp + "/out.nma";
    ExporterWorker worker;
    worker.setTempParent(m_packerDir);
    worker.setContactsModel(&account.contacts);
    worker.setExportContacts(true);
    // One message of a standard folder and one of the custom folder; the second is the one that
    // the ".." case needs.
    worker.setEmailIds({ account.id("inbox"), account.id("custom") });
    if (setup == "unchecked") {
        // Contacts stay switched on but no row is checked, and the message list is emptied, so
        // nothing is left to pack.
        for (int row = 0; row < account.contacts.rowCount(); ++row)
            account.contacts.setChecked(row, Qt::Unchecked);
        worker.setEmailIds({});
    } else if (setup == "noTemp") {
        // A plain file stands where a parent folder is needed. Making the folder then fails for
        // every user, which a folder without write permission would not ensure for root.
        QFile blocker(m_tmp + "/file");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        worker.setTempParent(m_tmp + "/file/packer");
    } else if (setup == "missingFolder") {
        target = m_tmp + "/no/such/folder/out.nma";
    } else if (setup == "targetIsFolder") {
        QVERIFY(QDir().mkpath(target));
        // The file inside shows afterwards that the folder was neither replaced nor emptied.
        QFile inside(target + "/keep");
        QVERIFY(inside.open(QIODevice::WriteOnly));
        inside.write("kept");
    } else if (setup == "dotdot") {
        // Written by a raw statement to the custom folder's row, so the name does not have to pass
        // through the store's own calls for naming folders.
        account.store.db().exec(
            QStringLiteral("UPDATE custom_folder SET name = '..' WHERE id = %1").arg(account.customId));
    } else if (setup == "nullModel") {
        worker.setContactsModel(nullptr);
    }
    // Set after the cases above, since two of them depend on the target: one changes it and one
    // makes a folder of it.
    worker.setArchivePath(target);

    applyLogSetting("ExporterWorker", "DEBUG");
    LogCapture log;
    const Run run = runWorker(worker);
    // The end has to be reported for failed runs too, not only for good ones.
    QVERIFY(run.finished);
    QCOMPARE(run.success, success);
    if (errorText.isEmpty())
        QCOMPARE(run.errors, QStringList());
    else
        QVERIFY2(run.errors.join('\n').contains(errorText), qPrintable(run.errors.join('\n')));
    if (!logLine.isEmpty())
        QVERIFY2(!log.linesWith(logLine).isEmpty(), qPrintable(log.lines().join('\n')));

    if (setup == "targetIsFolder")
        QCOMPARE(fileBytes(target + "/keep"), QByteArray("kept"));
    else
        QVERIFY(!QFileInfo::exists(target));
    // No message was written outside the temporary folder, and nothing of
    // the run is left behind.
    QVERIFY(!QFileInfo::exists(m_packerDir + "/" + QString::number(account.id("custom"))));
    // In the "noTemp" case the worker had another parent folder, so this one may never have been
    // made.
    if (QFileInfo::exists(m_packerDir))
        QCOMPARE(QDir(m_packerDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

// A stop is not a failure: the run ends with success and packs what it has written so far, with
// the contacts.
void TestExporterWorker::stopSkipsRemainingMessages()
{
    Account account;
    const QString target = m_tmp + "/stopped.nma";
    ExporterWorker worker;
    worker.setTempParent(m_packerDir);
    worker.setArchivePath(target);
    worker.setContactsModel(&account.contacts);
    worker.setExportContacts(true);
    const QList<int> ids = { account.id("inbox"), account.id("sent"), account.id("draft"), account.id("spam") };
    worker.setEmailIds(ids);
    // The stop comes while the second message is being written.
    QObject::connect(&worker, &ExporterWorker::progressChanged, [&](const QString &text) {
        // The slot runs inside the worker's own signal, so the stop is asked for before the second
        // message is finished. That message is still completed: Inbox and Sent are in the archive,
        // Drafts and Spam are not.
        if (text == "Processing message: 2 of 4")
            worker.forceStop();
    });
    const Run run = runWorker(worker);
    QVERIFY(run.success);
    bool ok = false;
    QStringList names;
    for (const PythonZip::Entry &entry : PythonZip::read(target, &ok))
        names << QString::fromUtf8(entry.rawName);
    QVERIFY(ok);
    // Sorted, as the order of the entries in the archive is not part of this check.
    names.sort();
    QCOMPARE(names,
        QStringList({ "Contacts/contacts.csv", QStringLiteral("Messages/Inbox/%1").arg(account.id("inbox")),
            QStringLiteral("Messages/Sent/%1").arg(account.id("sent")) }));
}

// Each row is a progress text of the child; the kill follows as soon as the text has been read.
// The 40 in the first row is the number of messages childExport makes.
void TestExporterWorker::killedExportKeepsOldArchive_data()
{
    QTest::addColumn<QString>("killAt");
    QTest::newRow("while messages are written") << "Processing message: 20 of 40";
    QTest::newRow("while the archive is packed") << "Packaging all files in archive";
    QTest::newRow("while the archive is copied") << "Copying zip archive to export folder...";
}

// A real process is killed, since a stop inside this one would still run destructors and clean up.
// This process holds no store meanwhile, as the child fills its own.
void TestExporterWorker::killedExportKeepsOldArchive()
{
    QFETCH(QString, killAt);
    const QString target = m_tmp + "/kept.nma";
    const QByteArray oldBytes = patternBytes(5000, 9);
    QFile old(target);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write(oldBytes);
    old.close();

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child learns its paths through the environment, added to a copy of this process's
    // variables, and its one argument just picks the role.
    env.insert("NMC_EXPORT_CHILD_TARGET", target);
    env.insert("NMC_EXPORT_CHILD_PACKER", m_packerDir);
    child.setProcessEnvironment(env);
    // The child's error output stays apart, so its messages cannot land in the middle of a
    // progress text.
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QCoreApplication::applicationFilePath(), { "childExport" });
    QVERIFY(child.waitForStarted());
    // Output is gathered over all reads, because a progress text can arrive in two pieces.
    QByteArray seen;
    QElapsedTimer timer;
    timer.start();
    while (!seen.contains(killAt.toUtf8()) && timer.elapsed() < 60000) {
        // A second without output is no reason to give up; the loop ends early only if the child
        // is no longer running as well.
        if (!child.waitForReadyRead(1000) && child.state() != QProcess::Running)
            break;
        seen += child.readAllStandardOutput();
    }
    QVERIFY2(seen.contains(killAt.toUtf8()), seen.right(500).constData());
    ::kill(pid_t(child.processId()), SIGKILL);
    // SIGKILL cannot be caught, so the child gets no chance to tidy up. Waiting for its end makes
    // sure that nothing more is written before the target is read.
    QVERIFY(child.waitForFinished(10000));

    const QByteArray now = fileBytes(target);
    // Unchanged bytes are the usual good result, and nothing more has to be checked then.
    if (now != oldBytes) {
        // The copy may have been renamed over the target just before the
        // kill: then it is the complete new archive, never a part.
        QVERIFY2(killAt.startsWith("Copying"), "the old archive was changed");
        QProcess unzip;
        unzip.start("unzip", { "-t", "-qq", target });
        QVERIFY(unzip.waitForFinished(60000));
        QCOMPARE(unzip.exitCode(), 0);
    }
}

// The failing row needs an archive that is already there, or it could not show that the old one
// stays.
void TestExporterWorker::archiveIsPrivateAndOnDiskBeforeItsName_data()
{
    QTest::addColumn<bool>("existing"); // an archive of mode 0644 is there already
    QTest::addColumn<bool>("failing"); // the copy's sync reports an I/O error
    QTest::newRow("a new archive") << false << false;
    QTest::newRow("an archive open to everyone is replaced by a private one") << true << false;
    QTest::newRow("the copy's sync fails: told, the old archive stays, no copy left") << true << true;
}

// The archive is a plain zip of every chosen message and contact: it is made
// 0600 whatever the umask, and it takes the chosen name only once its data
// are on disk, the name synced after, so a power cut leaves the old archive
// or the whole new one. Syncs are counted through the seam.
void TestExporterWorker::archiveIsPrivateAndOnDiskBeforeItsName()
{
    QFETCH(bool, existing);
    QFETCH(bool, failing);
    const QString target = m_tmp + "/private.nma";
    const QByteArray oldBytes = patternBytes(300, 4);
    if (existing) {
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(oldBytes);
        old.close();
        QCOMPARE(::chmod(QFile::encodeName(target).constData(), 0644), 0);
    }
    QStringList synced;
    // The hook is asked at each sync with the path and answers 0 to let it go on or an error
    // number to make it fail.
    FileUtils::setSyncFault([&](const QString &path) {
        // Other paths, such as the store's own files, pass without being counted. The prefix also
        // matches a copy whose name is the target's with something added.
        if (!path.startsWith(m_tmp + "/private.nma") && path != m_tmp)
            return 0;
        synced << (path == m_tmp ? "folder" : path == target ? "target" : "copy");
        // Only the archive's own sync can fail here; the folder's always goes through.
        return failing && path != m_tmp ? EIO : 0;
    });
    // The hook holds references to locals of this test, so it has to go on every way out, also
    // when a failed check returns early.
    const auto reset = qScopeGuard([] { FileUtils::setSyncFault({}); });
    // With this umask a file created in the ordinary way gets 0666 less 022, which is 0644, so a
    // result of 0600 must come from the export itself.
    const mode_t umask = ::umask(022);
    const auto restoreUmask = qScopeGuard([&] { ::umask(umask); });

    Account account;
    ExporterWorker worker;
    worker.setTempParent(m_packerDir);
    worker.setArchivePath(target);
    worker.setEmailIds({ account.id("inbox") });
    const Run run = runWorker(worker);
    QVERIFY(run.finished);
    QCOMPARE(run.success, !failing);
    // After a failed sync of the copy nothing may follow: no rename, and so no sync of the folder.
    // A "target" entry would mean that the data were synced only under the final name.
    const QStringList expected = failing ? QStringList { "copy" } : QStringList { "copy", "folder" };
    QCOMPARE(synced, expected);
    // The pattern also finds a copy left beside the target, which would show as a second name.
    QCOMPARE(QDir(m_tmp).entryList({ "private.nma*" }, QDir::Files), QStringList { "private.nma" });
    if (failing) {
        QVERIFY2(run.errors.join('\n').contains("failed to copy"), qPrintable(run.errors.join('\n')));
        QCOMPARE(fileBytes(target), oldBytes);
        return;
    }
    struct stat info;
    QCOMPARE(::stat(QFile::encodeName(target).constData(), &info), 0);
    // The mask keeps the set-id and sticky bits along with the permissions, so none of those may
    // be set either.
    QCOMPARE(int(info.st_mode & 07777), 0600);
    // The letters "PK" open a zip file, so the old filler bytes are really gone.
    QVERIFY(fileBytes(target).startsWith("PK"));
}

void TestExporterWorker::tempDirNames()
{
    // Each run takes its own folder, only for this user.
    const QString a = ImportExportUtils::createTempDir(m_packerDir);
    const QString b = ImportExportUtils::createTempDir(m_packerDir);
    // The first free number is taken: 0, then 1 while 0 is in use, and 0 again once that folder is
    // removed.
    QCOMPARE(a, m_packerDir + "/archive0");
    QCOMPARE(b, m_packerDir + "/archive1");
    QVERIFY(QDir().rmdir(a));
    QCOMPARE(ImportExportUtils::createTempDir(m_packerDir), a);
    QCOMPARE(QFileInfo(a).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther), 0);
    // The parent did not exist before the first call, so it was made on the way and has to be
    // closed to others too.
    QCOMPARE(QFileInfo(m_packerDir).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther), 0);
}

// Every file the export writes in the temporary folder holds messages or
// contacts in plain: each is its owner's alone from the moment it is made,
// whatever the umask (a file opened by another user while it was open to
// all would stay readable through that descriptor), never opened up and
// closed after. Looked at while the run goes, at each step it reports.
void TestExporterWorker::tempFilesPrivateFromTheirFirstByte()
{
    // A umask of 0 takes no bits away, so a file made without an explicit mode would be seen as
    // 0666.
    const mode_t umask = ::umask(0);
    const auto restoreUmask = qScopeGuard([&] { ::umask(umask); });
    QVERIFY(AsyncZipTool::makePrivateFolder(m_packerDir));
    // The watched folder must exist first, and the watch must be set before the run, or the first
    // files could be missed.
    ModeWatch watch(m_packerDir);
    QVERIFY(watch.isValid());

    Account account;
    ExporterWorker worker;
    worker.setTempParent(m_packerDir);
    worker.setArchivePath(m_tmp + "/private.nma");
    worker.setContactsModel(&account.contacts);
    worker.setExportContacts(true);
    worker.setEmailIds(account.exportIds());
    // Polling inside the signal looks at the files while the worker is held there; after the run
    // they are removed and could not be looked at any more.
    QObject::connect(&worker, &ExporterWorker::progressChanged, [&] { watch.poll(); });
    const Run run = runWorker(worker);
    // Takes the events that came after the last progress text.
    watch.poll();
    QVERIFY2(run.success, qPrintable(run.errors.join('\n')));
    // When the kernel's queue overflows, events are lost, and finding no wrong mode would then
    // prove nothing.
    QVERIFY(!watch.overflowed);

    // Even a change to a stricter mode counts, since it means that the file was made with another
    // one.
    QCOMPARE(watch.modeChanges, QStringList());
    QStringList notPrivate;
    for (auto it = watch.modes.constBegin(); it != watch.modes.constEnd(); ++it) {
        // Modes are printed in base 8, so a wrong one reads as 644 and not as 420.
        if (it.value() != 0600)
            notPrivate << QStringLiteral("%1 %2").arg(it.key()).arg(it.value(), 0, 8);
    }
    QCOMPARE(notPrivate, QStringList());
    // Each kind of file was seen while it was there.
    for (const QString &file : { QStringLiteral("archive0/Contacts/contacts.csv"),
             QStringLiteral("archive0/Messages/Inbox/%1").arg(account.id("inbox")),
             QStringLiteral("archive0/Messages/Sent/%1").arg(account.id("sent")), QStringLiteral("archive1.zip") })
        QVERIFY2(watch.modes.contains(file), qPrintable(file + " among " + watch.modes.keys().join(' ')));
}

// What a killed export or import left (messages in plain text, the
// packer's archive) goes at the next start; nothing else does, and nothing
// behind a link.
void TestExporterWorker::leftTempFilesGoAtTheNextStart()
{
    QVERIFY(QDir().mkpath(m_packerDir + "/archive0/messages/Inbox"));
    QFile message(m_packerDir + "/archive0/messages/Inbox/7");
    QVERIFY(message.open(QIODevice::WriteOnly));
    message.write("Subject: plain\r\n\r\nsecret\r\n");
    message.close();
    QFile zip(m_packerDir + "/archive1.zip");
    QVERIFY(zip.open(QIODevice::WriteOnly));
    zip.close();
    QFile other(m_packerDir + "/notes.txt");
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.close();
    // A link named like a left folder is removed as a link, its target stays.
    QVERIFY(QDir().mkpath(m_tmp + "/elsewhere"));
    QFile target(m_tmp + "/elsewhere/keep");
    QVERIFY(target.open(QIODevice::WriteOnly));
    target.close();
    QVERIFY(QFile::link(m_tmp + "/elsewhere", m_packerDir + "/archive2"));
    // Closes the folder to others, the state in which the export itself makes it.
    QVERIFY(QFile::setPermissions(m_packerDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    // The three are the folder archive0, the file archive1.zip and the link archive2; notes.txt
    // does not have such a name and stays.
    QCOMPARE(ImportExportUtils::removeLeftTempFiles(m_packerDir), 3);
    // System entries are listed too, because a link whose target is gone would otherwise be left
    // out of the list.
    QCOMPARE(QDir(m_packerDir).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
        QStringList { "notes.txt" });
    QVERIFY(QFile::exists(m_tmp + "/elsewhere/keep"));

    // A packer folder that is a link is not ours to clear.
    QVERIFY(QDir().mkpath(m_tmp + "/real/archive0"));
    QVERIFY(QFile::link(m_tmp + "/real", m_tmp + "/linked"));
    // Nothing is removed through the link, although the folder behind it holds a name that would
    // match.
    QCOMPARE(ImportExportUtils::removeLeftTempFiles(m_tmp + "/linked"), 0);
    QVERIFY(QFileInfo::exists(m_tmp + "/real/archive0"));
}

void TestExporterWorker::seventyThousandMessagesNeedZip64()
{
    // More entries than the classic end record can count: the archive needs
    // its zip64 end record, and Python must read every entry back.
    if (!qEnvironmentVariableIsSet("NMC_SLOW_TESTS"))
        QSKIP("a large size: runs as tst_exporterworker_zip64 (label slow)");
    // The classic end record counts entries in 16 bits, at most 65535, and 70000 is past that.
    const int count = 70000;
    Store store;
    const int profileId = store.addProfile(kAccount, "Ann", "Lee");
    RawStore &db = store.db();
    // One recursive statement makes all the rows inside SQLite, which is far quicker than adding
    // 70000 messages one by one. The rows have subjects from "small 1" to "small 70000".
    QVERIFY(db.exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                                   "INSERT INTO email(profile_id, from_address, subject, email_text, type, "
                                   "sending_date, received_date) SELECT %2, 'bob@x.org', 'small ' || i, 'text ' || i, "
                                   "0, '2026-01-01 10:00:00', '2026-01-01 10:00:05' FROM n")
                        .arg(count)
                        .arg(profileId)));
    // Four random bytes give 8 hex digits and six give 12, which with the fixed middle makes the
    // 8-4-4-4-12 shape of a uuid. The export then finds a uuid for each message.
    QVERIFY(db.exec(QStringLiteral("INSERT INTO uuid(profile_id, email_id, uuid) SELECT profile_id, id, "
                                   "lower(hex(randomblob(4))) || '-0000-4000-8000-' || lower(hex(randomblob(6))) "
                                   "FROM email")));
    QList<int> ids;
    QSqlQuery query(db.db());
    QVERIFY(query.exec("SELECT id FROM email ORDER BY id"));
    while (query.next())
        ids << query.value(0).toInt();
    QCOMPARE(ids.size(), count);

    const QString target = m_tmp + "/big.nma";
    ExporterWorker worker;
    worker.setTempParent(m_packerDir);
    worker.setArchivePath(target);
    // No contacts are exported, so the archive holds messages alone and the script can ask for
    // exactly that set of names.
    worker.setEmailIds(ids);
    const Run run = runWorker(worker);
    QVERIFY2(run.success, qPrintable(run.errors.join('\n')));

    // Entry by entry: every name, and the content of a few.
    const QString script
        = QStringLiteral("import sys, zipfile\n"
                         "z = zipfile.ZipFile(sys.argv[1])\n"
                         "names = set()\n"
                         "for info in z.infolist():\n"
                         "    data = z.read(info)\n"
                         "    assert info.flag_bits & 0x800 == 0\n"
                         "    assert b'X-Norvane-Uuid: ' in data, info.filename\n"
                         "    names.add(info.filename)\n"
                         "want = {'Messages/Inbox/%d' % i for i in range(int(sys.argv[2]), int(sys.argv[3]) + 1)}\n"
                         "assert names == want, (len(names), len(want))\n"
                         "with open(sys.argv[1], 'rb') as f:\n"
                         "    f.seek(-200, 2)\n"
                         "    assert b'PK\\x06\\x06' in f.read(), 'no zip64 end record'\n"
                         "print(len(names))\n");
    // The script builds the wanted names from the first and last id, so the ids must have no gaps.
    // It also wants the UTF-8 name flag off, as the names are plain ASCII. The zip64 end record
    // has 56 bytes, its locator 20 and the classic end record 22, 98 together, so the last 200
    // bytes hold it when the archive has no long comment.
    QProcess check;
    check.start(python(), { "-c", script, target, QString::number(ids.first()), QString::number(ids.last()) });
    QVERIFY(check.waitForFinished(120000));
    QVERIFY2(check.exitCode() == 0, qPrintable(check.readAllStandardError()));
    QCOMPARE(check.readAllStandardOutput().trimmed(), QByteArray::number(count));
}

// The process the kill test ends: exports 40 messages with 1 MB attachments,
// printing each progress text as it comes.
static int childExport()
{
    // The killed child never runs the store's destructor; the files it leaves are cleared when the
    // next store is built.
    Account account;
    QList<int> ids;
    for (int i = 0; i < 40; ++i) {
        Email email;
        email.setProfileId(account.profileId);
        email.setType(InboxEmail);
        email.setFromAddress("bob@x.org");
        email.setSubject(QStringLiteral("big %1").arg(i));
        email.setEmailText("text");
        const int id = account.store.addEmail(email);
        // A different seed for each message gives different content. Forty files of 1 MiB keep the
        // worker busy long enough for the kill to land in the step it is meant for.
        account.store.addAttachment(id, "big.bin", Attachment::FileAttachment, patternBytes(1 << 20, i));
        ids << id;
    }
    ExporterWorker worker;
    worker.setTempParent(qEnvironmentVariable("NMC_EXPORT_CHILD_PACKER"));
    worker.setArchivePath(qEnvironmentVariable("NMC_EXPORT_CHILD_TARGET"));
    worker.setEmailIds(ids);
    QObject::connect(&worker, &ExporterWorker::progressChanged, [](const QString &text) {
        fprintf(stdout, "%s\n", qPrintable(text));
        // Output to a pipe is held back until a buffer is full, so without the flush the parent
        // would see a step long after it had begun.
        fflush(stdout);
    });
    worker.startProcessing();
    // The parent watches the printed texts and not this code, so the result of the export is not
    // reported here.
    return 0;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Handled before Qt Test sees the arguments, as it would take the word for the name of a test
    // function.
    if (argc > 1 && qstrcmp(argv[1], "childExport") == 0)
        return childExport();
    TestExporterWorker test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_exporterworker.moc"
