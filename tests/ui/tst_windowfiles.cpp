// The files the windows make: names that come from the sender, the private
// temporary folders, decrypted copies of stored files and picture copies.
#include "CryptFileDevice.h"
#include "FileNames.h"
#include "InlineImages.h"
#include "LogCapture.h"
#include "PasswordHolder.h"
#include "StoredFiles.h"
#include "TempFolders.h"
#include "TestEnv.h"
#include "Utils.h"

#include <QApplication>
#include <QtTest>

#include <sys/stat.h>

namespace {

// Gives the nine rwx bits of the mode, or -1 when stat fails, a value that no real mode can equal.
// stat follows symbolic links, so for a link it reports the target.
int permissions(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

// Deterministic test bytes. i * 7 alone repeats after 256 bytes, so i / 1000 is added to make
// later blocks differ: byte 0 is 0, while byte 1024 is (7168 + 1) & 0xff = 1. A block swapped or
// repeated during encryption would therefore show up.
QByteArray pattern(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char((i * 7 + i / 1000) & 0xff);
    return data;
}

} // namespace

class TestWindowFiles : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void sharedNamesStayPlain_data();
    void sharedNamesStayPlain();
    void targetsStayInTheirFolder();
    void tempFolderIsPrivate();
    void tempFolderRefusesPlantedEntries_data();
    void tempFolderRefusesPlantedEntries();
    void attachmentCopiesGetTheirOwnFolder();

    void storedFileDecrypts_data();
    void storedFileDecrypts();
    void missingStoredFileLeavesEmptyTarget();
    void imageCopies();

private:
    QString m_tmp;
};

// Qt Test runs this before each data row, not once per test function, so m_tmp and TMPDIR change
// from row to row.
void TestWindowFiles::init()
{
    // Each row gets its own temporary folder, so a refused one does not leak.
    m_tmp = TestEnv::freshDir(QStringLiteral("tmp-%1").arg(QTest::currentDataTag()).replace(' ', '_'));
    // Has to be set before a test asks for a temporary path; tempFolderIsPrivate shows that the
    // application's folder is then found under m_tmp.
    qputenv("TMPDIR", m_tmp.toLocal8Bit());
}

void TestWindowFiles::sharedNamesStayPlain_data()
{
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("name");
    QTest::newRow("plain name") << "report.pdf"
                                << "report.pdf";
    QTest::newRow("climbing out with slashes") << "../../.bashrc"
                                               << ".bashrc";
    QTest::newRow("absolute name") << "/etc/passwd"
                                   << "passwd";
    // Backslashes count as separators on this platform too, although they are legal in its file
    // names.
    QTest::newRow("backslashes") << "a\\..\\b"
                                 << "b";
    QTest::newRow("drive path") << "C:\\Users\\x\\y.txt"
                                << "y.txt";
    QTest::newRow("empty") << ""
                           << "attachment";
    // "." and ".." name folders rather than files, so the fixed fallback name takes their place.
    QTest::newRow("dot") << "."
                         << "attachment";
    QTest::newRow("dot dot") << ".."
                             << "attachment";
    // Nothing follows the last separator, so the fallback is used and not "dir".
    QTest::newRow("trailing slash") << "dir/"
                                    << "attachment";
}

// Runs one shown name through the three functions that turn it into a file name or path, which
// must agree on the result. For "a\..\b" the last part is "b", so the target is folder/b and the
// opened copy is ab1234/b in the attachments folder.
void TestWindowFiles::sharedNamesStayPlain()
{
    QFETCH(QString, shown);
    QFETCH(QString, name);
    QCOMPARE(safeFileName(shown), name);
    const QString folder = TestEnv::freshDir(QStringLiteral("plain"));
    const QString target = fileInFolder(folder, shown);
    // The expected path is built from the canonical folder, because fileInFolder resolves links in
    // the folder's own path.
    QCOMPARE(target, QFileInfo(folder).canonicalFilePath() + QLatin1Char('/') + name);
    const QString opened = attachmentTempFilePath(QStringLiteral("a/b/ab1234"), shown);
    QCOMPARE(opened, attachmentsTempDirPath() + QStringLiteral("ab1234/") + name);
}

