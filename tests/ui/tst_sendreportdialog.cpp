// The problem-report dialog against the HTTPS feedback fake: what it sends,
// the boxes it shows and how it ends.
#include "FakeAdminService.h"
#include "FormCheck.h"
#include "ProgressBar.h"
#include "PythonZip.h"
#include "ScriptedPrompt.h"
#include "SendReport.h"
#include "SendReportDialog.h"
#include "TestCa.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QMovie>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QtTest>

namespace {

// Used both for the fake's answers and for the URL handed to SendReport, so the two sides cannot
// drift apart.
const QByteArray kPath = "/collectFeedback";

// Replaces the modal box with a record in boxes and answers Ok at once, so no test blocks waiting
// for a user. The "information|..." entries compared below do not come from this override, which
// starts its entries with "box".
class ReportPrompt : public ScriptedPrompt
{
public:
    QMessageBox::StandardButton messageBox(QWidget *, QMessageBox::Icon icon, const QString &title, const QString &text,
        QMessageBox::StandardButtons, QMessageBox::StandardButton, QMessageBox::StandardButton) override
    {
        // The icon is stored as its number. Title and text go into one arg() call, so a percent
        // sign inside the title is not taken for the place of the text.
        boxes << QStringLiteral("box%1|%2|%3").arg(int(icon)).arg(title, text);
        return QMessageBox::Ok;
    }
};

// Returns the path only when the file opened and every byte was accepted, otherwise an empty
// string. The QFile is closed on return, so the content is flushed before the caller uses the
// path.
QString writeFile(const QString &dir, const QString &name, const QByteArray &content)
{
    const QString path = dir + QLatin1Char('/') + name;
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() ? path : QString();
}

// Must keep the layout that ReportPrompt::messageBox writes. QMessageBox::Critical is 3, so the
// entry starts with "box3|Error|".
const QString kCritical
    = QStringLiteral("box%1|Error|Error sending report. Your message is kept: press Send to try again.")
          .arg(QMessageBox::Critical);

} // namespace

Q_DECLARE_METATYPE(FakeAdminService::Answer)

class TestSendReportDialog : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs initTestCase once before everything, init again before each test function and
    // each data row, and cleanupTestCase once at the end.
    void initTestCase();
    void cleanupTestCase();
    void init();
    void form();
    void sendsTheReport();
    void emptyDescriptionIsRefused();
    void failures_data();
    void failures();
    void cancelWhileUploading();
    void packingFailureLeavesNoBusyPage();

private:
    void setUp(SendReportDialog &dialog, bool trusted = true);
    void type(SendReportDialog &dialog, const QString &text);
    void clickSend(SendReportDialog &dialog);

    // One prompt serves the whole run, so boxes must be emptied between tests or an earlier box
    // would fail the exact list comparisons.
    ReportPrompt m_prompt;
    QString m_logs;
    // Kept apart from m_logs so that a listing of this directory shows only what the zip tool left
    // behind.
    QString m_archives;
    // Rebuilt for every test, which is why tests can compare requestCount() with absolute numbers.
    std::unique_ptr<FakeAdminService> m_fake;
};

void TestSendReportDialog::initTestCase()
{
    // This name comes back as the second field of deviceInfo, which sendsTheReport compares.
    QCoreApplication::setApplicationName(QStringLiteral("NorvaneMailClient"));
    UserPrompt::install(&m_prompt);
}

void TestSendReportDialog::cleanupTestCase()
{
    // The installed pointer refers to a member of this object, so it is withdrawn before the
    // object goes away.
    UserPrompt::install(nullptr);
}

void TestSendReportDialog::init()
{
    m_prompt.boxes.clear();
    m_logs = TestEnv::freshDir(QStringLiteral("logs"));
    m_archives = TestEnv::freshDir(QStringLiteral("archives"));
    m_fake = std::make_unique<FakeAdminService>();
    QVERIFY(m_fake->start());
    // Success is the default. A test that wants an error or a stalled upload calls answer() again
    // for the same path before it clicks Send.
    m_fake->answer("POST", kPath, { FakeAdminService::Answer::text("OK") });
}

