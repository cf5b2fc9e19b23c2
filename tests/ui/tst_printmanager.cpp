// Printing into PDF through the print seam, read back with pdftotext: the
// header, several messages in one document, a message whose remote content
// is blocked, and a desktop without any way to print.
#include "CountingHttpServer.h"
#include "PrintManager.h"
#include "ReadingFixture.h"

#include <QProcess>
#include <QtTest>

using namespace ReadingFixture;

namespace {

// Given to PrintManager::setPrinterCount in noPrinterAtAll, so that the count is zero on a machine
// with printers as well.
int noPrinters()
{
    return 0;
}

QString pdfText(const QString &path)
{
    QProcess process;
    process.start(QStringLiteral("pdftotext"), { QStringLiteral("-layout"), path, QStringLiteral("-") });
    process.waitForFinished(30000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Takes the number from the "Pages:" line of pdfinfo. Without such a line, as when the tool does
// not run, the result is -1, which equals no real page count and so fails the comparison.
int pdfPages(const QString &path)
{
    QProcess process;
    process.start(QStringLiteral("pdfinfo"), { path });
    process.waitForFinished(30000);
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)"))
                                              .match(QString::fromUtf8(process.readAllStandardOutput()));
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

} // namespace

// The slots run in the order of their declaration and share one engine, one account, one prompt
// and one web server. A printing test stores its message, puts the answer to the print question
// into the prompt, prints, and reads the PDF back as text. Answers, boxes and recorded requests
// outlive a test, so a test that depends on them sets or clears them first.
class TestPrintManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void oneMessage();
    void twoMessagesOneDocument();
    void olderPrintToFileAsksForAName();
    void blockedMessageMakesNoRequest();
    void unsafeHtmlIsCleaned();
    void noPrinterAtAll();

private:
    // All printouts go to the temporary folder under fixed names, so a new test needs a name of
    // its own or it may read the PDF of another.
    QString pdfPath(const QString &name) const { return QDir::temp().filePath(name); }

    Manager *m_manager = nullptr;
    int m_account = 0;
    ReadingPrompt m_prompt;
    CountingHttpServer m_server;
};

// The engine must run before an account can be added to it. A failed QVERIFY leaves the function
// at once, and Qt Test then runs none of the test functions.
void TestPrintManager::initTestCase()
{
    QVERIFY(m_server.start());
    m_manager = startEngine();
    QVERIFY(m_manager);
    m_account = addAccount(m_manager);
    QVERIFY(m_account > 0);
    UserPrompt::install(&m_prompt);
}

// The installed prompt is a member of this object, so it is taken out before the object goes.
void TestPrintManager::cleanupTestCase()
{
    UserPrompt::install(nullptr);
    delete m_manager;
}

void TestPrintManager::oneMessage()
{
    Message message;
    // The tags must come out as typed. If the subject were taken for HTML, the PDF would read
    // "Quarterly figures" and the Subject check below would fail.
    message.subject = QStringLiteral("Quarterly <b>figures</b>");
    message.text = QStringLiteral("line one\nline two <i>");
    message.cc = QStringList { QStringLiteral("Cy <c@x.org>") };
    message.messageId = QStringLiteral("<print-one@x>");
    const int id = addMessage(m_manager, m_account, message);
    const QString pdf = pdfPath(QStringLiteral("one.pdf"));
    m_prompt.printAnswer = pdf;
    PrintManager().printEmail(id);
    const QString text = pdfText(pdf);
    QVERIFY2(text.contains(QLatin1String("From: \"Bob\" <b@x.org>")), qPrintable(text));
    QVERIFY2(text.contains(QLatin1String("Sent: ")), qPrintable(text));
    QVERIFY2(text.contains(QLatin1String("Subject: Quarterly <b>figures</b>")), qPrintable(text));
    QVERIFY2(text.contains(QLatin1String("Cc: Cy <c@x.org>")), qPrintable(text));
    // No Bcc was set on the message, so the header must leave out the whole row, label included.
    QVERIFY2(!text.contains(QLatin1String("Bcc:")), qPrintable(text));
    QVERIFY2(
        text.contains(QLatin1String("line one")) && text.contains(QLatin1String("line two <i>")), qPrintable(text));
    // The check before has found both texts, so neither index is -1 here and the comparison speaks
    // about their order.
    QVERIFY(text.indexOf(QLatin1String("line one")) < text.indexOf(QLatin1String("line two")));
}

void TestPrintManager::twoMessagesOneDocument()
{
    Message first;
    first.subject = QStringLiteral("First of two");
    first.html = QStringLiteral("<p>alpha body</p>");
    first.messageId = QStringLiteral("<print-a@x>");
    Message second;
    second.subject = QStringLiteral("Second of two");
    second.html = QStringLiteral("<p>beta body</p>");
    second.messageId = QStringLiteral("<print-b@x>");
    // A braced list is evaluated from left to right, so the first message is stored before the
    // second and the ids stand in that order.
    const QList<int> ids { addMessage(m_manager, m_account, first), addMessage(m_manager, m_account, second) };
    const QString pdf = pdfPath(QStringLiteral("two.pdf"));
    m_prompt.printAnswer = pdf;
    PrintManager().printEmails(ids);
    const QString text = pdfText(pdf);
    for (const char *expected : { "First of two", "alpha body", "Second of two", "beta body" })
        QVERIFY2(text.contains(QLatin1String(expected)), qPrintable(text));
    // Both bodies are a single short line and would fit on one sheet; two pages therefore mean
    // that the second message begins on a new one.
    QCOMPARE(pdfPages(pdf), 2);
}

void TestPrintManager::olderPrintToFileAsksForAName()
{
    Message message;
    message.subject = QStringLiteral("Asked for a name");
    message.text = QStringLiteral("body");
    message.messageId = QStringLiteral("<print-name@x>");
    const int id = addMessage(m_manager, m_account, message);
    const QString pdf = pdfPath(QStringLiteral("named.pdf"));
    // The answer "FILE:" is not a path but stands for printing to a file without a name.
    // PrintManager then has to ask for one, which the prompt answers with saveAnswer and records
    // as "save|Save message".
    m_prompt.printAnswer = QStringLiteral("FILE:");
    m_prompt.saveAnswer = pdf;
    PrintManager().printEmail(id);
    QCOMPARE(m_prompt.boxes.last(), QStringLiteral("save|Save message"));
    QVERIFY(pdfText(pdf).contains(QLatin1String("Asked for a name")));

    // No name chosen: nothing printed.
    QFile::remove(pdf);
    // The first printout was deleted just before; left in place, it would make the final check
    // fail although nothing was printed.
    m_prompt.saveAnswer.clear();
    PrintManager().printEmail(id);
    QVERIFY(!QFile::exists(pdf));
}

void TestPrintManager::blockedMessageMakesNoRequest()
{
    Message message;
    message.subject = QStringLiteral("Blocked pictures");
    // Two ways to reach the server, a picture element and a background in a style, because
    // blocking one does not imply blocking the other.
    message.html = QStringLiteral("<p>text</p><img src=\"%1/print.png\"><div style=\"background: url(%1/bg.png)\">"
                                  "x</div>")
                       .arg(m_server.base());
    message.messageId = QStringLiteral("<print-blocked@x>");
    const int id = addMessage(m_manager, m_account, message);
    // Forgets the requests of earlier tests, so that the comparisons below see those of this
    // printout.
    m_server.clear();
    const QString pdf = pdfPath(QStringLiteral("blocked.pdf"));
    m_prompt.printAnswer = pdf;
    PrintManager().printEmail(id);
    QVERIFY(pdfText(pdf).contains(QLatin1String("Blocked pictures")));
    // Leaves time for a request that was sent late to arrive; without the wait an empty list could
    // merely mean that the check came too early.
    QTest::qWait(200);
    QCOMPARE(m_server.paths(), QStringList());

    // Once shown, the printout loads them.
    QVERIFY(m_manager->setEmailRemoteContentState(id, false));
    PrintManager().printEmail(id);
    // Read without waiting, so printEmail must not return before the pictures were requested.
    // Their order of arrival is not fixed, hence the sorting.
    QStringList paths = m_server.paths();
    paths.sort();
    QCOMPARE(paths, (QStringList { QStringLiteral("/bg.png"), QStringLiteral("/print.png") }));
}

// A received body is stored as it came: the printout cleans it as the
// message page does, with remote content shown.
void TestPrintManager::unsafeHtmlIsCleaned()
{
    Message message;
    message.subject = QStringLiteral("Unsafe print");
    // One arg() call fills all the %1 marks. Whatever must not act points below /ran: the refresh,
    // the scripts, the frame, the style sheet, and the base address, which would turn relative.png
    // into /ran/relative.png. The last tag ends inside its attribute, so markup that follows the
    // body could be swallowed into the address. The one picture that may load is /print.png.
    message.html = QStringLiteral("<html><head><meta http-equiv=\"refresh\" content=\"0; url=%1/ran\"></head>"
                                  "<body><p>kept text</p><script>new Image().src='%1/ran';"
                                  "document.write('SCRIPT-RAN')</script>"
                                  "<img src=\"nothing.png\" onerror=\"new Image().src='%1/ran'\">"
                                  "<iframe src=\"%1/ran\"></iframe><link rel=\"stylesheet\" href=\"%1/ran.css\">"
                                  "<base href=\"%1/ran/\"><img src=\"relative.png\">"
                                  "<img src=\"%1/print.png\"><img src=\"%1/ran?")
                       .arg(m_server.base());
    message.messageId = QStringLiteral("<print-unsafe@x>");
    const int id = addMessage(m_manager, m_account, message);
    // Remote content is allowed here, so a missing request is owed to the cleaning and not to the
    // blocking.
    QVERIFY(m_manager->setEmailRemoteContentState(id, false));
    m_server.clear();
    const QString pdf = pdfPath(QStringLiteral("unsafe.pdf"));
    m_prompt.printAnswer = pdf;
    PrintManager().printEmail(id);
    const QString text = pdfText(pdf);
    QVERIFY2(text.contains(QLatin1String("kept text")), qPrintable(text));
    QVERIFY2(!text.contains(QLatin1String("SCRIPT-RAN")), qPrintable(text));
    QTest::qWait(200);
    // The exact list shows two things: the permitted picture was fetched, and nothing below /ran
    // was.
    QCOMPARE(m_server.paths(), QStringList { QStringLiteral("/print.png") });
}

void TestPrintManager::noPrinterAtAll()
{
    PrintManager::setPrinterCount(&noPrinters);
    m_prompt.boxes.clear();
    // An answer is ready although no question is expected: if printing went ahead, it would write
    // never.pdf and the last check would find it.
    m_prompt.printAnswer = pdfPath(QStringLiteral("never.pdf"));
    PrintManager().printEmail(1);
    // Put back before the comparisons, since a failed one returns at once and would leave the
    // replaced count in force.
    PrintManager::setPrinterCount(nullptr);
    QCOMPARE(m_prompt.boxes,
        QStringList {
            QStringLiteral("warning|No available printers|No printers are installed. Please setup printer.") });
    QVERIFY(!QFile::exists(pdfPath(QStringLiteral("never.pdf"))));
}

QTEST_MAIN(TestPrintManager)
#include "tst_printmanager.moc"
