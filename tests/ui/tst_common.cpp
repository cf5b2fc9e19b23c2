// The shared window helpers: texts of sizes and recipients, widget cosmetics,
// the private temporary folders and names that come from the sender.
#include "Address.h"
#include "CryptFileDevice.h"
#include "DisplayTexts.h"
#include "FileNames.h"
#include "InlineImages.h"
#include "LogCapture.h"
#include "PasswordHolder.h"
#include "StoredFiles.h"
#include "TempFolders.h"
#include "TestEnv.h"
#include "Utils.h"
#include "WidgetHelpers.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QLabel>
#include <QTextEdit>
#include <QtTest>

#include <sys/stat.h>

namespace {

// A document layout that reports a given document size.
class FixedSizeLayout : public QAbstractTextDocumentLayout
{
public:
    // The document goes to the base class; the size is kept as given and does not depend on any
    // text.
    FixedSizeLayout(QTextDocument *document, QSizeF size)
        : QAbstractTextDocumentLayout(document)
        , m_size(size)
    {
    }
    // The base class declares these functions pure virtual, so they need bodies even though the
    // tests care about the document size alone.
    void draw(QPainter *, const PaintContext &) override { }
    int hitTest(const QPointF &, Qt::HitTestAccuracy) const override { return -1; }
    int pageCount() const override { return 1; }
    QSizeF documentSize() const override { return m_size; }
    QRectF frameBoundingRect(QTextFrame *) const override { return QRectF(QPointF(), m_size); }
    QRectF blockBoundingRect(const QTextBlock &) const override { return QRectF(); }

protected:
    void documentChanged(int, int, int) override { }

private:
    QSizeF m_size;
};

// Returns the nine permission bits, or -1 when stat fails. The mask removes the file type, so a
// folder with mode 040700 gives 0700. Links are followed, so the result describes their target.
int permissions(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

// Repeatable test bytes. The i * 7 part alone repeats every 256 bytes; adding i / 1000 shifts it
// every 1000 bytes, so swapped or repeated blocks show up. For example, byte 37 is 259 & 0xff = 3,
// and byte 1000 is 7001 & 0xff = 89.
QByteArray pattern(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char((i * 7 + i / 1000) & 0xff);
    return data;
}

} // namespace

class TestCommon : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void formatFileSize_data();
    void formatFileSize();
    void addressDisplayText_data();
    void addressDisplayText();
    void addressLists();
    void ownAddressLeftOut();

    void widgetFontSize_data();
    void widgetFontSize();
    void errorBorder();
    void fitHeaderHeight_data();
    void fitHeaderHeight();
    void failedConnectionIsLogged();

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
    // The folder TMPDIR points to during the current row; the expected temporary paths are built
    // from it.
    QString m_tmp;
};

void TestCommon::init()
{
    // Each row gets its own temporary folder, so a refused one does not leak.
    m_tmp = TestEnv::freshDir(QStringLiteral("tmp-%1").arg(QTest::currentDataTag()).replace(' ', '_'));
    // Qt takes its temporary path from this variable on Unix, so the helpers under test work below
    // m_tmp. The tag becomes part of the folder name with its spaces replaced: "plain file" gives
    // tmp-plain_file.
    qputenv("TMPDIR", m_tmp.toLocal8Bit());
}

void TestCommon::formatFileSize_data()
{
    QTest::addColumn<quint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("nothing") << quint64(0) << "0.00 bytes";
    // Either side of the first step: 1023 is still counted in bytes, while 1024 moves to the next
    // unit.
    QTest::newRow("just under a kilobyte") << quint64(1023) << "1023.00 bytes";
    QTest::newRow("one kilobyte") << quint64(1024) << "1.00 KB";
    QTest::newRow("a kilobyte and a half") << quint64(1536) << "1.50 KB";
    QTest::newRow("one megabyte") << quint64(1048576) << "1.00 MB";
    // 2^50 bytes are 1024 times 2^40. TB is the largest unit, so the number grows past 1023
    // instead of the unit changing.
    QTest::newRow("beyond terabytes stays in TB") << (quint64(1) << 50) << "1024.00 TB";
}

void TestCommon::formatFileSize()
{
    QFETCH(quint64, bytes);
    QFETCH(QString, text);
    // The leading colons are needed: inside the class the plain name means the test slot, which
    // hides the free function.
    QCOMPARE(::formatFileSize(bytes), text);
}

