// The last page of the invitation wizard: the preview, and the sending of
// the confirmed addresses to a fake registry over TLS with the test CA, in
// requests of 20, with the retry question, abandoning and cancelling.
#include "FakeRegistry.h"
#include "FormCheck.h"
#include "InviteFixture.h"
#include "LogCapture.h"
#include "RegistryReply.h"
#include "ServiceConstants.h"
#include "SettingsProvider.h"
#include "TestCa.h"
#include "TestEnv.h"

#include <QProgressDialog>
#include <QPushButton>
#include <QTextBlock>
#include <QTextBrowser>
#include <QtTest>

using namespace InviteFixture;

namespace {

// The tests compare these texts whole, as part of the recorded boxes, so a change of wording in
// the page has to be made here too.
const QString kSent = QStringLiteral("Invitations have been sent to all checked addresses");
const QString kFailed = QStringLiteral("An error occurred, please try again later");
// %1 takes the number sent and %2 the number checked; the dropped addresses follow, one to a line.
const QString kPartly = QStringLiteral(
    "Invites have been sent to %1 of the %2 checked emails. These addresses are not valid and were not invited:");

QString addressNo(int i)
{
    return QStringLiteral("c%1@ex%2.org").arg(i, 2, 10, QLatin1Char('0')).arg(i % 3);
}

// The request without its line end. The registry uses this text as the key for scripted answers
// and request counts, so it must match what the wizard sends character for character.
QString line(const QString &from, const QStringList &to)
{
    return QStringLiteral("SEND_BULK_INVITE: FROM=%1, TO=%2").arg(from, to.join(QLatin1Char(';')));
}

// The three request lines of 45 addresses c00..c44, in confirmation order.
QStringList batchLines(const QString &from)
{
    QStringList all;
    for (int i = 0; i < 45; ++i)
        all << addressNo(i);
    // 45 addresses split into 20, 20 and 5: two full batches and a short last one.
    return { line(from, all.mid(0, 20)), line(from, all.mid(20, 20)), line(from, all.mid(40)) };
}

// Works on its own copy. Used where requests are compared, because batches under way together may
// arrive in a different order.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// The fragments of the preview that pass the test, each as text.
template <typename Show> QStringList fragments(QTextBrowser *browser, Show show)
{
    // Walks the document block by block and, within a block, fragment by fragment, so the results
    // come in reading order. An empty string from show means that the fragment does not count.
    QStringList found;
    for (QTextBlock block = browser->document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QString shown = show(it.fragment());
            if (!shown.isEmpty())
                found << shown;
        }
    }
    return found;
}

// The links of the preview as "text -> target".
QStringList links(QTextBrowser *browser)
{
    return fragments(browser, [](const QTextFragment &fragment) {
        return fragment.charFormat().isAnchor() ? fragment.text() + " -> " + fragment.charFormat().anchorHref()
                                                : QString();
    });
}

QStringList boldTexts(QTextBrowser *browser)
{
    return fragments(browser, [](const QTextFragment &fragment) {
        // Weights heavier than Bold count as well.
        return fragment.charFormat().fontWeight() >= QFont::Bold ? fragment.text() : QString();
    });
}

} // namespace

// One fake registry and one recording prompt serve the whole run; init() empties both before each
// test and creates a new address book. Tests script the registry's answers per request line, click
// Finish through runToRequests() or directly, then compare the requests logged and the boxes
// recorded.
class TestTemplateWizardPage : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void preview_data();
    void preview();
    void sendsBatchesOfTwenty();
    void failedBatch_data();
    void failedBatch();
    void abandonedRunResendsEverything();
    void progressCancelStopsQuietly();
    void linesStayWhole_data();
    void linesStayWhole();
    void nothingWholeToSend();

private:
    void storeContacts(int count);
    std::unique_ptr<InviteContactsWizard> runToRequests(const QString &sender, int expectedRequests);

    // Started once in initTestCase() and shared by the tests, so answers and logs would carry over
    // without the clearing in init().
    std::unique_ptr<FakeRegistry> m_registry;
    // Stands in for the message boxes and records each as "kind|title|text", with a question's
    // details as a fourth part. It is installed by pointer, so it has to live as long as the tests
    // run.
    InvitePrompt m_prompt;
    // The id of the current test's address book, set anew by init().
    int m_book = 0;
};

