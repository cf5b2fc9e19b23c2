// "Save to PDF" from the message menu of the real main window: the file
// chosen through the prompt holds the message the menu was opened on, with
// its header (read back with
// pdftotext) and success is told only when the file was written; a path
// that cannot be written gives a warning and no success box.
#include "MainWindowFixture.h"

#include <QFile>
#include <QListView>
#include <QProcess>
#include <QWebFrame>
#include <QWebView>
#include <QtPlugin>

Q_IMPORT_PLUGIN(QtWebKitPlugin)

using namespace WindowFixture;

namespace {

// Answers the file dialog with a preset path and logs the question in the same list as the message
// boxes, so a test can compare the questions and their order in one go.
class PdfPrompt : public WindowPrompt
{
public:
    QString saveFileName(QWidget *, const QString &caption, const QString &path, const QString &filter) override
    {
        boxes << QStringLiteral("file|%1|%2|%3").arg(caption, path, filter);
        return fileAnswer;
    }
    // The path handed back as the user's choice; empty stands for a cancelled dialog. Each test
    // that opens the dialog sets or clears it first.
    QString fileAnswer;
};

// Converts the file with the pdftotext program, where "-" sends the text to standard output. If
// the program does not finish within 30 seconds or exits with an error, a marker is returned that
// holds none of the searched words, so the caller's check fails and prints the marker.
QString pdfText(const QString &path)
{
    QProcess process;
    process.start(QStringLiteral("pdftotext"), { path, QStringLiteral("-") });
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return QStringLiteral("<pdftotext failed>");
    return QString::fromUtf8(process.readAllStandardOutput());
}

} // namespace

class TestSavePdf : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void savesThePreviewedMessage();
    void unwritablePathWarns_data();
    void unwritablePathWarns();
    void savedFileIsNamedPdf();
    void cancelledDialogSavesNothing();

private:
    QListView *list() { return m_window->findChild<QListView *>(QStringLiteral("messagesListView")); }
    void saveThroughMenu();

    // Declared before m_window, so it is destroyed after the window that may still ask it
    // something.
    PdfPrompt m_prompt;
    int m_messageId = 0;
    QString m_dir;
    std::unique_ptr<MainWindow> m_window;
};

void TestSavePdf::initTestCase()
{
    freshProfile(&m_prompt);
    {
        // This first window lives only inside the block. It is gone before the second one opens,
        // so the message listed there has to come from what was stored.
        auto window = startedWindow();
        QVERIFY(window);
        const int account = addAccount(QStringLiteral("ann@example.org"), QStringLiteral("Ann"), 2);
        Email email
            = message(account, 0, QStringLiteral("Quarterly zebra report"), QStringLiteral("bo@example.org"), 1);
        email.setEmailText(QString());
        // "pelican" occurs only in the body and "zebra" only in the subject, so the two searches
        // in the PDF tell body and header apart.
        email.setEmailHtml(QStringLiteral("<p>Figures for the <b>pelican</b> department.</p>"));
        QVERIFY(Manager::instance()->addEmail(&email));
        m_messageId = email.id();
    }
    m_window = startedWindow();
    QVERIFY(m_window);
    selectFolder(m_window.get(), 0, 0);
    m_window->selectMailbox();
    QTRY_COMPARE(list()->model()->rowCount(), 1);
    list()->selectionModel()->setCurrentIndex(list()->model()->index(0, 0), QItemSelectionModel::ClearAndSelect);
    auto *view = m_window->findChild<QWebView *>(QStringLiteral("webViewMessage"));
    // The preview is filled after the selection changes, so the test waits for the body text
    // before any save is tried.
    QTRY_VERIFY(view->page()->mainFrame()->toPlainText().contains(QLatin1String("pelican")));
    m_dir = QDir(QDir::tempPath()).filePath(QStringLiteral("pdf-out"));
    // Clears what an earlier run left behind; otherwise an old PDF could pass for a newly written
    // one.
    QDir(m_dir).removeRecursively();
    QVERIFY(QDir().mkpath(m_dir));
}