void TestCommon::addressDisplayText_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("alias");
    QTest::addColumn<QString>("text");
    QTest::newRow("quoted alias loses its quotes") << "john@example.org"
                                                   << "\"John Smith\""
                                                   << "John Smith <john@example.org>";
    // With an empty alias the name is taken from the address text itself.
    QTest::newRow("name part of the text when no alias") << "Jane Doe <jane@example.org>"
                                                         << ""
                                                         << "Jane Doe <jane@example.org>";
    QTest::newRow("bare address") << "bare@example.org"
                                  << ""
                                  << "bare@example.org";
    // Without a name the brackets go too, leaving the same text as for a bare address.
    QTest::newRow("angle brackets without a name") << "<bare@example.org>"
                                                   << ""
                                                   << "bare@example.org";
}

void TestCommon::addressDisplayText()
{
    QFETCH(QString, address);
    QFETCH(QString, alias);
    QFETCH(QString, text);
    QCOMPARE(::addressDisplayText(Address(1, 1, address, alias, Address::To)), text);
}

void TestCommon::addressLists()
{
    const QList<Address> addresses = { Address(1, 1, "a@x.org", "A", Address::To),
        Address(2, 1, "b@x.org", "", Address::Cc), Address(3, 1, "c@x.org", "", Address::To),
        Address(4, 1, "d@x.org", "", 7), Address(5, 1, "e@x.org", "", Address::Bcc) };
    // Starts non-empty to show that the function appends to its outputs instead of replacing them.
    QString to = QStringLiteral("kept");
    QString cc;
    QString bcc;
    ::addressesToStrings(addresses, to, cc, bcc);
    // The comma goes between two entries added by the same call, not between the earlier text and
    // the first entry, hence "keptA".
    QCOMPARE(to, QStringLiteral("keptA <a@x.org>, c@x.org"));
    QCOMPARE(cc, QStringLiteral("b@x.org"));
    QCOMPARE(bcc, QStringLiteral("e@x.org"));
}

// The own address is left out of both To and Cc, also when it comes with a display name, because
// the address part is what gets compared.
void TestCommon::ownAddressLeftOut()
{
    const QList<Address> addresses = { Address(1, 1, "me@x.org", "", Address::To),
        Address(2, 1, "Other <other@x.org>", "", Address::To), Address(3, 1, "Me <me@x.org>", "", Address::Cc),
        Address(4, 1, "ME@x.org", "", Address::Cc), Address(5, 1, "third@x.org", "", Address::Cc) };
    QString to;
    QString cc;
    QString bcc;
    ::addressesToStringsExcept(addresses, to, cc, bcc, QStringLiteral("me@x.org"));
    QCOMPARE(to, QStringLiteral("Other <other@x.org>"));
    QCOMPARE(cc, QStringLiteral("ME@x.org, third@x.org"));
    QCOMPARE(bcc, QString());
}

// The codes do not rise with the size: 4 is the largest at 14 points, while 5 and 6 go below code
// 1.
void TestCommon::widgetFontSize_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("points");
    QTest::newRow("1 is 9 points") << 1 << 9;
    QTest::newRow("2 is 10 points") << 2 << 10;
    QTest::newRow("3 is 12 points") << 3 << 12;
    QTest::newRow("4 is 14 points") << 4 << 14;
    QTest::newRow("5 is 8 points") << 5 << 8;
    QTest::newRow("6 is 7 points") << 6 << 7;
    QTest::newRow("7 keeps the size") << 7 << 11;
}

void TestCommon::widgetFontSize()
{
    QFETCH(int, code);
    QFETCH(int, points);
    QLabel label;
    QFont font = label.font();
    // A size that none of the codes 1 to 6 produces, so code 7 leaving the font alone can be told
    // from code 7 setting one.
    font.setPointSize(11);
    label.setFont(font);
    setWidgetFontSize(&label, code);
    QCOMPARE(label.font().pointSize(), points);
    // A null widget has to be accepted without a crash.
    setWidgetFontSize(nullptr, code);
}

// Setting the border twice must leave a single copy, and clearing must give back the style sheet
// the widget had before.
void TestCommon::errorBorder()
{
    const QString border = QStringLiteral("QWidget {border: 1px solid #F08080;}");
    QLabel label;
    label.setStyleSheet(QStringLiteral("color: red;"));
    setErrorBorder(&label);
    setErrorBorder(&label);
    QCOMPARE(label.styleSheet(), QStringLiteral("color: red;") + border);
    clearErrorBorder(&label);
    QCOMPARE(label.styleSheet(), QStringLiteral("color: red;"));
    // Two copies around other text: clearing removes each occurrence, not just one at the end.
    label.setStyleSheet(border + QStringLiteral("x") + border);
    clearErrorBorder(&label);
    QCOMPARE(label.styleSheet(), QStringLiteral("x"));
}

