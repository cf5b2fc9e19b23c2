// Extraction of account-data archives by the import wizard's page, against
// archives written at test time by tests/ui/hostile_archives.py.

#include "ImportExportUtils.h"
#include "ImportPageUnzipProgress.h"
#include "LogCapture.h"
#include "TestEnv.h"

#include <QBuffer>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QStorageInfo>
#include <QtTest>

#include <sys/stat.h>

namespace {

// Every path under root with its size, skipping the extraction folders.
QStringList treeOf(const QString &root)
{
    QStringList out;
    // Hidden and System are needed to see dot files and links whose target is missing; an escaped
    // entry could be either.
    QDirIterator it(
        root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The leading slash stays on, so the folder m_root/packer/archive0 becomes
        // "/packer/archive0" and is matched by the filter below.
        const QString relative = path.mid(root.size());
        if (relative.contains(QLatin1String("/packer/archive")))
            continue;
        // Folders get -1 in place of a size, because the size a file system reports for a folder
        // can change with its contents. A file of 12 bytes gives "/name 12".
        out << relative + QLatin1Char(' ') + QString::number(it.fileInfo().isDir() ? -1 : it.fileInfo().size());
    }
    // The iterator promises no order; without sorting, two equal trees could compare as different.
    out.sort();
    return out;
}

QStringList filesIn(const QString &folder)
{
    QStringList out;
    // Folders are not listed, so an archive that yields only empty folders gives an empty list.
    // The extra 1 below drops the slash after the folder name.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next().mid(folder.size() + 1);
    out.sort();
    return out;
}

} // namespace

class TestArchiveExtraction : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void hostileArchives_data();
    void hostileArchives();
    void copyDataStopsAtTheLimit();
    void emptyExtractionPathIsRefused();
    void extractionFoldersAreNumberedAndPrivate();

private:
    // Both are set in initTestCase(). The archives lie below the root, so treeOf() also notices if
    // an extraction changes one of them.
    QString m_root;
    QString m_archives;
};

// Prepares the root folder and has the Python script write the archives into it. If any step
// fails, the test functions do not run.
void TestArchiveExtraction::initTestCase()
{
    m_root = TestEnv::freshDir("extraction");
    m_archives = m_root + "/archives";
    QProcess python;
    QVERIFY(QDir().mkpath(m_root));
    // Free space now, for the entries that fit it one by one but not together.
    const qint64 free = QStorageInfo(m_root).bytesAvailable();
    QVERIFY(free > 0);
    // The script is found through NMC_SOURCE_DIR and gets two arguments: the output folder and the
    // free bytes measured above.
    python.start("python3",
        { qEnvironmentVariable("NMC_SOURCE_DIR") + "/tests/ui/hostile_archives.py", m_archives,
            QString::number(free) });
    // This is also false when python3 cannot be started. The exit code and one expected archive
    // are checked too, so a script that ends early is noticed here and not in some later row.
    QVERIFY(python.waitForFinished(30000));
    QCOMPARE(python.exitCode(), 0);
    QVERIFY(QFileInfo::exists(m_archives + "/dotdot.nma"));
    // The folder that receives the extraction folders, made by the first
    // extraction, is no escape.
    QVERIFY(QDir().mkpath(m_root + "/packer"));
}