// A failed check here makes Qt Test skip the test functions, so none of them runs without a
// registry. The configuration directory is set before the reload, so that the settings are read
// from it.
void TestTemplateWizardPage::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("NorvaneMailClient"));
    const QString dir = TestEnv::freshDir(QStringLiteral("registry"));
    m_registry = std::make_unique<FakeRegistry>();
    QVERIFY(m_registry->start());
    QVERIFY(m_registry->writeConfig(dir));
    SettingsProvider::setConfigDir(dir);
    SettingsProvider::instance()->reload();
    NorvaneMail::RegistryReply::Timeouts timeouts;
    // Longer than any answer a test holds back, on a busy machine too.
    timeouts.replyMs = 30000;
    NorvaneMail::RegistryReply::setTimeouts(timeouts);
    AddressBookFixture::manager();
    UserPrompt::install(&m_prompt);
}

void TestTemplateWizardPage::init()
{
    // Tests compare the recorded boxes as complete lists, so one left over from an earlier test
    // would fail the next.
    m_prompt.boxes.clear();
    m_prompt.questionParents.clear();
    m_prompt.questionIcons.clear();
    // failedBatch() installs a lambda that refers to its local variables; it must not be called
    // after that test has returned.
    m_prompt.onQuestion = nullptr;
    m_registry->clearLog();
    m_registry->clearAnswers();
    // Applies to requests without an answer of their own. Steps starting with "!" direct the
    // registry, the others are sent as reply lines.
    m_registry->setDefaultAnswer({ "S: OK", "!close" });
    AddressBookFixture::clearBooks();
    m_book = AddressBookFixture::addBook(QStringLiteral("Friends"));
}

void TestTemplateWizardPage::cleanup()
{
    // Nothing of a test may still talk to the registry in the next one.
    QTRY_COMPARE_WITH_TIMEOUT(m_registry->openConnectionCount(), 0, 20000);
}

// Adds to the book that init() created, with different names and addresses, so the count stored is
// also the number of addresses to invite.
void TestTemplateWizardPage::storeContacts(int count)
{
    for (int i = 0; i < count; ++i)
        addContact(m_book, QStringLiteral("C%1").arg(i), QString(), addressNo(i));
}

// Finish on the last page; waits until the registry got that many requests.
std::unique_ptr<InviteContactsWizard> TestTemplateWizardPage::runToRequests(const QString &sender, int expectedRequests)
{
    // Returns null on failure because the QVERIFY macros can't be used in a function that returns
    // a value; callers check the pointer. They also have to keep it, since the wizard is destroyed
    // with it.
    auto wizard = onPreviewPage(sender);
    if (wizard->currentId() != InviteContactsWizard::TemplatePage)
        return nullptr;
    wizard->button(QWizard::FinishButton)->click();
    // Repeats count too: three batches with one retried make four requests.
    if (!m_registry->waitForRequests(expectedRequests))
        return nullptr;
    return wizard;
}

// The sender appears in full in the greeting, but only up to its first blank in the later appeal:
// "Jane Q. Doe" gives "Jane".
void TestTemplateWizardPage::preview_data()
{
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QString>("firstWord");
    QTest::newRow("the first word of a name") << "Jane Q. Doe"
                                              << "Jane";
    QTest::newRow("a text without blanks fills both") << "jane@x.com"
                                                      << "jane@x.com";
}