// Up to 100 the height is the document's plus 5 with the fraction cut off, so 40.7 gives 45 and
// not 46. The limit is tested on the uncut value: 100.5 is already over and gives a flat 100, less
// than the 105 for exactly 100.
void TestCommon::fitHeaderHeight_data()
{
    QTest::addColumn<qreal>("documentHeight");
    QTest::addColumn<int>("height");
    QTest::newRow("short header grows by 5") << 40.7 << 45;
    QTest::newRow("exactly 100 still fits") << 100.0 << 105;
    QTest::newRow("over 100 scrolls") << 100.5 << 100;
}

void TestCommon::fitHeaderHeight()
{
    QFETCH(qreal, documentHeight);
    QFETCH(int, height);
    QTextEdit edit;
    // The document takes ownership of the layout, so it is not deleted here. The fixed size makes
    // the result independent of fonts and text.
    edit.document()->setDocumentLayout(new FixedSizeLayout(edit.document(), QSizeF(200, documentHeight)));
    // The return value is 0 for a real edit and for null alike, so the outcome has to be read from
    // the widget's height limits.
    QCOMPARE(::fitHeaderHeight(&edit), 0);
    // Equal minimum and maximum pin the widget to one height.
    QCOMPARE(edit.minimumHeight(), height);
    QCOMPARE(edit.maximumHeight(), height);
    QCOMPARE(::fitHeaderHeight(nullptr), 0);
}

void TestCommon::failedConnectionIsLogged()
{
    QLabel sender;
    sender.setObjectName(QStringLiteral("sender"));
    LogCapture log;
    // SIGNAL and SLOT are plain strings matched at run time, so a signal that does not exist still
    // compiles and shows up only as a warning.
    connectChecked(&sender, SIGNAL(noSuchSignal()), &sender, SLOT(clear()));
    QCOMPARE(log.linesWith(QtWarningMsg, QStringLiteral("connectChecked")).size(), 1);
    QVERIFY(log.linesWith(QtWarningMsg, QStringLiteral("connectChecked")).first().contains("noSuchSignal"));
    log.clear();
    // A slot may take fewer arguments than the signal sends, so this pair is valid and must log
    // nothing.
    connectChecked(&sender, SIGNAL(linkActivated(QString)), &sender, SLOT(clear()));
    QVERIFY(log.linesWith(QStringLiteral("connectChecked")).isEmpty());
}

// The expected name is whatever follows the last slash or backslash. Where that leaves nothing,
// "." or "..", the name "attachment" takes its place; "dir/" is such a case, since nothing follows
// its slash.
void TestCommon::sharedNamesStayPlain_data()
{
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("name");
    QTest::newRow("plain name") << "report.pdf"
                                << "report.pdf";
    QTest::newRow("climbing out with slashes") << "../../.bashrc"
                                               << ".bashrc";
    QTest::newRow("absolute name") << "/etc/passwd"
                                   << "passwd";
    QTest::newRow("backslashes") << "a\\..\\b"
                                 << "b";
    QTest::newRow("drive path") << "C:\\Users\\x\\y.txt"
                                << "y.txt";
    QTest::newRow("empty") << ""
                           << "attachment";
    QTest::newRow("dot") << "."
                         << "attachment";
    QTest::newRow("dot dot") << ".."
                             << "attachment";
    QTest::newRow("trailing slash") << "dir/"
                                    << "attachment";
}

void TestCommon::sharedNamesStayPlain()
{
    QFETCH(QString, shown);
    QFETCH(QString, name);
    QCOMPARE(safeFileName(shown), name);
    const QString folder = TestEnv::freshDir(QStringLiteral("plain"));
    const QString target = fileInFolder(folder, shown);
    // Compared with the canonical folder path, because fileInFolder resolves links in the folder
    // before it adds the name.
    QCOMPARE(target, QFileInfo(folder).canonicalFilePath() + QLatin1Char('/') + name);
    // Of the storage path only the last part, ab1234, names the folder; the shown name is reduced
    // as above.
    const QString opened = attachmentTempFilePath(QStringLiteral("a/b/ab1234"), shown);
    QCOMPARE(opened, attachmentsTempDirPath() + QStringLiteral("ab1234/") + name);
}