// The link's target, outside/victim, is never created. QFile::exists() follows links and would
// report such a name as free, so the link itself has to be noticed.
void TestWindowFiles::targetsStayInTheirFolder()
{
    const QString folder = TestEnv::freshDir(QStringLiteral("targets"));
    const QString outside = TestEnv::freshDir(QStringLiteral("outside"));
    QVERIFY(QFile::link(outside + QStringLiteral("/victim"), folder + QStringLiteral("/report.pdf")));
    LogCapture log;
    QCOMPARE(fileInFolder(folder, QStringLiteral("report.pdf")), QString());
    // The name is first reduced to report.pdf and so meets the same link, which is why two log
    // lines are expected below.
    QCOMPARE(fileInFolder(folder, QStringLiteral("../report.pdf")), QString());
    QCOMPARE(log.linesWith(QtCriticalMsg, QStringLiteral("symbolic link")).size(), 2);
    // A folder that does not exist gives an empty path as well; it is not created on demand.
    QCOMPARE(fileInFolder(folder + QStringLiteral("/missing"), QStringLiteral("x")), QString());
}

// The path functions create the folders as they are called, so the path comparisons have to run
// before the permissions are read.
void TestWindowFiles::tempFolderIsPrivate()
{
    const QString base = m_tmp + QLatin1Char('/') + QCoreApplication::applicationName();
    QCOMPARE(attachmentsTempDirPath(), base + QStringLiteral("/attachments/"));
    QCOMPARE(inlineTempDirPath(), base + QStringLiteral("/inline/"));
    QCOMPARE(permissions(base), 0700);
    QCOMPARE(permissions(base + QStringLiteral("/attachments")), 0700);
    QCOMPARE(permissions(base + QStringLiteral("/inline")), 0700);
    // An older, looser folder of ours is tightened.
    QVERIFY(::chmod(QFile::encodeName(base).constData(), 0755) == 0);
    // Asking again for a folder that already exists must still repair its mode, so the check
    // cannot be limited to the moment of creation.
    QCOMPARE(appTempDirPath(), base + QLatin1Char('/'));
    QCOMPARE(permissions(base), 0700);
}

void TestWindowFiles::tempFolderRefusesPlantedEntries_data()
{
    QTest::addColumn<QString>("planted"); // what waits at the folder's name
    QTest::newRow("symbolic link to another folder") << "link";
    QTest::newRow("plain file") << "file";
    QTest::newRow("symbolic link to a missing place") << "dangling";
    QTest::newRow("inline folder as a symbolic link") << "inline-link";
}