void TestSavePdf::cleanupTestCase()
{
    // The window is closed while the prompt is still installed, and only then is the prompt taken
    // out.
    m_window.reset();
    UserPrompt::install(nullptr);
}

// Runs before every test and every data row, so the box lists compared below hold the entries of
// one save only. The menu choice is set after the reset.
void TestSavePdf::init()
{
    m_prompt.reset();
    m_prompt.menuChoice = QStringLiteral("Save to PDF");
}

// Calls the menu handler directly with the centre of the first row; the prompt then picks the
// entry named in menuChoice.
void TestSavePdf::saveThroughMenu()
{
    const QModelIndex index = list()->model()->index(0, 0);
    m_window->contextMenuOfMessagesTable(list()->visualRect(index).center());
}

void TestSavePdf::savesThePreviewedMessage()
{
    m_prompt.fileAnswer = QDir(m_dir).filePath(QStringLiteral("report.pdf"));
    saveThroughMenu();
    // The proposed name is the subject plus ".pdf" in the home folder. The answer points
    // elsewhere, and the file is read back from there.
    QCOMPARE(m_prompt.boxes,
        QStringList({ "file|Save Message as PDF|" + QDir::homePath() + "/Quarterly zebra report.pdf|PDF Files (*.pdf)",
            "information|" + QCoreApplication::applicationName() + "|Message was successfully saved" }));
    const QString text = pdfText(m_prompt.fileAnswer);
    QVERIFY2(text.contains(QLatin1String("pelican")), qPrintable(text));
    QVERIFY2(text.contains(QLatin1String("Quarterly zebra report")), qPrintable(text));
}

void TestSavePdf::unwritablePathWarns_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("a folder that does not exist") << QStringLiteral("missing/folder/report.pdf");
    // An empty path selects the existing folder named folder.pdf in the test body.
    QTest::newRow("a path that is a folder") << QString();
}

void TestSavePdf::unwritablePathWarns()
{
    QFETCH(QString, path);
    // A folder named like the file the dialog returned.
    const QString folder = QDir(m_dir).filePath(QStringLiteral("folder.pdf"));
    QVERIFY(QDir().mkpath(folder));
    m_prompt.fileAnswer = path.isEmpty() ? folder : QDir(m_dir).filePath(path);
    saveThroughMenu();
    // The file question and one warning, nothing else.
    QCOMPARE(m_prompt.boxes.size(), 2);
    const QString warning = "warning|" + QCoreApplication::applicationName() + "|The message could not be saved";
    QVERIFY2(m_prompt.boxes.last().startsWith(warning), qPrintable(m_prompt.boxes.join('\n')));
    QVERIFY(m_prompt.boxes.filter(QStringLiteral("successfully")).isEmpty());
}

void TestSavePdf::savedFileIsNamedPdf()
{
    // The dialog may return the name as typed, without the filter's suffix.
    const QString typed = QDir(m_dir).filePath(QStringLiteral("Bulk 2999"));
    m_prompt.fileAnswer = typed;
    saveThroughMenu();
    QVERIFY2(m_prompt.boxes.last().endsWith(QLatin1String("Message was successfully saved")),
        qPrintable(m_prompt.boxes.join('\n')));
    // "Bulk 2999" must end up as "Bulk 2999.pdf", with no file left under the bare name.
    QVERIFY(!QFileInfo::exists(typed));
    QVERIFY2(pdfText(typed + QStringLiteral(".pdf")).contains(QLatin1String("pelican")), qPrintable(typed));
}

void TestSavePdf::cancelledDialogSavesNothing()
{
    m_prompt.fileAnswer.clear();
    saveThroughMenu();
    // The file question is the only entry: cancelling brings neither a success box nor a warning.
    QCOMPARE(m_prompt.boxes,
        QStringList {
            "file|Save Message as PDF|" + QDir::homePath() + "/Quarterly zebra report.pdf|PDF Files (*.pdf)" });
}

QTEST_MAIN(TestSavePdf)
#include "tst_savepdf.moc"
