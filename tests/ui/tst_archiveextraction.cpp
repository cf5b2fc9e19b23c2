// Extraction of account-data archives by the import wizard's page, against
// archives written at test time by tests/ui/hostile_archives.py.

#include "ImportExportUtils.h"
#include "ImportPageUnzipProgress.h"
#include "TestEnv.h"

#include <QBuffer>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>

#include <sys/stat.h>

namespace {

// Every path under root with its size, skipping the extraction folders.
QStringList treeOf(const QString &root)
{
    QStringList out;
    QDirIterator it(
        root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = path.mid(root.size());
        if (relative.contains(QLatin1String("/packer/archive")))
            continue;
        out << relative + QLatin1Char(' ') + QString::number(it.fileInfo().isDir() ? -1 : it.fileInfo().size());
    }
    out.sort();
    return out;
}

QStringList filesIn(const QString &folder)
{
    QStringList out;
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
    QString m_root;
    QString m_archives;
};

void TestArchiveExtraction::initTestCase()
{
    m_root = TestEnv::freshDir("extraction");
    m_archives = m_root + "/archives";
    QProcess python;
    python.start("python3", { qEnvironmentVariable("NMC_SOURCE_DIR") + "/tests/ui/hostile_archives.py", m_archives });
    QVERIFY(python.waitForFinished(30000));
    QCOMPARE(python.exitCode(), 0);
    QVERIFY(QFileInfo::exists(m_archives + "/dotdot.nma"));
    // The folder that receives the extraction folders, made by the first
    // extraction, is no escape.
    QVERIFY(QDir().mkpath(m_root + "/packer"));
}

void TestArchiveExtraction::hostileArchives_data()
{
    QTest::addColumn<QString>("archive");
    QTest::addColumn<bool>("extracted");
    QTest::addColumn<QStringList>("files");

    const QStringList none;
    QTest::newRow("a name climbing out fails") << "dotdot" << false << none;
    QTest::newRow("an absolute name fails") << "absolute" << false << none;
    QTest::newRow("dots inside a name fail") << "climbing" << false << none;
    QTest::newRow("a drive letter fails") << "drive" << false << none;
    QTest::newRow("backslashes fail") << "backslash" << false << none;
    QTest::newRow("a symbolic link fails") << "symlink" << false << none;
    QTest::newRow("a terabyte declared fails") << "terabyte" << false << none;
    QTest::newRow("a text file named like an archive fails") << "text" << false << none;
    QTest::newRow("a set-uid entry gets owner bits only") << "setuid" << true << QStringList { "Messages/Inbox/1" };
    QTest::newRow("an entry longer than declared is left out")
        << "oversized" << true << QStringList { "Messages/Inbox/1" };
    QTest::newRow("folders come from the files inside them")
        << "plain" << true << QStringList { "Contacts/contacts.csv", "Messages/Inbox/1" };
    QTest::newRow("an empty archive gives an empty folder") << "empty" << true << none;
}

void TestArchiveExtraction::hostileArchives()
{
    QFETCH(QString, archive);
    QFETCH(bool, extracted);
    QFETCH(QStringList, files);

    const QString parent = m_root + "/packer";
    const QStringList before = treeOf(m_root);
    ImportPageUnzipProgress page;
    page.setTempParent(parent);
    page.setArchivePath(m_archives + "/" + archive + ".nma");
    QCOMPARE(page.extract(), extracted);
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
        QCOMPARE(int(info.st_mode & ~S_IFMT & ~0700), 0);
    }
    if (archive == "setuid")
        QVERIFY(QFileInfo(folder + "/Messages/Inbox/1").isExecutable());
    if (archive == "plain") {
        QFile csv(folder + "/Contacts/contacts.csv");
        QVERIFY(csv.open(QIODevice::ReadOnly));
        QCOMPARE(csv.readAll(), QByteArray("Email Home\nann@x.org\n"));
    }
    QVERIFY(QDir(folder).removeRecursively());
}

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

    in.seek(0);
    out.seek(0);
    target.clear();
    QVERIFY(ImportPageUnzipProgress::copyData(&in, &out, 10000));
    QCOMPARE(target, source);
}

void TestArchiveExtraction::emptyExtractionPathIsRefused()
{
    // Joined to an empty folder, every name would be absolute.
    QVERIFY(!ImportPageUnzipProgress::extractDir(m_archives + "/plain.nma", QString(), QString()));

    // No extraction folder to be had: nothing is extracted.
    const QString blocked = m_root + "/blocked";
    QFile file(blocked);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    ImportPageUnzipProgress page;
    page.setTempParent(blocked);
    page.setArchivePath(m_archives + "/plain.nma");
    QVERIFY(!page.extract());
    QVERIFY(page.extractionDir().isEmpty());
}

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
    QVERIFY(page.extract());
    QCOMPARE(page.extractionDir(), parent + "/archive3");
    QCOMPARE(page.extractionDirs(), QStringList({ parent + "/archive2", parent + "/archive3" }));
    QCOMPARE(QFileInfo(parent + "/archive2").permissions() & 0x0077, QFile::Permissions());
}

QTEST_MAIN(TestArchiveExtraction)
#include "tst_archiveextraction.moc"