void TestCommon::targetsStayInTheirFolder()
{
    const QString folder = TestEnv::freshDir(QStringLiteral("targets"));
    const QString outside = TestEnv::freshDir(QStringLiteral("outside"));
    // The link's target is never created, so a check that follows links would report that nothing
    // is there. The link itself has to be noticed.
    QVERIFY(QFile::link(outside + QStringLiteral("/victim"), folder + QStringLiteral("/report.pdf")));
    LogCapture log;
    QCOMPARE(fileInFolder(folder, QStringLiteral("report.pdf")), QString());
    // Reduced to report.pdf first, so it meets the same link; that makes two log lines in total.
    QCOMPARE(fileInFolder(folder, QStringLiteral("../report.pdf")), QString());
    QCOMPARE(log.linesWith(QtCriticalMsg, QStringLiteral("symbolic link")).size(), 2);
    // A folder that does not exist has no canonical path, and the result is empty.
    QCOMPARE(fileInFolder(folder + QStringLiteral("/missing"), QStringLiteral("x")), QString());
}

void TestCommon::tempFolderIsPrivate()
{
    const QString base = m_tmp + QLatin1Char('/') + QCoreApplication::applicationName();
    // These path calls also create the folders, so the modes below can be read only after them.
    QCOMPARE(attachmentsTempDirPath(), base + QStringLiteral("/attachments/"));
    QCOMPARE(inlineTempDirPath(), base + QStringLiteral("/inline/"));
    QCOMPARE(permissions(base), 0700);
    QCOMPARE(permissions(base + QStringLiteral("/attachments")), 0700);
    QCOMPARE(permissions(base + QStringLiteral("/inline")), 0700);
    // An older, looser folder of ours is tightened.
    QVERIFY(::chmod(QFile::encodeName(base).constData(), 0755) == 0);
    // Asking for the path again is what brings the mode back from 0755 to 0700.
    QCOMPARE(appTempDirPath(), base + QLatin1Char('/'));
    QCOMPARE(permissions(base), 0700);
}

void TestCommon::tempFolderRefusesPlantedEntries_data()
{
    QTest::addColumn<QString>("planted"); // what waits at the folder's name
    QTest::newRow("symbolic link to another folder") << "link";
    QTest::newRow("plain file") << "file";
    QTest::newRow("symbolic link to a missing place") << "dangling";
    QTest::newRow("inline folder as a symbolic link") << "inline-link";
}