void TestTemplateWizardPage::preview()
{
    QFETCH(QString, sender);
    QFETCH(QString, firstWord);
    storeContacts(1);
    auto wizard = onPreviewPage(sender);
    // The enumerator is cast because QCOMPARE wants both sides of the same type.
    QCOMPARE(wizard->currentId(), int(InviteContactsWizard::TemplatePage));
    auto *browser = wizard->templateWizardPage()->findChild<QTextBrowser *>(QStringLiteral("emailTextBrowser"));
    QVERIFY(browser->isReadOnly());
    QVERIFY(browser->openExternalLinks());
    // Runs of blanks and line breaks become single blanks, so the checks below depend on the
    // wording and not on the layout.
    const QString text = browser->toPlainText().simplified();
    QVERIFY2(text.startsWith("Hello, " + sender
                 + " has invited you to join them in using NorvaneMail's free secure "
                   "email service so that all of your communications are private."),
        qPrintable(text));
    QVERIFY(text.contains("Privacy is an essential element of human liberty. Help " + firstWord
        + " stop the snoops, spies and data miners and take back your privacy."));
    // Exactly two bold pieces, in reading order. In the row without blanks both are the same text.
    QCOMPARE(boldTexts(browser), QStringList({ sender, firstWord }));
    const QString site = QLatin1String(ServiceConstants::kWebSiteUrl);
    // Compares text, target and order of the links at once; an additional link in the preview
    // would fail too.
    QCOMPARE(links(browser),
        QStringList({ "More Info -> " + site, "Sign-Up Now -> " + site + "/quick-start",
            "Facebook -> " + QLatin1String(ServiceConstants::kFacebookPageUrl),
            "Twitter -> " + QLatin1String(ServiceConstants::kTwitterPageUrl) }));
    QVERIFY(text.endsWith("The NorvaneMail Team Like us on Facebook Follow us on Twitter"));
    // One picture is enough, so only one row takes it. The QByteArray makes this a comparison of
    // text and not of pointers.
    if (QTest::currentDataTag() == QByteArray("the first word of a name"))
        QVERIFY(!FormCheck::screenshot(wizard.get(), QStringLiteral("invite-contacts-preview")).isEmpty());
}

void TestTemplateWizardPage::sendsBatchesOfTwenty()
{
    storeContacts(45);
    const QStringList lines = batchLines(QStringLiteral("Jane Doe"));
    // The first batch is answered at once, the others once the test lets them.
    m_registry->answer(lines.at(1), { "!hold", "S: OK", "!close" });
    // "!hold" keeps a reply back until release(), which freezes the run with one batch done and
    // two pending.
    m_registry->answer(lines.at(2), { "!hold", "S: OK", "!close" });
    auto wizard = runToRequests(QStringLiteral("Jane Doe"), 3);
    QVERIFY(wizard);
    // All three requests arrive although two are unanswered, so the page does not wait for one
    // reply before sending the next batch.
    QCOMPARE(sorted(m_registry->requests()), sorted(lines));

    QProgressDialog *progress = wizard->templateWizardPage()->progressDialog();
    QVERIFY(progress);
    // Progress counts batches, not addresses: 45 addresses give a maximum of 3.
    QCOMPARE(progress->maximum(), 3);
    QCOMPARE(progress->labelText(), QStringLiteral("Sending invites, please wait a few seconds..."));
    QVERIFY(progress->isModal());
    // Only the first batch has been answered. While the other two are held, the wizard has to stay
    // open and silent.
    QTRY_COMPARE_WITH_TIMEOUT(progress->value(), 1, 20000);
    QVERIFY(wizard->isVisible());
    QVERIFY(m_prompt.boxes.isEmpty());

    m_registry->release();
    QTRY_VERIFY_WITH_TIMEOUT(!wizard->isVisible(), 20000);
    QCOMPARE(wizard->result(), int(QDialog::Accepted));
    QCOMPARE(m_prompt.boxes, QStringList({ "information|NorvaneMailClient|" + kSent }));
    // Still three after the end: no batch was sent twice.
    QCOMPARE(m_registry->requests().size(), 3);
}