// The entry is planted before the first path request of the row. Three rows block the
// application's own folder; the last one makes that folder properly and blocks the inline folder
// inside it, so both levels are covered.
void TestWindowFiles::tempFolderRefusesPlantedEntries()
{
    QFETCH(QString, planted);
    const QString base = m_tmp + QLatin1Char('/') + QCoreApplication::applicationName();
    const QString elsewhere = TestEnv::freshDir(QStringLiteral("elsewhere-") + planted);
    if (planted == QLatin1String("link")) {
        QVERIFY(QFile::link(elsewhere, base));
    } else if (planted == QLatin1String("dangling")) {
        QVERIFY(QFile::link(elsewhere + QStringLiteral("/none"), base));
    } else if (planted == QLatin1String("file")) {
        QFile file(base);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else {
        QVERIFY(QDir().mkpath(base));
        QVERIFY(QFile::link(elsewhere, base + QStringLiteral("/inline")));
    }
    LogCapture log;
    QCOMPARE(inlineTempDirPath(), QString());
    // The functions that build on the folder pass its empty result on, instead of joining a file
    // name to it and pointing at the root.
    QCOMPARE(uniqueInlineTempFilePath(QStringLiteral("png")), QString());
    QCOMPARE(inlineTempFilePath(QStringLiteral("/x/y.png"), QStringLiteral("png")), QString());
    QVERIFY(!log.linesWith(QtCriticalMsg, QStringLiteral("Refusing temp dir")).isEmpty());
    // Nothing may have been created through the link before it was refused.
    QVERIFY(QDir(elsewhere).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

// Equal file names stay apart because each copy goes into a folder named after the last part of
// its storage path: ab111/photo.jpg and cd222/photo.jpg.
void TestWindowFiles::attachmentCopiesGetTheirOwnFolder()
{
    const QString one = attachmentTempFilePath(QStringLiteral("a/b/ab111"), QStringLiteral("photo.jpg"));
    const QString two = attachmentTempFilePath(QStringLiteral("c/d/cd222"), QStringLiteral("photo.jpg"));
    QVERIFY(one != two);
    QCOMPARE(QFileInfo(one).fileName(), QStringLiteral("photo.jpg"));
    // Just the last part, "x", is used, so ".." parts in a storage path cannot lead out of the
    // attachments folder.
    QCOMPARE(attachmentTempDirPath(QStringLiteral("a/b/../../x")), attachmentsTempDirPath() + QStringLiteral("x/"));
    // The first two characters become two folder levels above the full name.
    QCOMPARE(relativeStoragePath(QStringLiteral("ab1234")), QStringLiteral("a/b/ab1234"));
}

void TestWindowFiles::storedFileDecrypts_data()
{
    QTest::addColumn<QByteArray>("password");
    QTest::newRow("without application password") << QByteArray();
    QTest::newRow("with application password") << QByteArrayLiteral("secret");
}

// Writes a stored file through CryptFileDevice, looks at its raw bytes, then has decryptStoredFile
// turn it back into a plain copy.
void TestWindowFiles::storedFileDecrypts()
{
    QFETCH(QByteArray, password);
    PasswordHolder::instance()->setPassword(password);
    // The first four letters of both row names are "with", so both rows use e/f/efwith; the
    // Truncate flag below lets the second row start from an empty file.
    const QString relative
        = relativeStoragePath(QStringLiteral("ef") + QString::fromLatin1(QTest::currentDataTag()).left(4));
    QVERIFY(QDir().mkpath(QFileInfo(Utils::filesDirFilePath(relative)).path()));
    // Over 2 MiB and 17 bytes more, so that a copy made in blocks also has to handle a short last
    // one.
    const QByteArray content = pattern(2 * 1024 * 1024 + 17);
    {
        // The block destroys the device, and so closes the file, before the raw bytes are read.
        CryptFileDevice out(Utils::filesDirFilePath(relative), PasswordHolder::instance()->password(),
            PasswordHolder::instance()->salt());
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(out.write(content), qint64(content.size()));
    }
    QFile raw(Utils::filesDirFilePath(relative));
    QVERIFY(raw.open(QIODevice::ReadOnly));
    // Without a password the stored bytes equal the content; with one they must differ.
    QCOMPARE(raw.readAll() == content, password.isEmpty());
    const QString target = m_tmp + QStringLiteral("/plain.bin");
    QVERIFY(decryptStoredFile(relative, target));
    QFile plain(target);
    QVERIFY(plain.open(QIODevice::ReadOnly));
    QVERIFY(plain.readAll() == content);
    // The holder is shared by the whole process, so the password is cleared for the tests that
    // follow.
    PasswordHolder::instance()->setPassword(QByteArray());
}

// A failed decryption returns false, yet the target exists afterwards with size 0. Callers have to
// go by the return value and not by the file's existence.
void TestWindowFiles::missingStoredFileLeavesEmptyTarget()
{
    const QString target = m_tmp + QStringLiteral("/shown.txt");
    LogCapture log;
    QVERIFY(!decryptStoredFile(QStringLiteral("z/z/zz-missing"), target));
    QVERIFY(QFile::exists(target));
    QCOMPARE(QFileInfo(target).size(), qint64(0));
    QCOMPARE(log.linesWith(QtCriticalMsg, QStringLiteral("Cannot open cryptfiledevice")).size(), 1);
}

// The source name has no suffix, so its format must come from the content. With false the copy
// keeps the source's base name; with true each call gives a new name, even for the same source.
void TestWindowFiles::imageCopies()
{
    const QString source = m_tmp + QStringLiteral("/picture");
    QImage rgb(8, 8, QImage::Format_RGB32);
    rgb.fill(Qt::red);
    QVERIFY(rgb.save(source, "PNG"));
    // A content-sniffed PNG of RGB32 pixels is written as jpg.
    const QUrl named = copyImageToTempDir(QUrl::fromLocalFile(source), false);
    QCOMPARE(named.toLocalFile(), inlineTempDirPath() + QStringLiteral("picture.jpg"));
    QVERIFY(!QImage(named.toLocalFile()).isNull());
    const QUrl first = copyImageToTempDir(QUrl::fromLocalFile(source), true);
    const QUrl second = copyImageToTempDir(QUrl::fromLocalFile(source), true);
    QVERIFY(first.isLocalFile() && second.isLocalFile() && first != second);
    LogCapture log;
    // A URL that is not local is refused with a warning and an empty URL; a local file that is
    // missing also gives an empty URL.
    QCOMPARE(copyImageToTempDir(QUrl(QStringLiteral("https://example.org/a.png")), true), QUrl());
    QCOMPARE(log.linesWith(QtWarningMsg, QStringLiteral("Image is not local file")).size(), 1);
    QCOMPARE(copyImageToTempDir(QUrl::fromLocalFile(m_tmp + QStringLiteral("/none.png")), true), QUrl());
    QCOMPARE(imageFormatSuffix(QImage::Format_ARGB32), QByteArray("png"));
}

QTEST_MAIN(TestWindowFiles)
#include "tst_windowfiles.moc"