// Puts something unexpected where the application's folder, or its inline subfolder, should be.
// Each inline helper must then return an empty path, and nothing may appear in the folder a link
// leads to.
void TestCommon::tempFolderRefusesPlantedEntries()
{
    QFETCH(QString, planted);
    const QString base = m_tmp + QLatin1Char('/') + QCoreApplication::applicationName();
    const QString elsewhere = TestEnv::freshDir(QStringLiteral("elsewhere-") + planted);
    if (planted == QLatin1String("link")) {
        QVERIFY(QFile::link(elsewhere, base));
    } else if (planted == QLatin1String("dangling")) {
        QVERIFY(QFile::link(elsewhere + QStringLiteral("/none"), base));
    } else if (planted == QLatin1String("file")) {
        // Opening for writing is enough to create the file, which closes at the end of this
        // branch.
        QFile file(base);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else {
        // Here the application folder is a real one, so the refusal has to come from the check of
        // the inline level.
        QVERIFY(QDir().mkpath(base));
        QVERIFY(QFile::link(elsewhere, base + QStringLiteral("/inline")));
    }
    LogCapture log;
    QCOMPARE(inlineTempDirPath(), QString());
    QCOMPARE(uniqueInlineTempFilePath(QStringLiteral("png")), QString());
    QCOMPARE(inlineTempFilePath(QStringLiteral("/x/y.png"), QStringLiteral("png")), QString());
    QVERIFY(!log.linesWith(QtCriticalMsg, QStringLiteral("Refusing temp dir")).isEmpty());
    QVERIFY(QDir(elsewhere).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

void TestCommon::attachmentCopiesGetTheirOwnFolder()
{
    // Two attachments with the same file name but different storage names, so opening one does not
    // overwrite the other.
    const QString one = attachmentTempFilePath(QStringLiteral("a/b/ab111"), QStringLiteral("photo.jpg"));
    const QString two = attachmentTempFilePath(QStringLiteral("c/d/cd222"), QStringLiteral("photo.jpg"));
    QVERIFY(one != two);
    QCOMPARE(QFileInfo(one).fileName(), QStringLiteral("photo.jpg"));
    // The last part alone counts, so the climbing parts before it have no effect.
    QCOMPARE(attachmentTempDirPath(QStringLiteral("a/b/../../x")), attachmentsTempDirPath() + QStringLiteral("x/"));
    // The first two characters become two folder levels above the full name.
    QCOMPARE(relativeStoragePath(QStringLiteral("ab1234")), QStringLiteral("a/b/ab1234"));
}

void TestCommon::storedFileDecrypts_data()
{
    QTest::addColumn<QByteArray>("password");
    QTest::newRow("without application password") << QByteArray();
    QTest::newRow("with application password") << QByteArrayLiteral("secret");
}

void TestCommon::storedFileDecrypts()
{
    QFETCH(QByteArray, password);
    PasswordHolder::instance()->setPassword(password);
    // The first four letters of both tags are "with", so both rows use e/f/efwith; Truncate below
    // drops what the first row wrote.
    const QString relative
        = relativeStoragePath(QStringLiteral("ef") + QString::fromLatin1(QTest::currentDataTag()).left(4));
    QVERIFY(QDir().mkpath(QFileInfo(Utils::filesDirFilePath(relative)).path()));
    // 2097169 bytes: large enough to need several blocks, with 17 odd bytes so that the last block
    // is a partial one.
    const QByteArray content = pattern(2 * 1024 * 1024 + 17);
    {
        // The inner scope destroys the device, which closes the file before it is read back below.
        CryptFileDevice out(Utils::filesDirFilePath(relative), PasswordHolder::instance()->password(),
            PasswordHolder::instance()->salt());
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(out.write(content), qint64(content.size()));
    }
    QFile raw(Utils::filesDirFilePath(relative));
    QVERIFY(raw.open(QIODevice::ReadOnly));
    // Without a password the stored bytes equal the content; with one they must differ. Comparing
    // two booleans also keeps megabytes of data out of a failure message.
    QCOMPARE(raw.readAll() == content, password.isEmpty());
    const QString target = m_tmp + QStringLiteral("/plain.bin");
    QVERIFY(decryptStoredFile(relative, target));
    QFile plain(target);
    QVERIFY(plain.open(QIODevice::ReadOnly));
    QVERIFY(plain.readAll() == content);
    // The holder is shared by the whole process, so the password is taken back before the next
    // test.
    PasswordHolder::instance()->setPassword(QByteArray());
}

// A failed decryption returns false but still leaves a target of zero bytes. Callers have to go by
// the return value, not by whether the file exists.
void TestCommon::missingStoredFileLeavesEmptyTarget()
{
    const QString target = m_tmp + QStringLiteral("/shown.txt");
    LogCapture log;
    QVERIFY(!decryptStoredFile(QStringLiteral("z/z/zz-missing"), target));
    QVERIFY(QFile::exists(target));
    QCOMPARE(QFileInfo(target).size(), qint64(0));
    QCOMPARE(log.linesWith(QtCriticalMsg, QStringLiteral("Cannot open cryptfiledevice")).size(), 1);
}

void TestCommon::imageCopies()
{
    const QString source = m_tmp + QStringLiteral("/picture");
    QImage rgb(8, 8, QImage::Format_RGB32);
    rgb.fill(Qt::red);
    // The format is passed explicitly because the file name has no suffix to derive it from.
    QVERIFY(rgb.save(source, "PNG"));
    // A content-sniffed PNG of RGB32 pixels is written as jpg.
    const QUrl named = copyImageToTempDir(QUrl::fromLocalFile(source), false);
    // With false the copy keeps the base name; the suffix comes from the pixel format, not from
    // the source file's type.
    QCOMPARE(named.toLocalFile(), inlineTempDirPath() + QStringLiteral("picture.jpg"));
    QVERIFY(!QImage(named.toLocalFile()).isNull());
    // With true each copy gets a name of its own, so two copies of one source do not share a file.
    const QUrl first = copyImageToTempDir(QUrl::fromLocalFile(source), true);
    const QUrl second = copyImageToTempDir(QUrl::fromLocalFile(source), true);
    QVERIFY(first.isLocalFile() && second.isLocalFile() && first != second);
    LogCapture log;
    // An address that is not a local file is refused with one warning and an empty URL, not
    // downloaded.
    QCOMPARE(copyImageToTempDir(QUrl(QStringLiteral("https://example.org/a.png")), true), QUrl());
    QCOMPARE(log.linesWith(QtWarningMsg, QStringLiteral("Image is not local file")).size(), 1);
    QCOMPARE(copyImageToTempDir(QUrl::fromLocalFile(m_tmp + QStringLiteral("/none.png")), true), QUrl());
    // A format with an alpha channel gets png, unlike the RGB32 image above, since jpg cannot hold
    // transparency.
    QCOMPARE(imageFormatSuffix(QImage::Format_ARGB32), QByteArray("png"));
}

QTEST_MAIN(TestCommon)
#include "tst_common.moc"