void TestTemplateWizardPage::failedBatch_data()
{
    QTest::addColumn<QStringList>("failure");
    QTest::addColumn<QString>("details");
    // The text shown is the reply without its leading "S: ".
    QTest::newRow("a failure status shows the reply text")
        << QStringList { "S: FAILED_SERVER_ERROR: try later", "!close" } << "FAILED_SERVER_ERROR: try later";
    // The registry closes without replying, so there is no reply text to show and the page falls
    // back on its own.
    QTest::newRow("a lost connection shows the status text") << QStringList { "!close" } << "network error occured";
    // What the directory says is shown as one line of plain text, bounded,
    // without control characters.
    QTest::newRow("a reply with markup and control characters shows as plain text")
        << QStringList { "S: FAILED_SERVER_ERROR: <h1>big</h1><img src=\"file:///etc/x.png\"> bell\a escape\x1b[2J "
                         "back\b delete\x7f end",
               "!close" }
        << "FAILED_SERVER_ERROR: <h1>big</h1><img src=\"file:///etc/x.png\"> bell escape[2J back delete end";
    // "FAILED_SERVER_ERROR: " takes 21 characters; with 278 of the w's and the ellipsis the text
    // shown is exactly 300 long.
    QTest::newRow("a long reply shows its first 300 characters")
        << QStringList { "S: FAILED_SERVER_ERROR: " + QString(60000, QLatin1Char('w')), "!close" }
        << "FAILED_SERVER_ERROR: " + QString(278, QLatin1Char('w')) + QChar(0x2026);
}

void TestTemplateWizardPage::failedBatch()
{
    QFETCH(QStringList, failure);
    QFETCH(QString, details);
    storeContacts(45);
    const QStringList lines = batchLines(QStringLiteral("Jane"));
    // Only the middle batch fails; the other two get the default answer from init().
    m_registry->answer(lines.at(1), failure);
    // Retry, with the registry taking the batch this time.
    m_prompt.onQuestion = [&] {
        // The new answer has to be in place before Retry is returned, or the repeated request
        // would meet the same failure again.
        m_registry->answer(lines.at(1), { "S: OK", "!close" });
        return QMessageBox::Retry;
    };
    // Four requests: the three batches and the repeat of the failed one.
    auto wizard = runToRequests(QStringLiteral("Jane"), 4);
    QVERIFY(wizard);
    QTRY_VERIFY_WITH_TIMEOUT(!wizard->isVisible(), 20000);
    // One question, then the plain success message: a batch that went through on retry leaves no
    // trace in the result.
    QCOMPARE(m_prompt.boxes,
        QStringList({ "question|Invite failed|Invite wasn't sent. Do you want to repeat?|Error text: " + details,
            "information|NorvaneMailClient|" + kSent }));
    // The question was asked once, and without a parent widget.
    QCOMPARE(m_prompt.questionParents, QList<QWidget *>({ nullptr }));
    QCOMPARE(m_prompt.questionIcons, QList<QMessageBox::Icon>({ QMessageBox::Question }));
    // Exactly that batch went again.
    QCOMPARE(m_registry->requestCount(lines.at(0)), 1);
    QCOMPARE(m_registry->requestCount(lines.at(1)), 2);
    QCOMPARE(m_registry->requestCount(lines.at(2)), 1);
}

void TestTemplateWizardPage::abandonedRunResendsEverything()
{
    storeContacts(45);
    const QStringList lines = batchLines(QStringLiteral("Jane"));
    // The first batch fails only once all three are on their way; the others
    // wait, so that Cancel finds them pending.
    m_registry->answer(lines.at(0), { "!awaitrequests 3", "S: FAILED_SERVER_ERROR", "!close" });
    m_registry->answer(lines.at(1), { "!hold", "S: OK", "!close" });
    m_registry->answer(lines.at(2), { "!hold", "S: OK", "!close" });
    auto wizard = runToRequests(QStringLiteral("Jane"), 3);
    QVERIFY(wizard);
    // onQuestion is not set here, so the prompt's default answer ends the run: first the question,
    // then the warning.
    QTRY_COMPARE_WITH_TIMEOUT(m_prompt.boxes.size(), 2, 20000);
    QCOMPARE(m_prompt.boxes.at(0),
        "question|Invite failed|Invite wasn't sent. Do you want to repeat?|Error text: FAILED_SERVER_ERROR");
    QCOMPARE(m_prompt.boxes.at(1), "warning|NorvaneMailClient|" + kFailed);
    // The pending requests were stopped: their connections closed at once.
    QTRY_COMPARE_WITH_TIMEOUT(m_registry->openConnectionCount(), 0, 20000);
    QVERIFY(wizard->isVisible());
    QCOMPARE(wizard->currentId(), int(InviteContactsWizard::TemplatePage));
    // Giving up also removes the progress dialog, unlike cancelling it in
    // progressCancelStopsQuietly().
    QVERIFY(!wizard->templateWizardPage()->progressDialog());

    // Nothing was remembered: the next Finish sends every batch again.
    m_prompt.boxes.clear();
    // Replaces the failing and the held answers, so that the second run can finish.
    for (const QString &request : lines)
        m_registry->answer(request, { "S: OK", "!close" });
    wizard->button(QWizard::FinishButton)->click();
    QTRY_VERIFY_WITH_TIMEOUT(!wizard->isVisible(), 20000);
    // The log was not cleared in between, so each line counts once for the abandoned run and once
    // for the new one.
    for (const QString &request : lines)
        QCOMPARE(m_registry->requestCount(request), 2);
    QCOMPARE(m_prompt.boxes, QStringList({ "information|NorvaneMailClient|" + kSent }));
}