// Each row names an archive, whether extract() accepts it, and the files then found. The reason is
// a piece of a critical log line; a null reason means the log is not looked at.
void TestArchiveExtraction::hostileArchives_data()
{
    QTest::addColumn<QString>("archive");
    QTest::addColumn<bool>("extracted");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("reason"); // in the log when the archive is refused

    const QStringList none;
    QTest::newRow("a name climbing out fails") << "dotdot" << false << none << QString();
    QTest::newRow("an absolute name fails") << "absolute" << false << none << QString();
    QTest::newRow("dots inside a name fail") << "climbing" << false << none << QString();
    QTest::newRow("a drive letter fails") << "drive" << false << none << QString();
    QTest::newRow("backslashes fail") << "backslash" << false << none << QString();
    QTest::newRow("a symbolic link fails") << "symlink" << false << none << QString();
    QTest::newRow("a terabyte declared fails") << "terabyte" << false << none << QString();
    QTest::newRow("a text file named like an archive fails") << "text" << false << none << QString();
    QTest::newRow("a set-uid entry gets owner bits only")
        << "setuid" << true << QStringList { "Messages/Inbox/1" } << QString();
    // Only the offending entry is dropped: the extraction still succeeds, and the list holds the
    // one file that remains.
    QTest::newRow("an entry longer than declared is left out")
        << "oversized" << true << QStringList { "Messages/Inbox/1" } << QString();
    QTest::newRow("folders come from the files inside them")
        << "plain" << true << QStringList { "Contacts/contacts.csv", "Messages/Inbox/1" } << QString();
    QTest::newRow("an empty archive gives an empty folder") << "empty" << true << none << QString();
    QTest::newRow("the same name twice fails") << "duplicate" << false << none << "Duplicate entry name:";
    QTest::newRow("the same file under two spellings fails")
        << "duplicate-spelled-apart" << false << none << "Duplicate entry name:";
    QTest::newRow("a file where a later entry needs a folder fails")
        << "file-then-folder" << false << none << "Entry conflicts with a folder of the same name: \"Messages/Inbox\"";
    QTest::newRow("a file where an earlier entry made a folder fails")
        << "folder-then-file" << false << none << "Entry conflicts with a folder of the same name: \"Messages/Inbox\"";
    QTest::newRow("a file named like a folder entry fails")
        << "folder-entry-then-file" << false << none << "Entry conflicts with a folder of the same name: \"Contacts\"";
    // Counterpart of the three conflict rows: folder entries that agree with the files below them
    // are accepted.
    QTest::newRow("folder entries above a file are no conflict")
        << "folder-entries" << true << QStringList { "Messages/Inbox/1" } << QString();
    QTest::newRow("a local header naming another entry fails")
        << "local-name-differs" << false << none << "local header does not match the central directory";
    QTest::newRow("a local header name climbing out fails")
        << "local-name-climbs" << false << none << "local header does not match the central directory";
    QTest::newRow("a local header name of another length fails")
        << "local-name-longer" << false << none << "local header does not match the central directory";
    QTest::newRow("entries that fit the free space one by one but not together fail")
        << "declared-together" << false << none << "bytes are free";
}

// Extracts one archive and compares the tree around the extraction folder before and after.
// Refused rows end after the check that the folder is gone; accepted ones go on to names,
// permissions and content.
void TestArchiveExtraction::hostileArchives()
{
    QFETCH(QString, archive);
    QFETCH(bool, extracted);
    QFETCH(QStringList, files);
    QFETCH(QString, reason);

    const QString parent = m_root + "/packer";
    // Taken before extract() and with the extraction folders left out, so any difference
    // afterwards is something written outside them.
    const QStringList before = treeOf(m_root);
    ImportPageUnzipProgress page;
    page.setTempParent(parent);
    page.setArchivePath(m_archives + "/" + archive + ".nma");
    LogCapture log;
    QCOMPARE(page.extract(), extracted);
    if (!reason.isEmpty())
        QVERIFY2(!log.linesWith(QtCriticalMsg, reason).isEmpty(), qPrintable(log.lines().join('\n')));
    // The path stays available after a refusal, which is what lets the test check that the folder
    // was removed.
    const QString folder = page.extractionDir();
    QVERIFY(folder.startsWith(parent + "/archive"));
    // Nothing lands beside or above the extraction folder.
    QCOMPARE(treeOf(m_root), before);
    if (!extracted) {
        // A refused archive leaves nothing behind.
        QVERIFY(!QFileInfo::exists(folder));
        return;
    }
    QCOMPARE(filesIn(folder), files);
    for (const QString &file : files) {
        struct stat info;
        QCOMPARE(::stat(QFile::encodeName(folder + "/" + file).constData(), &info), 0);
        // Takes off the file type and the owner's rwx bits; nothing may remain. Mode 0700 gives 0,
        // while 0644 would leave 044 and a set-uid 04700 would leave 04000.
        QCOMPARE(int(info.st_mode & ~S_IFMT & ~0700), 0);
    }
    // The special bit is gone, but the owner's execute bit survives.
    if (archive == "setuid")
        QVERIFY(QFileInfo(folder + "/Messages/Inbox/1").isExecutable());
    if (archive == "plain") {
        QFile csv(folder + "/Contacts/contacts.csv");
        QVERIFY(csv.open(QIODevice::ReadOnly));
        QCOMPARE(csv.readAll(), QByteArray("Email Home\nann@x.org\n"));
    }
    QVERIFY(QDir(folder).removeRecursively());
}