// Points the dialog at the fake and shows it. Tests write their log files before calling this.
// With trusted false the policy gets no test CA, so the fake's certificate is refused and the send
// fails.
void TestSendReportDialog::setUp(SendReportDialog &dialog, bool trusted)
{
    SendReport *report = dialog.report();
    report->setFeedbackUrl(m_fake->baseUrl() + QString::fromLatin1(kPath));
    HttpsPeerPolicy policy;
    if (trusted)
        policy.setCaCertificates({ TestCa::instance().caCertificate });
    report->setPeerPolicy(policy);
    report->zipTool()->setArchiveDir(m_archives);
    dialog.setPlatformName(QStringLiteral("windows_7"));
    dialog.addFiles(m_logs, QStringLiteral("*.log"), QStringLiteral("logs/"));
    dialog.setAccounts(QStringLiteral("a@x.org,b@y.org"));
    dialog.show();
}

// Sends real key events, which add to the text already in the field instead of replacing it.
void TestSendReportDialog::type(SendReportDialog &dialog, const QString &text)
{
    QTest::keyClicks(dialog.findChild<QPlainTextEdit *>("plainTextEdit"), text);
}

// A disabled button ignores the click, so this only has an effect while the form page is active.
// The click handler has finished when this returns, which lets tests check its immediate results
// without waiting.
void TestSendReportDialog::clickSend(SendReportDialog &dialog)
{
    QTest::mouseClick(dialog.findChild<QPushButton *>("leftButton"), Qt::LeftButton);
}

// Checks the state the constructor alone produces: setUp is not called and the dialog is never
// shown. The progress animation is expected to be running already, although page 0, the form, is
// the current one.
void TestSendReportDialog::form()
{
    SendReportDialog dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Send Bug Report"));
    auto *send = dialog.findChild<QPushButton *>("leftButton");
    auto *cancel = dialog.findChild<QPushButton *>("rightButton");
    QCOMPARE(send->text(), QStringLiteral("Send"));
    QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
    QVERIFY(send->isDefault());
    auto *progress = dialog.findChild<ProgressBar *>();
    QVERIFY(progress);
    QCOMPARE(progress->text(), QStringLiteral("Sending report..."));
    QVERIFY(progress->movie()->isValid());
    QCOMPARE(progress->movie()->state(), QMovie::Running);
    QCOMPARE(dialog.findChild<QStackedWidget *>()->currentIndex(), 0);
}

void TestSendReportDialog::sendsTheReport()
{
    // The later log is written first and the names differ in case, so the order expected in the
    // archive cannot come from creation order. notes.txt does not match *.log and must be left
    // out, giving two entries and not three.
    writeFile(m_logs, "norvanemailclient_260102.log", "second\n");
    writeFile(m_logs, "Norvanemailclient_260101.log", "first\n");
    writeFile(m_logs, "notes.txt", "not a log");
    SendReportDialog dialog;
    setUp(dialog);
    // Only an empty text is refused: blanks go out as typed.
    type(dialog, "   ");
    clickSend(dialog);
    // The upload needs the event loop, so the result is polled for up to 20 seconds. Comparing the
    // whole list also catches a surplus box.
    QTRY_COMPARE_WITH_TIMEOUT(
        m_prompt.boxes, QStringList { QStringLiteral("information|Thank you|Thank you for your feedback") }, 20000);
    QVERIFY(!dialog.isVisible());

    QCOMPARE(m_fake->requestCount(), 1);
    const FakeAdminService::Request request = m_fake->requests().first();
    QCOMPARE(request.parts.size(), 3);
    QCOMPARE(request.parts.at(0).name, QStringLiteral("deviceInfo"));
    // The fields are joined by semicolons: the platform name and the accounts from setUp surround
    // the application name. The accounts keep their own comma.
    QCOMPARE(request.parts.at(0).body, QByteArray("windows_7;NorvaneMailClient;a@x.org,b@y.org;2.8.0.6b681372"));
    QCOMPARE(request.parts.at(1).name, QStringLiteral("garbageInfo"));
    QCOMPARE(request.parts.at(1).body, QByteArray("   "));
    bool ok = false;
    // The third part is the archive itself. It is saved to a fresh directory and read back, and ok
    // is checked before any entry is indexed.
    const QList<PythonZip::Entry> entries = PythonZip::read(
        writeFile(TestEnv::freshDir(QStringLiteral("received")), "a.zip", request.parts.at(2).body), &ok);
    QVERIFY(ok);
    QCOMPARE(entries.size(), 2);
    // The entry name is the prefix given to addFiles followed by the bare file name, with its case
    // kept.
    QCOMPARE(entries.at(0).rawName, QByteArray("logs/Norvanemailclient_260101.log"));
    QCOMPARE(entries.at(1).rawName, QByteArray("logs/norvanemailclient_260102.log"));
}