void TestTemplateWizardPage::progressCancelStopsQuietly()
{
    // One more than a batch holds: requests of 20 and 1, hence two requests and a maximum of 2.
    storeContacts(21);
    // With both replies held back, the cancel below is sure to come before the run is over.
    m_registry->setDefaultAnswer({ "!hold", "S: OK", "!close" });
    auto wizard = runToRequests(QStringLiteral("Jane"), 2);
    QVERIFY(wizard);
    QProgressDialog *progress = wizard->templateWizardPage()->progressDialog();
    QVERIFY(progress && progress->isVisible());
    QCOMPARE(progress->maximum(), 2);
    // Clicks the first push button found in the dialog, its cancel button. The click is handled
    // directly, so the dialog must be hidden as soon as it returns.
    progress->findChild<QPushButton *>()->click();
    QVERIFY(!progress->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(m_registry->openConnectionCount(), 0, 20000);
    // Gives a late error from the stopped requests time to show up as a box before their absence
    // is checked.
    QTest::qWait(100);
    QVERIFY(m_prompt.boxes.isEmpty());
    QVERIFY(wizard->isVisible());
    // The cancelled dialog is hidden but still the page's current one.
    QCOMPARE(wizard->templateWizardPage()->progressDialog(), progress);

    m_registry->setDefaultAnswer({ "S: OK", "!close" });
    wizard->button(QWizard::FinishButton)->click();
    QTRY_VERIFY_WITH_TIMEOUT(!wizard->isVisible(), 20000);
    // Two requests from the cancelled run and two from this one: the addresses go out again from
    // the start.
    QCOMPARE(m_registry->requests().size(), 4);
    QCOMPARE(m_prompt.boxes, QStringList({ "information|NorvaneMailClient|" + kSent }));
}

// The expected bytes are everything the registry receives, line end included, so a value that
// broke out into a second line would show.
void TestTemplateWizardPage::linesStayWhole_data()
{
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QString>("result");
    // The box shows the carriage return and line feed as \x0d and \x0a, which keeps the dropped
    // address on one line of the list. The counts read 1 of the 2.
    QTest::newRow("a stored address with a line break is dropped and listed")
        << QStringList { "x@y.zz\r\nHOMEBRIDGE_FIND: NAME=a", "ok@y.zz" } << "Jane"
        << QByteArray("SEND_BULK_INVITE: FROM=Jane, TO=ok@y.zz\r\n")
        << "information|NorvaneMailClient|" + kPartly.arg(1).arg(2) + "\nx@y.zz\\x0d\\x0aHOMEBRIDGE_FIND: NAME=a";
    QTest::newRow("addresses with ; or , or a blank are dropped and listed")
        << QStringList { "a@y.zz;evil@z.zz", "b@y.zz,evil@z.zz", "c @y.zz", "ok@y.zz" } << "Jane"
        << QByteArray("SEND_BULK_INVITE: FROM=Jane, TO=ok@y.zz\r\n")
        << "information|NorvaneMailClient|" + kPartly.arg(1).arg(4) + "\na@y.zz;evil@z.zz\nb@y.zz,evil@z.zz\nc @y.zz";
    // The sender is altered, not refused: the characters are taken out and the rest closes up, so
    // "z.zz;x" becomes "z.zzx". No address is dropped, so the box reports full success.
    QTest::newRow("the sender loses line breaks, commas and semicolons")
        << QStringList { "ok@y.zz" } << "Jane\r\nHOMEBRIDGE_FIND: NAME=a, TO=evil@z.zz;x"
        << QByteArray("SEND_BULK_INVITE: FROM=JaneHOMEBRIDGE_FIND: NAME=a TO=evil@z.zzx, TO=ok@y.zz\r\n")
        << "information|NorvaneMailClient|" + kSent;
    QTest::newRow("a non-ASCII sender arrives as its UTF-8 bytes")
        << QStringList { "ok@y.zz" } << QString::fromUtf8("J\xc3\xb6rg \xe7\x8e\x8b")
        << QByteArray("SEND_BULK_INVITE: FROM=J\xc3\xb6rg \xe7\x8e\x8b, TO=ok@y.zz\r\n")
        << "information|NorvaneMailClient|" + kSent;
}

void TestTemplateWizardPage::linesStayWhole()
{
    QFETCH(QStringList, stored);
    QFETCH(QString, sender);
    QFETCH(QByteArray, expected);
    QFETCH(QString, result);
    for (const QString &address : stored)
        addContact(m_book, QStringLiteral("Eve"), QString(), address);
    // The wizard needs some sender to get to this page; the row's own text replaces it below.
    auto wizard = onPreviewPage(QStringLiteral("placeholder"));
    QCOMPARE(wizard->currentId(), int(InviteContactsWizard::TemplatePage));
    // A line edit keeps no line break; the wizard field stands for any text.
    wizard->setField(QStringLiteral("from"), sender);
    // Makes sure the text reached the field unchanged, so that any cleaning seen later was done on
    // sending.
    QCOMPARE(wizard->field(QStringLiteral("from")).toString(), sender);
    // Has to exist before the click, as the addresses are checked and logged during the sending.
    LogCapture log;
    wizard->button(QWizard::FinishButton)->click();
    QTRY_VERIFY_WITH_TIMEOUT(!wizard->isVisible(), 20000);
    QCOMPARE(m_registry->received(), expected);
    // Each row stores exactly one good address, so the others are logged: 4 stored give 3 lines, 1
    // stored gives none.
    QCOMPARE(log.linesWith(QStringLiteral("Not inviting a malformed address")).size(), stored.size() - 1);
    // "All sent" only when every checked address was sent; the dropped ones are named.
    QCOMPARE(m_prompt.boxes, QStringList { result });
}

void TestTemplateWizardPage::nothingWholeToSend()
{
    // Only malformed addresses confirmed: no request, no success, the page stays.
    addContact(m_book, QStringLiteral("Eve"), QString(), QStringLiteral("x@y.zz\nGET_IP"));
    auto wizard = onPreviewPage(QStringLiteral("Jane"));
    QCOMPARE(wizard->currentId(), int(InviteContactsWizard::TemplatePage));
    wizard->button(QWizard::FinishButton)->click();
    // Compared without waiting: the warning has to be there when the click returns, since no reply
    // is involved.
    QCOMPARE(m_prompt.boxes,
        QStringList({ "warning|NorvaneMailClient|No invite was sent: these addresses are not valid:\n"
                      "x@y.zz\\x0aGET_IP" }));
    QVERIFY(wizard->isVisible());
    QVERIFY(!wizard->templateWizardPage()->progressDialog());
    // A connection opened late would need a moment to reach the registry; without the wait the
    // next check could pass too early.
    QTest::qWait(200);
    QCOMPARE(m_registry->connectionCount(), 0);
}

// Creates a QApplication, which the wizard's widgets need.
QTEST_MAIN(TestTemplateWizardPage)
#include "tst_templatewizardpage.moc"