// The limit is tested before a step is written. After 4096 and 8192 bytes the last 1808 would make
// 10000, above 9000, so the copy fails with two steps already in the target.
void TestArchiveExtraction::copyDataStopsAtTheLimit()
{
    QByteArray source(10000, 'a');
    QBuffer in(&source);
    in.open(QIODevice::ReadOnly);
    QByteArray target;
    QBuffer out(&target);
    out.open(QIODevice::WriteOnly);
    QVERIFY(!ImportPageUnzipProgress::copyData(&in, &out, 9000));
    // Copies go in steps of 4096 bytes: two of them fitted.
    QCOMPARE(target.size(), 8192);

    // Both devices are rewound. Clearing the target alone would leave the output position at 8192,
    // and the second copy would start there.
    in.seek(0);
    out.seek(0);
    target.clear();
    // A limit equal to the length is enough: exactly 10000 bytes pass.
    QVERIFY(ImportPageUnzipProgress::copyData(&in, &out, 10000));
    QCOMPARE(target, source);
}

void TestArchiveExtraction::emptyExtractionPathIsRefused()
{
    // Joined to an empty folder, every name would be absolute.
    QVERIFY(!ImportPageUnzipProgress::extractDir(m_archives + "/plain.nma", QString(), QString()));

    // No extraction folder to be had: nothing is extracted.
    const QString blocked = m_root + "/blocked";
    // A plain file sits where the parent folder is expected, so no folder can be made below it.
    QFile file(blocked);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    ImportPageUnzipProgress page;
    page.setTempParent(blocked);
    page.setArchivePath(m_archives + "/plain.nma");
    QVERIFY(!page.extract());
    // An empty path tells that no folder was made, unlike a refused archive, whose path is still
    // reported.
    QVERIFY(page.extractionDir().isEmpty());
}

// Numbers 0 and 1 are taken, one by a folder and one by a file, so the first extraction goes to
// archive2. Anything of that name counts as taken.
void TestArchiveExtraction::extractionFoldersAreNumberedAndPrivate()
{
    const QString parent = m_root + "/numbered";
    QVERIFY(QDir().mkpath(parent + "/archive0"));
    QFile taken(parent + "/archive1");
    QVERIFY(taken.open(QIODevice::WriteOnly));
    taken.close();
    ImportPageUnzipProgress page;
    page.setTempParent(parent);
    page.setArchivePath(m_archives + "/plain.nma");
    QVERIFY(page.extract());
    QCOMPARE(page.extractionDir(), parent + "/archive2");
    // A second run on the same page takes a new folder and leaves the first alone; extractionDir()
    // names the latest, extractionDirs() both in order.
    QVERIFY(page.extract());
    QCOMPARE(page.extractionDir(), parent + "/archive3");
    QCOMPARE(page.extractionDirs(), QStringList({ parent + "/archive2", parent + "/archive3" }));
    // QFile::Permissions are hexadecimal digits, not octal: 0x0070 is the group and 0x0007 all
    // others. None of these bits may be set.
    QCOMPARE(QFileInfo(parent + "/archive2").permissions() & 0x0077, QFile::Permissions());
}

QTEST_MAIN(TestArchiveExtraction)
#include "tst_archiveextraction.moc"