void TestSendReportDialog::emptyDescriptionIsRefused()
{
    SendReportDialog dialog;
    setUp(dialog);
    clickSend(dialog);
    // Compared without polling: the refusal has to be shown during the click itself.
    QCOMPARE(
        m_prompt.boxes, QStringList { QStringLiteral("information|Message|Please describe your problems in detail") });
    QCOMPARE(dialog.findChild<QStackedWidget *>()->currentIndex(), 0);
    QVERIFY(dialog.findChild<QPushButton *>("leftButton")->isEnabled());
    QVERIFY(dialog.isVisible());
    // Runs the event loop for a moment, so that a request started by mistake would reach the fake
    // before the count is read.
    QTest::qWait(100);
    QCOMPARE(m_fake->requestCount(), 0);
}

// The trusted column also selects the cause of the failure: true means the server is reached and
// answers 500, false means the certificate is rejected.
void TestSendReportDialog::failures_data()
{
    QTest::addColumn<bool>("trusted");
    QTest::newRow("HTTP 500") << true;
    QTest::newRow("untrusted certificate") << false;
}

void TestSendReportDialog::failures()
{
    QFETCH(bool, trusted);
    writeFile(m_logs, "norvanemailclient_260101.log", "first\n");
    // In the untrusted row the OK answer from init stays in place, so only the certificate can
    // cause the error box.
    if (trusted)
        m_fake->answer("POST", kPath, { FakeAdminService::Answer::text("broken", 500) });
    SendReportDialog dialog;
    setUp(dialog, trusted);
    type(dialog, "it broke");
    clickSend(dialog);
    QTRY_COMPARE_WITH_TIMEOUT(m_prompt.boxes, QStringList { kCritical }, 20000);

    // The dialog stays with the typed text, ready to send again; the failed
    // attempt's archive is gone.
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.findChild<QStackedWidget *>()->currentIndex(), 0);
    QCOMPARE(dialog.findChild<QPlainTextEdit *>("plainTextEdit")->toPlainText(), QStringLiteral("it broke"));
    QVERIFY(dialog.findChild<QPushButton *>("leftButton")->isEnabled());
    QCOMPARE(QDir(m_archives).entryList(QDir::Files), QStringList());

    // The second Send carries the same text and the log files again.
    m_prompt.boxes.clear();
    // Read instead of assumed, because the two rows fail at different stages. In the HTTP 500 row
    // the first attempt has already reached the fake.
    const int before = m_fake->requestCount();
    m_fake->answer("POST", kPath, { FakeAdminService::Answer::text("OK") });
    // The policy is replaced on the live dialog, so the next Send must use the current policy and
    // not one kept from the first attempt.
    if (!trusted) {
        HttpsPeerPolicy policy;
        policy.setCaCertificates({ TestCa::instance().caCertificate });
        dialog.report()->setPeerPolicy(policy);
    }
    clickSend(dialog);
    QTRY_COMPARE_WITH_TIMEOUT(
        m_prompt.boxes, QStringList { QStringLiteral("information|Thank you|Thank you for your feedback") }, 20000);
    QVERIFY(!dialog.isVisible());
    // Exactly one more request: a single click must not send the report twice.
    QCOMPARE(m_fake->requestCount(), before + 1);
    const FakeAdminService::Request request = m_fake->requests().last();
    QCOMPARE(request.parts.size(), 3);
    QCOMPARE(request.parts.at(1).body, QByteArray("it broke"));
    bool ok = false;
    const QList<PythonZip::Entry> entries = PythonZip::read(
        writeFile(TestEnv::freshDir(QStringLiteral("received")), "a.zip", request.parts.at(2).body), &ok);
    QVERIFY(ok);
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.at(0).rawName, QByteArray("logs/norvanemailclient_260101.log"));
    // The archive has to be removed after a success as well as after a failure.
    QCOMPARE(QDir(m_archives).entryList(QDir::Files), QStringList());
}

// No log file is written here, so this also shows that an empty log directory does not stop the
// upload. The hanging answer keeps the request open until Cancel is clicked.
void TestSendReportDialog::cancelWhileUploading()
{
    m_fake->answer("POST", kPath, { FakeAdminService::Answer::hang() });
    SendReportDialog dialog;
    setUp(dialog);
    type(dialog, "The inbox stays empty after the last update.");
    FormCheck::screenshot(&dialog, "send-report");
    clickSend(dialog);
    // The busy page, index 1, must already be current when the click returns, with Send disabled
    // against a second upload.
    QCOMPARE(dialog.findChild<QStackedWidget *>()->currentIndex(), 1);
    QVERIFY(!dialog.findChild<QPushButton *>("leftButton")->isEnabled());
    // Cancel is clicked only after the request has arrived, otherwise the test could cancel before
    // any upload existed.
    QVERIFY(m_fake->waitForRequests(1, 20000));
    FormCheck::screenshot(&dialog, "send-report-busy");
    QTest::mouseClick(dialog.findChild<QPushButton *>("rightButton"), Qt::LeftButton);
    QVERIFY(!dialog.isVisible());
    // Leaves time for the aborted request to report back. A cancelled upload must show neither the
    // thanks nor the error box.
    QTest::qWait(200);
    QVERIFY(m_prompt.boxes.isEmpty());
}

void TestSendReportDialog::packingFailureLeavesNoBusyPage()
{
    writeFile(m_logs, "a.log", "line");
    SendReportDialog dialog;
    setUp(dialog);
    // The parent of this path is a regular file, so no directory can be created there and packing
    // has to fail. It must follow setUp, which sets a usable archive directory.
    dialog.report()->zipTool()->setArchiveDir(writeFile(m_archives, "file", "x") + QStringLiteral("/sub"));
    type(dialog, "cannot pack");
    clickSend(dialog);
    // No polling: packing fails inside the click, before any network work begins.
    QCOMPARE(m_prompt.boxes, QStringList { kCritical });
    // The text stays for another try.
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.findChild<QStackedWidget *>()->currentIndex(), 0);
    QCOMPARE(dialog.findChild<QPlainTextEdit *>("plainTextEdit")->toPlainText(), QStringLiteral("cannot pack"));
    QVERIFY(dialog.findChild<QPushButton *>("leftButton")->isEnabled());
    QCOMPARE(m_fake->requestCount(), 0);
}

// The .moc include that follows is required because the Q_OBJECT class is defined in this .cpp and
// not in a header.
QTEST_MAIN(TestSendReportDialog)
#include "tst_sendreportdialog.moc"
