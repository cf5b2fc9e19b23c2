/*
 * Drives the contacts-import wizard from choosing a source to storing contacts, against a local
 * fake provider, and checks what the user sees, what the provider recorded and what the store
 * holds. One provider, prompt and configuration folder serve the whole run, so init() puts shared
 * state back before each test function or data row. Tests reach the sign-in page through
 * signInPage() or the confirmation page through toConfirmation(), then compare tree rows, prompt
 * boxes and provider events. Page loads and sign-ins are asynchronous, so those tests run the
 * event loop under a time limit. cleanupTestCase() finally searches the logs of the whole run.
 */
#include "AccountWizardPage.h"
#include "AddressBookFixture.h"
#include "AddressBookWizardPage.h"
#include "ConfirmContactsWizardPage.h"
#include "FakeContactsProvider.h"
#include "FormCheck.h"
#include "GoogleContactsApi.h"
#include "ImportContactsWizard.h"
#include "LogFileWriter.h"
#include "NamedLogger.h"
#include "PermissionWizardPage.h"
#include "ScriptedPrompt.h"
#include "SettingsProvider.h"
#include "TestEnv.h"
#include "YahooContactsApi.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDirIterator>
#include <QHeaderView>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QScopeGuard>
#include <QStandardItemModel>
#include <QStyle>
#include <QTreeWidget>
#include <QWebElement>
#include <QWebFrame>
#include <QWebView>
#include <QtTest>

#include <memory>

using namespace AddressBookFixture;

// The contacts-import wizard with a real web view signing in to the fake
// provider over TLS, a real store, and every box answered by the prompt.
class TestImportContactsWizard : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this slot once before the first test and cleanupTestCase() once after the
    // last. A slot ending in _data fills the table for the slot of the same name, which then runs
    // once per row.
    void initTestCase();
    void init();
    void cleanupTestCase();
    void form_data();
    void form();
    void googleSignIn();
    void codeOnlyFromThisSignIn_data();
    void codeOnlyFromThisSignIn();
    void googleOutcomes_data();
    void googleOutcomes();
    void unconfiguredSource_data();
    void unconfiguredSource();
    void yahooSignIn();
    void backDropsCookiesAndSources();
    void csvSource_data();
    void csvSource();
    void csvDialogStartsInDocuments();
    void confirmationChecks();
    void storeInBook_data();
    void storeInBook();
    void storeFailureKeepsWizard_data();
    void storeFailureKeepsWizard();
    void contactsText_data();
    void contactsText();

private:
    // The caller owns the wizard. It lives on the test's stack frame through the unique_ptr, so a
    // check that returns early still destroys it along with its web view.
    std::unique_ptr<ImportContactsWizard> openWizard();
    QWebView *webView(ImportContactsWizard *wizard) const;
    // Moves from page 0 to the sign-in page of the provider and waits until
    // the provider's page holding selector has loaded.
    bool signInPage(ImportContactsWizard *wizard, int provider, const QString &selector);
    // Returns the state value from the latest consent request the provider recorded, or an empty
    // string when there was none.
    QString consentState() const;
    // True only if the first load that finishes within 20 seconds reports success.
    bool loadInView(QWebView *view, const QString &url);
    // Returns the path of the new file, or an empty string if it could not be opened or written in
    // full.
    QString writeCsv(const QByteArray &text);
    // Fills page 2 with contacts read from a CSV file, moving there from page 0.
    bool toConfirmation(ImportContactsWizard *wizard, const QByteArray &csv);

    // Shared by all the tests. Its settings and event list carry over from one test to the next
    // unless init() resets them.
    std::unique_ptr<FakeContactsProvider> m_provider;
    // Kept as a member because unconfiguredSource() rewrites the configuration here and has to
    // write the full one back to the same place.
    QString m_configDir;
    QString m_logDir;
    // Its address is handed to UserPrompt once, in initTestCase(), so the object must stay in
    // place. init() assigns a new value to it rather than replacing the object.
    ScriptedPrompt m_prompt;
    // Counts up over the whole run and is not reset by init(), so each CSV file gets its own
    // folder: csv1, csv2 and so on.
    int m_csvFiles = 0;
};

namespace {

const QString kInternalError = QStringLiteral("There was an internal error. Please, try later.");

// Builds the entry expected in the prompt's list for a warning, as kind, title and text joined by
// bars. The title is the application name, read when the function is called, so it has to run
// after the application object exists.
QString box(const QString &text)
{
    return QStringLiteral("warning|%1|%2").arg(QCoreApplication::applicationName(), text);
}

QStringList treeRows(ImportContactsWizard *wizard)
{
    auto *tree = wizard->findChild<QTreeWidget *>(QStringLiteral("contactsTreeWidget"));
    QStringList rows;
    for (int row = 0; row < tree->topLevelItemCount(); ++row) {
        const QTreeWidgetItem *item = tree->topLevelItem(row);
        // The tick sits in column 3, the last of the four. A state other than Qt::Checked counts
        // as unchecked.
        rows << QStringLiteral("%1|%2|%3|%4")
                    .arg(item->text(0), item->text(1), item->text(2))
                    .arg(item->checkState(3) == Qt::Checked ? "checked" : "unchecked");
    }
    return rows;
}

bool nextEnabled(ImportContactsWizard *wizard)
{
    return wizard->button(QWizard::NextButton)->isEnabled();
}

} // namespace

void TestImportContactsWizard::initTestCase()
{
    // The provider must be running before its configuration is written and loaded, and the
    // settings must be loaded before the first wizard is built. The tests rely on both sign-in
    // sources being configured from here on.
    m_provider = std::make_unique<FakeContactsProvider>(TestEnv::freshDir(QStringLiteral("provider")));
    QVERIFY2(m_provider->start(), qPrintable(m_provider->errorText()));
    m_configDir = TestEnv::freshDir(QStringLiteral("config"));
    QVERIFY(m_provider->writeConfig(m_configDir));
    // The folder is set before reload(), so that the reload reads the file just written there.
    SettingsProvider::setConfigDir(m_configDir);
    SettingsProvider::instance()->reload();
    manager();
    UserPrompt::install(&m_prompt);

    // Everything the run logs goes to files, at the most talkative level.
    m_logDir = TestEnv::freshDir(QStringLiteral("logs"));
    // The folder is set before the Qt message handler is installed below, so that messages passed
    // to the handler already have their destination.
    LogFileWriter::instance().setLogDir(m_logDir);
    LogFileWriter::instance().setConsole(nullptr, nullptr);
    // The lowest level writes the most text, which makes the search for secrets in
    // cleanupTestCase() as strict as it can be.
    LoggerRegistry::instance().root()->setLevel(int(LogLevel::TRACE));
    qInstallMessageHandler(LogFileWriter::messageHandler);
}

void TestImportContactsWizard::init()
{
    // Assigning in place empties the recorded boxes while the pointer installed in initTestCase()
    // stays valid.
    m_prompt = ScriptedPrompt();
    // These three settings are the ones tests change: googleSignIn() raises the contact count to
    // 1200, and googleOutcomes() alters one setting per row. Without the reset, a row would
    // inherit the failure set up by the row before it.
    m_provider->set(QStringLiteral("google_contacts"), QStringLiteral("3"));
    m_provider->set(QStringLiteral("google_feed"), QStringLiteral("json"));
    m_provider->set(QStringLiteral("google_token"), QStringLiteral("ok"));
    // Tests compare exact event lists and counts, such as a single "TOKEN ok", so events left from
    // an earlier test would make them fail.
    m_provider->clearEvents();
    clearBooks();
}

void TestImportContactsWizard::cleanupTestCase()
{
    // Qt messages go back to the default handler before the log files are read.
    qInstallMessageHandler(nullptr);
    // The prompt is a member of this test object, so the installed pointer is withdrawn before the
    // object goes away.
    UserPrompt::install(nullptr);
    // No token, secret, code or verifier in the run's log files.
    QString logs;
    // Without the Subdirectories flag the iterator visits just the files directly in the log
    // folder.
    QDirIterator files(m_logDir, QDir::Files);
    while (files.hasNext()) {
        QFile file(files.next());
        QVERIFY(file.open(QIODevice::ReadOnly));
        logs += QString::fromUtf8(file.readAll());
    }
    // Guards the search below against passing for the wrong reason: an empty log would contain no
    // secret either. The phrase shows that at least one import was logged.
    QVERIFY2(logs.contains(QLatin1String("contacts received")), "the run wrote no log");
    // On failure the message is the value that was found, which tells at once which one reached
    // the log.
    for (const QString &secret : { FakeContactsProvider::kClientSecret, FakeContactsProvider::kAccessToken,
             FakeContactsProvider::kConsumerSecret, FakeContactsProvider::kRequestToken,
             FakeContactsProvider::kRequestSecret, FakeContactsProvider::kVerifier, FakeContactsProvider::kYahooToken,
             FakeContactsProvider::kYahooSecret, QStringLiteral("4/code+") }) {
        QVERIFY2(!logs.contains(secret), qPrintable(secret));
    }
    shutDown();
}

std::unique_ptr<ImportContactsWizard> TestImportContactsWizard::openWizard()
{
    auto wizard = std::make_unique<ImportContactsWizard>();
    // Showing a QWizard also starts it, which makes page 0 current. Without this, next() would
    // have no page to leave and the visibility checks in the tests would be meaningless.
    wizard->show();
    return wizard;
}

QWebView *TestImportContactsWizard::webView(ImportContactsWizard *wizard) const
{
    return wizard->findChild<QWebView *>(QStringLiteral("webView"));
}

bool TestImportContactsWizard::signInPage(ImportContactsWizard *wizard, int provider, const QString &selector)
{
    // Index 0 is the Google entry and index 1 the Yahoo entry. The choice must be made before
    // next(), since leaving page 0 decides which sign-in page gets loaded.
    wizard->findChild<QComboBox *>(QStringLiteral("mailProviderComboBox"))->setCurrentIndex(provider);
    wizard->next();
    // If the wizard did not move, there is no page to wait for, so the helper fails at once
    // instead of using up the 20 seconds.
    if (wizard->currentId() != ImportContactsWizard::PermissionPage)
        return false;
    QWebFrame *frame = webView(wizard)->page()->mainFrame();
    QDeadlineTimer deadline(20000);
    // Polls the document rather than waiting for one load signal, so a blank or intermediate page
    // does not end the wait. qWait() runs the event loop between looks; a plain sleep would stop
    // the web view from loading.
    while (frame->findFirstElement(selector).isNull() && !deadline.hasExpired())
        QTest::qWait(10);
    // The loop also ends on a timeout, so the element is looked up once more to tell success from
    // expiry.
    return !frame->findFirstElement(selector).isNull();
}

QString TestImportContactsWizard::consentState() const
{
    // The wizard sends a new consent request for each sign-in, so the last event is the one that
    // belongs to the page now shown.
    const QStringList auths = m_provider->eventsWith(QStringLiteral("AUTH "));
    if (auths.isEmpty())
        return QString();
    // The event text is "AUTH " followed by a JSON object. The prefix is five characters long, so
    // mid(5) leaves the JSON alone.
    return QJsonDocument::fromJson(auths.last().mid(5).toUtf8()).object().value(QStringLiteral("state")).toString();
}

bool TestImportContactsWizard::loadInView(QWebView *view, const QString &url)
{
    // The spy is connected before load() is called, so a load that finishes quickly is still
    // caught.
    QSignalSpy loaded(view, &QWebView::loadFinished);
    view->load(QUrl(url));
    // loadFinished carries a success flag. A load that ends in failure makes the wait succeed but
    // the flag false, so both are needed.
    return loaded.wait(20000) && loaded.last().at(0).toBool();
}

QString TestImportContactsWizard::writeCsv(const QByteArray &text)
{
    const QString path = TestEnv::freshDir(QStringLiteral("csv%1").arg(++m_csvFiles)) + QStringLiteral("/c.csv");
    QFile file(path);
    // A short write counts as failure, so a test does not go on with half a file. The QFile closes
    // when the function returns, which flushes the text before the wizard opens the path.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return QString();
    return path;
}

bool TestImportContactsWizard::toConfirmation(ImportContactsWizard *wizard, const QByteArray &csv)
{
    // The click comes first because the path field is disabled while the provider choice is
    // active.
    wizard->findChild<QRadioButton *>(QStringLiteral("csvRadioBtn"))->click();
    wizard->findChild<QLineEdit *>(QStringLiteral("csvPathLineEdit"))->setText(writeCsv(csv));
    wizard->next();
    // False means the wizard stayed on page 0 or went elsewhere. Callers wrap the call in QVERIFY,
    // as their later checks assume the confirmation page.
    return wizard->currentId() == ImportContactsWizard::ConfirmPage;
}

void TestImportContactsWizard::form_data()
{
    FormCheck::addColumns();
    // Each row gives an object name, a property and its expected value. An empty name stands for
    // the wizard itself, as in this row for its window title.
    QTest::newRow("wizard title") << ""
                                  << "windowTitle" << QVariant("Import Contacts");
    QTest::newRow("wizard size") << ""
                                 << "size" << QVariant(QSize(600, 600));
    // NStyles is the number of named styles, so it lies one past the last of them.
    QTest::newRow("wizard style past the named ones") << ""
                                                      << "wizardStyle" << QVariant(int(QWizard::NStyles));
    QTest::newRow("page 0 title") << "accountWizardPage"
                                  << "title" << QVariant("Import Contacts");
    QTest::newRow("page 1 title") << "permissionWizardPage"
                                  << "title" << QVariant("Request Permission");
    QTest::newRow("page 2 subtitle") << "confirmContactsWizardPage"
                                     << "subTitle"
                                     << QVariant("Confirm the contacts you want to import into NorvaneMailClient");
    QTest::newRow("page 3 title") << "addressBookWizardPage"
                                  << "title" << QVariant("Save Contacts to Address Book");
    QTest::newRow("provider chosen") << "mailProviderRadioBtn"
                                     << "checked" << QVariant(true);
    QTest::newRow("CSV path disabled in provider mode") << "csvPathLineEdit"
                                                        << "enabled" << QVariant(false);
    QTest::newRow("browse disabled in provider mode") << "browsePushBtn"
                                                      << "enabled" << QVariant(false);
    QTest::newRow("providers") << "mailProviderComboBox"
                               << "count" << QVariant(2);
    QTest::newRow("CSV choice text") << "csvRadioBtn"
                                     << "text" << QVariant("Import from CSV file");
    QTest::newRow("tree columns") << "contactsTreeWidget"
                                  << "columnCount" << QVariant(4);
    QTest::newRow("select all") << "selectAllBtn"
                                << "text" << QVariant("Select All");
    QTest::newRow("book label") << "label"
                                << "text" << QVariant("Select Address Book");
    QTest::newRow("book names editable") << "comboBox"
                                         << "editable" << QVariant(true);
    QTest::newRow("typed names not added") << "comboBox"
                                           << "insertPolicy" << QVariant(int(QComboBox::NoInsert));
}

void TestImportContactsWizard::form()
{
    // The wizard is not shown here, since the form's properties and page list can be read without
    // starting it.
    ImportContactsWizard wizard;
    FormCheck::check(&wizard);
    // The tests use both the named page constants and plain numbers, and csvSource_data() gives
    // its expected page as a number, so the ids have to stay 0 to 3 in this order.
    QCOMPARE(wizard.pageIds(), (QList<int> { 0, 1, 2, 3 }));
    auto *tree = wizard.findChild<QTreeWidget *>(QStringLiteral("contactsTreeWidget"));
    QCOMPARE(tree->headerItem()->text(3), QStringLiteral("Import Contact"));
    QCOMPARE(tree->header()->sectionResizeMode(0), QHeaderView::Stretch);
    QCOMPARE(tree->header()->sectionResizeMode(3), QHeaderView::ResizeToContents);
}

void TestImportContactsWizard::googleSignIn()
{
    // A count above two feed pages is needed to see paging at work. The wizard has to ask three
    // times to collect 1200 contacts.
    m_provider->set(QStringLiteral("google_contacts"), QStringLiteral("1200"));
    auto wizard = openWizard();
    QVERIFY(!FormCheck::screenshot(wizard.get(), QStringLiteral("import-contacts-source")).isEmpty());
    QVERIFY(signInPage(wizard.get(), 0, QStringLiteral("button#allow")));
    QVERIFY(!FormCheck::screenshot(wizard.get(), QStringLiteral("import-contacts-signin")).isEmpty());
    // value(0) yields an empty string if no request was recorded. That parses to an empty object,
    // so the comparisons below fail cleanly instead of reading past the end of a list.
    const QJsonObject consent
        = QJsonDocument::fromJson(m_provider->eventsWith(QStringLiteral("AUTH ")).value(0).mid(5).toUtf8()).object();
    QCOMPARE(consent.value(QStringLiteral("client_id")).toString(), FakeContactsProvider::kClientId);
    // S256 means that the request carries a hash of the PKCE verifier and not the verifier itself.
    QCOMPARE(consent.value(QStringLiteral("code_challenge_method")).toString(), QStringLiteral("S256"));
    QVERIFY(!consent.value(QStringLiteral("state")).toString().isEmpty());
    // The user cannot skip the sign-in: Next stays disabled until contacts have arrived.
    QVERIFY(!wizard->button(QWizard::NextButton)->isEnabled());

    // The user allows access; the provider's approval page carries the code.
    webView(wizard.get())->page()->mainFrame()->evaluateJavaScript(QStringLiteral("document.forms[0].submit()"));
    // The code exchange and the feed requests run in the background after the form is submitted,
    // and the wizard then moves on by itself. The macro keeps the event loop running until that
    // happens or 30 seconds pass.
    QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), int(ImportContactsWizard::ConfirmPage), 30000);
    // Comparing the whole list also proves that the code was exchanged exactly once.
    QCOMPARE(m_provider->eventsWith(QStringLiteral("TOKEN")), QStringList { "TOKEN ok" });
    // The number is the index of the first contact asked for, counted from 1. With pages of 500,
    // the requests start at 1, 501 and 1001, and the last one brings the remaining 200.
    QCOMPARE(
        m_provider->eventsWith(QStringLiteral("FEED")), (QStringList { "FEED 1 ok", "FEED 501 ok", "FEED 1001 ok" }));
    const QStringList rows = treeRows(wizard.get());
    QCOMPARE(rows.size(), 1200);
    // These three rows cover a contact with a name, one without a name and one with two addresses.
    // The addresses share the first column, separated by a comma and a space.
    QCOMPARE(rows.at(0), QStringLiteral("contact0001@example.org|Given1|Family 1|checked"));
    QCOMPARE(rows.at(1), QStringLiteral("contact0002@example.org|||checked"));
    QCOMPARE(rows.at(3), QStringLiteral("contact0004@example.org, work0004@example.org|Given4|Family 4|checked"));
    QVERIFY(nextEnabled(wizard.get()));
    QVERIFY(!FormCheck::screenshot(wizard.get(), QStringLiteral("import-contacts-confirm")).isEmpty());
    // The sign-in starts afresh behind the confirmation page.
    QVERIFY(m_provider->waitForEvent(QStringLiteral("AUTH "), 2));
}

void TestImportContactsWizard::codeOnlyFromThisSignIn_data()
{
    QTest::addColumn<QString>("address");
    // %1 the provider's port, %2 the state of the consent request.
    QTest::newRow("another state") << "https://127.0.0.1:%1/o/oauth2/approval?state=forged%2";
    // Here the state is right and the host name alone differs. The same server answers under both
    // names, so the page loads and does show a code.
    QTest::newRow("another host") << "https://localhost:%1/o/oauth2/approval?state=%2";
}

void TestImportContactsWizard::codeOnlyFromThisSignIn()
{
    QFETCH(QString, address);
    auto wizard = openWizard();
    QVERIFY(signInPage(wizard.get(), 0, QStringLiteral("button#allow")));
    QWebView *view = webView(wizard.get());
    // The first arg() fills %1 with the port and the second fills %2 with the state, so the order
    // of the two calls matters.
    QVERIFY(loadInView(view, address.arg(m_provider->port()).arg(consentState())));
    // Makes sure the page really offers a code. Without it, the absence of a token request below
    // would prove nothing.
    QVERIFY(!view->page()->mainFrame()->findFirstElement(QStringLiteral("input#code")).isNull());
    // A request that must not happen gives no signal to wait for, so the event loop gets 300 ms in
    // which a wrong one would show up.
    QTest::qWait(300);
    QCOMPARE(m_provider->eventCount(QStringLiteral("TOKEN")), 0);
    QVERIFY(view->isVisible());
    QCOMPARE(wizard->currentId(), int(ImportContactsWizard::PermissionPage));
}

void TestImportContactsWizard::googleOutcomes_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("value");
    // The complete list of boxes expected, in order. An empty list means that the user is told
    // nothing.
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<bool>("open");
    QTest::newRow("feed answer not JSON: internal error, wizard closed")
        << "google_feed"
        << "garbage" << QStringList { box(kInternalError) } << false;
    QTest::newRow("account without contacts: said so, wizard closed")
        << "google_contacts"
        << "0" << QStringList { box("Specifying account hasn't contacts") } << false;
    QTest::newRow("token answer without access_token: busy page stays") << "google_token"
                                                                        << "missing" << QStringList() << true;
}

void TestImportContactsWizard::googleOutcomes()
{
    QFETCH(QString, setting);
    QFETCH(QString, value);
    QFETCH(QStringList, boxes);
    QFETCH(bool, open);
    // Set before the sign-in starts, so the provider already behaves this way when the token or
    // feed request arrives.
    m_provider->set(setting, value);
    auto wizard = openWizard();
    QVERIFY(signInPage(wizard.get(), 0, QStringLiteral("button#allow")));
    webView(wizard.get())->page()->mainFrame()->evaluateJavaScript(QStringLiteral("document.forms[0].submit()"));
    // The provider records "TOKEN ok" even in the row where its answer lacks the access token, so
    // this wait holds for all three rows.
    QVERIFY(m_provider->waitForEvent(QStringLiteral("TOKEN ok")));
    if (open) {
        QTest::qWait(300);
        // Without an access token there is nothing to ask the feed with, so no feed request may
        // follow.
        QCOMPARE(m_provider->eventCount(QStringLiteral("FEED")), 0);
        QVERIFY(wizard->isVisible());
        QCOMPARE(wizard->currentId(), int(ImportContactsWizard::PermissionPage));
        // The web view gives way to the progress bar once the code has been taken, and the page
        // stays in that state.
        QVERIFY(!webView(wizard.get())->isVisible());
        auto *page = wizard->permissionWizardPage();
        QVERIFY(page->findChild<QProgressBar *>(QStringLiteral("progressBar"))->isVisible());
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(!wizard->isVisible(), 15000);
        QCOMPARE(wizard->result(), int(QDialog::Rejected));
    }
    QCOMPARE(m_prompt.boxes, boxes);
}

void TestImportContactsWizard::unconfiguredSource_data()
{
    QTest::addColumn<QStringList>("omit");
    // Compared as a list, so the order of the entries counts as well.
    QTest::addColumn<QStringList>("offered"); // provider entries that can be chosen
    QTest::addColumn<bool>("csvOnly");
    QTest::newRow("a provider without its keys is not offered")
        << QStringList { "google_client_id" } << QStringList { "Yahoo" } << false;
    QTest::newRow("with no provider configured only the CSV import is offered")
        << QStringList { "google_client_id", "yahoo_consumer_key" } << QStringList() << true;
}

void TestImportContactsWizard::unconfiguredSource()
{
    QFETCH(QStringList, omit);
    QFETCH(QStringList, offered);
    QFETCH(bool, csvOnly);
    QVERIFY(m_provider->writeConfig(m_configDir, omit));
    SettingsProvider::instance()->reload();
    // The guard runs even when a check below returns early, so later tests find both providers
    // configured again. It is created before the wizard and therefore runs after the wizard has
    // been destroyed.
    const auto restore = qScopeGuard([this] {
        QVERIFY(m_provider->writeConfig(m_configDir));
        SettingsProvider::instance()->reload();
    });
    auto wizard = openWizard();
    QWizardPage *page = wizard->accountWizardPage();
    auto *providers = page->findChild<QComboBox *>(QStringLiteral("mailProviderComboBox"));
    // QComboBox uses a QStandardItemModel by default, and that model holds the enabled flag of
    // single entries. A provider without keys stays in the list but is disabled, so counting
    // entries would not show the difference.
    auto *model = qobject_cast<QStandardItemModel *>(providers->model());
    QVERIFY(model);
    QStringList enabled;
    for (int row = 0; row < model->rowCount(); ++row) {
        if (model->item(row)->isEnabled())
            enabled << model->item(row)->text();
    }
    QCOMPARE(enabled, offered);
    // With no provider left, the provider choice is hidden and the CSV choice is already selected.
    // Otherwise the wizard would open on a choice that leads nowhere.
    QCOMPARE(page->findChild<QRadioButton *>(QStringLiteral("mailProviderRadioBtn"))->isVisible(), !csvOnly);
    QCOMPARE(page->findChild<QRadioButton *>(QStringLiteral("csvRadioBtn"))->isChecked(), csvOnly);
    if (csvOnly) {
        QCOMPARE(
            page->subTitle(), QStringLiteral("This wizard will guide you through importing contacts from a CSV file"));
        // Next asks for the file; nothing leads to an internal error.
        wizard->next();
        QVERIFY(!m_prompt.boxes.contains(box(kInternalError)));
        QVERIFY(wizard->isVisible());
    } else {
        // The first provider that can be used is preselected. With the Google key left out, the
        // box shows Yahoo although Google comes first in the list.
        QCOMPARE(providers->currentText(), offered.first());
        // The sign-in page opens for the provider that is offered.
        wizard->next();
        QCOMPARE(wizard->currentId(), 1);
        QVERIFY2(!m_prompt.boxes.contains(box(kInternalError)), qPrintable(m_prompt.boxes.join('\n')));
    }
    wizard->reject();
}

void TestImportContactsWizard::yahooSignIn()
{
    auto wizard = openWizard();
    // The provider's sign-in page shows the verifier at once.
    wizard->findChild<QComboBox *>(QStringLiteral("mailProviderComboBox"))->setCurrentIndex(1);
    wizard->next();
    QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), int(ImportContactsWizard::ConfirmPage), 30000);
    QCOMPARE(treeRows(wizard.get()), (QStringList { "ann@example.net|Ann|Lee|checked", "bare@example.net|||checked" }));
    // These event lines continue after the status, so just their beginning is compared.
    QVERIFY(m_provider->eventsWith(QStringLiteral("YACCESS")).value(0).startsWith(QLatin1String("YACCESS ok")));
    QVERIFY(m_provider->eventsWith(QStringLiteral("YCONTACTS")).value(0).startsWith(QLatin1String("YCONTACTS 200")));

    // The sign-in starts again with a new request token and a fresh nonce;
    // the provider's page presents the same verifier, which asks for no
    // second access token.
    QVERIFY(m_provider->waitForEvent(QStringLiteral("YAUTH"), 2));
    QWebFrame *frame = webView(wizard.get())->page()->mainFrame();
    // The page with the verifier has to be loaded a second time before the count below means
    // something. Until then the wizard has had no chance to ask for another access token.
    QTRY_VERIFY_WITH_TIMEOUT(!frame->findFirstElement(QStringLiteral("span#shortCode")).isNull(), 15000);
    QTest::qWait(300);
    QCOMPARE(m_provider->eventCount(QStringLiteral("YACCESS")), 1);
    const QStringList requests = m_provider->eventsWith(QStringLiteral("YREQTOKEN"));
    QCOMPARE(requests.size(), 2);
    QVERIFY(requests.at(0).startsWith(QLatin1String("YREQTOKEN ok nonce=")));
    // section('=', 1) returns the text after the first equals sign, which is the nonce. Two equal
    // nonces would mean that the second request was a repeat of the first.
    QVERIFY(requests.at(0).section(QLatin1Char('='), 1) != requests.at(1).section(QLatin1Char('='), 1));
}

void TestImportContactsWizard::backDropsCookiesAndSources()
{
    auto wizard = openWizard();
    QVERIFY(signInPage(wizard.get(), 0, QStringLiteral("button#allow")));
    QWebView *view = webView(wizard.get());
    // The echo page records the cookies the browser sent with the request, which shows from the
    // provider's side whether the session still exists.
    QVERIFY(loadInView(view, m_provider->baseUrl() + QStringLiteral("/echo")));
    QCOMPARE(m_provider->eventsWith(QStringLiteral("ECHO")), QStringList { "ECHO sid=google-session" });
    QVERIFY(wizard->permissionWizardPage()->googleApi());

    wizard->back();
    QCOMPARE(wizard->currentId(), int(ImportContactsWizard::AccountPage));
    // Going back drops the API object of the abandoned sign-in, so a late answer or an old token
    // cannot be mixed into the next one.
    QVERIFY(!wizard->permissionWizardPage()->googleApi());
    QVERIFY(!wizard->permissionWizardPage()->yahooApi());
    // The same web view is used again after back(), so the missing cookie shows that the session
    // was cleared and not merely that a new view was opened.
    QVERIFY(loadInView(view, m_provider->baseUrl() + QStringLiteral("/echo")));
    // Events were not cleared in between, so this visit is the second entry, at index 1. Nothing
    // follows the prefix because no cookie was sent.
    QCOMPARE(m_provider->eventsWith(QStringLiteral("ECHO")).value(1), QStringLiteral("ECHO "));

    // The other provider now signs in from scratch.
    m_provider->clearEvents();
    QVERIFY(signInPage(wizard.get(), 1, QStringLiteral("span#shortCode")));
    QVERIFY(wizard->permissionWizardPage()->yahooApi());
    QVERIFY(!wizard->permissionWizardPage()->googleApi());
}

void TestImportContactsWizard::csvSource_data()
{
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<bool>("missingFile");
    QTest::addColumn<int>("page");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QStringList>("rows");
    // False when the wizard is expected to close itself. In that case the page and rows columns
    // are not checked.
    QTest::addColumn<bool>("open");
    QTest::newRow("missing file stays on page 0")
        << QByteArray() << true << 0
        << QStringList { box("Such csv file doesn't exists. Please, check csv file path.") } << QStringList() << true;
    // The file has two contacts, one with an empty address field. One box is shown and one row
    // remains, and the wizard still moves on to page 2.
    QTest::newRow("rows without an address are announced and left out")
        << QByteArray("First Name,Last Name,E-mail Address\r\nAnn,Lee,ann@example.org\r\nNo,Address,\r\n") << false << 2
        << QStringList { box("You have contact(s) without email address. They will be ignored and will not be "
                             "added to Address book") }
        << QStringList { "ann@example.org|Ann|Lee|checked" } << true;
    QTest::newRow("header only: an empty page without a word") << QByteArray("First Name,Last Name,E-mail Address\r\n")
                                                               << false << 2 << QStringList() << QStringList() << true;
    // The file exists but is written with no bytes at all, not even a header, so it passes the
    // check for a missing file and fails in the parser.
    QTest::newRow("a file that cannot be read closes the wizard")
        << QByteArray() << false << 2 << QStringList { box("Failed to parse CSV file. Please, try later.") }
        << QStringList() << false;
}

void TestImportContactsWizard::csvSource()
{
    QFETCH(QByteArray, csv);
    QFETCH(bool, missingFile);
    QFETCH(int, page);
    QFETCH(QStringList, boxes);
    QFETCH(QStringList, rows);
    QFETCH(bool, open);
    auto wizard = openWizard();
    wizard->findChild<QRadioButton *>(QStringLiteral("csvRadioBtn"))->click();
    // Choosing CSV swaps the two groups of controls: the path field becomes usable and the
    // provider list does not.
    QVERIFY(wizard->findChild<QLineEdit *>(QStringLiteral("csvPathLineEdit"))->isEnabled());
    QVERIFY(!wizard->findChild<QComboBox *>(QStringLiteral("mailProviderComboBox"))->isEnabled());
    // The missing file is named inside a folder that does exist, so the file itself is the one
    // thing lacking.
    const QString path
        = missingFile ? TestEnv::freshDir(QStringLiteral("none")) + QStringLiteral("/no.csv") : writeCsv(csv);
    wizard->findChild<QLineEdit *>(QStringLiteral("csvPathLineEdit"))->setText(path);
    wizard->next();
    QCOMPARE(m_prompt.boxes, boxes);
    QCOMPARE(wizard->isVisible(), open);
    if (!open)
        return;
    QCOMPARE(wizard->currentId(), page);
    QCOMPARE(treeRows(wizard.get()), rows);
    // Next depends on having something to import. The file with just a header reaches this page
    // with no rows, so Next must be disabled.
    if (page == ImportContactsWizard::ConfirmPage)
        QCOMPARE(nextEnabled(wizard.get()), !rows.isEmpty());
}

void TestImportContactsWizard::csvDialogStartsInDocuments()
{
    // Records the caption and starting folder of the file dialog instead of opening one. Returning
    // an empty string stands for a user who cancels.
    struct FolderPrompt : ScriptedPrompt
    {
        QString openFileName(QWidget *, const QString &caption, const QString &dir, const QString &) override
        {
            asked << caption + "|" + dir;
            return QString();
        }
        QStringList asked;
    } prompt;
    UserPrompt::install(&prompt);
    // The local prompt dies with this function, so the shared one is installed again first. Locals
    // are destroyed in reverse order: the wizard goes, then this guard runs, then the prompt is
    // destroyed.
    const auto restore = qScopeGuard([this] { UserPrompt::install(&m_prompt); });
    const QString documents = QDir::homePath() + QStringLiteral("/Documents");
    // The folder may not exist in the home directory used for the tests, so it is created before
    // the wizard is asked to start there.
    QVERIFY(QDir().mkpath(documents));
    ImportContactsWizard wizard;
    wizard.findChild<QRadioButton *>(QStringLiteral("csvRadioBtn"))->click();
    QTest::mouseClick(wizard.findChild<QAbstractButton *>(QStringLiteral("browsePushBtn")), Qt::LeftButton);
    QCOMPARE(prompt.asked, QStringList { QStringLiteral("Select CSV file|") + documents });
}

void TestImportContactsWizard::confirmationChecks()
{
    auto wizard = openWizard();
    QVERIFY(toConfirmation(
        wizard.get(), "First Name,Last Name,E-mail Address\r\nAnn,Lee,ann@example.org\r\nBob,Ray,bob@example.org\r\n"));
    QVERIFY(nextEnabled(wizard.get()));
    wizard->findChild<QAbstractButton *>(QStringLiteral("clearAllBtn"))->click();
    QVERIFY(!nextEnabled(wizard.get()));
    QCOMPARE(treeRows(wizard.get()),
        (QStringList { "ann@example.org|Ann|Lee|unchecked", "bob@example.org|Bob|Ray|unchecked" }));

    // A click on one row's check box enables Next again.
    auto *tree = wizard->findChild<QTreeWidget *>(QStringLiteral("contactsTreeWidget"));
    // Row 1 is Bob and column 3 holds the check box.
    const QModelIndex index = tree->model()->index(1, 3);
    QStyleOptionViewItem option;
    option.initFrom(tree);
    option.rect = tree->visualRect(index);
    // Without this flag the style lays out the cell as if it had no check box, and there would be
    // no rectangle to click.
    option.features |= QStyleOptionViewItem::HasCheckIndicator;
    const QRect indicator = tree->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, tree);
    // The click goes to the viewport because visualRect() gives viewport coordinates. It has to
    // hit the box itself, since a click elsewhere in the cell selects the row without changing the
    // tick.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, indicator.center());
    QCOMPARE(treeRows(wizard.get()).at(1), QStringLiteral("bob@example.org|Bob|Ray|checked"));
    QVERIFY(nextEnabled(wizard.get()));

    wizard->findChild<QAbstractButton *>(QStringLiteral("selectAllBtn"))->click();
    QVERIFY(nextEnabled(wizard.get()));
    QCOMPARE(treeRows(wizard.get()).at(0), QStringLiteral("ann@example.org|Ann|Lee|checked"));

    // Back from page 3 and forward again: the rows checked then are stored.
    wizard->findChild<QAbstractButton *>(QStringLiteral("clearAllBtn"))->click();
    // The box is still in the same place, as the rows and columns have not changed, so the
    // rectangle computed above can be used again. Bob is now the single ticked row.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, indicator.center());
    wizard->next();
    QCOMPARE(wizard->currentId(), int(ImportContactsWizard::AddressBookPage));
    wizard->findChild<QComboBox *>(QStringLiteral("comboBox"))->setEditText(QStringLiteral("Picked"));
    wizard->button(QWizard::FinishButton)->click();
    QCOMPARE(wizard->result(), int(QDialog::Accepted));
    QStringList stored;
    for (const Contact &contact : manager()->contactsList())
        stored << contact.emailHome();
    // Both contacts were read from the file, and just the ticked one may reach the store.
    QCOMPARE(stored, QStringList { "bob@example.org" });
}

void TestImportContactsWizard::storeInBook_data()
{
    QTest::addColumn<QStringList>("books");
    QTest::addColumn<QString>("existing"); // a home address already in the first book
    QTest::addColumn<QString>("typed"); // empty: keep the item shown first
    QTest::addColumn<QString>("target");
    QTest::addColumn<QStringList>("stored");
    // Each stored contact is written as home, work and other address, then first and last name.
    // Bob has one address and no last name, which leaves the empty fields.
    const QString ann = QStringLiteral("ann@example.org|ann.w@example.org|ann.o@example.org|Ann|Lee");
    const QString bob = QStringLiteral("bob@example.org|||Bob|");
    // The spaces around and inside the typed name are kept as they are, so the new book is called
    // " New  Book " and not "New Book".
    QTest::newRow("a typed name makes a new book with the contacts")
        << QStringList { "Friends" } << QString() << " New  Book "
        << " New  Book " << QStringList { ann, bob };
    QTest::newRow("the first book is offered and used")
        << QStringList { "Friends", "Work" } << QString() << QString() << "Friends" << QStringList { ann, bob };
    // The contact already stored has an address and no name. It must stay like that after the
    // import, which shows that a duplicate is skipped and not merged. Ann is still added.
    QTest::newRow("a home address already in the book is skipped")
        << QStringList { "Friends" } << "bob@example.org" << QString() << "Friends"
        << QStringList { "bob@example.org||||", ann };
    QTest::newRow("the typed name of a listed book selects it")
        << QStringList { "Friends", "Work" } << QString() << "Work"
        << "Work" << QStringList { ann, bob };
}

void TestImportContactsWizard::storeInBook()
{
    QFETCH(QStringList, books);
    QFETCH(QString, existing);
    QFETCH(QString, typed);
    QFETCH(QString, target);
    QFETCH(QStringList, stored);
    QMap<QString, int> ids;
    for (const QString &name : books)
        ids.insert(name, addBook(name));
    // This book is made with the extra flag set, and it must not be offered in the wizard. The
    // comparison of offered names below would fail if it were.
    addBook(QStringLiteral("Collected"), true);
    if (!existing.isEmpty())
        addContact(ids.value(books.first()), existing);

    auto wizard = openWizard();
    QVERIFY(toConfirmation(wizard.get(),
        "First Name,Last Name,E-mail Address,E-mail 2 Address,E-mail 3 Address\r\n"
        "Ann,Lee,ann@example.org,ann.w@example.org,ann.o@example.org\r\nBob,,bob@example.org,,\r\n"));
    wizard->next();
    QCOMPARE(wizard->currentId(), int(ImportContactsWizard::AddressBookPage));
    auto *combo = wizard->findChild<QComboBox *>(QStringLiteral("comboBox"));
    QStringList offered;
    for (int i = 0; i < combo->count(); ++i)
        offered << combo->itemText(i);
    QCOMPARE(offered, books);
    if (books.size() > 1 && typed.isEmpty())
        QVERIFY(!FormCheck::screenshot(wizard.get(), QStringLiteral("import-contacts-book")).isEmpty());
    // An empty value leaves the combo box untouched, so Finish works with the book shown first.
    if (!typed.isEmpty())
        combo->setEditText(typed);
    wizard->button(QWizard::FinishButton)->click();
    QCOMPARE(m_prompt.boxes, QStringList());
    QCOMPARE(wizard->result(), int(QDialog::Accepted));

    // value() returns 0 for a name that was not set up beforehand, which means the wizard had to
    // create the book. Its id is then looked up by name in the store.
    int targetId = ids.value(target);
    if (!targetId) {
        for (const AddressBook &book : manager()->addressBookList()) {
            if (book.name() == target)
                targetId = book.id();
        }
    }
    QVERIFY(targetId > 0);
    // The 1 is for the extra book. For " New  Book " the sum is 1 + 1 + 1 = 3, and for "Work"
    // among two books it is 2 + 1 + 0 = 3, so a book created by mistake would be noticed.
    QCOMPARE(manager()->addressBookList().size(), books.size() + 1 + (ids.contains(target) ? 0 : 1));
    QStringList rows;
    for (const Contact &contact : manager()->contactsList()) {
        if (contact.addressBookId() == targetId) {
            rows << QStringList { contact.emailHome(), contact.emailWork(), contact.emailOther(), contact.firstName(),
                contact.lastName() }
                        .join(QLatin1Char('|'));
        }
    }
    // Both lists are sorted because the order in which the store returns contacts is not part of
    // what is tested.
    rows.sort();
    stored.sort();
    QCOMPARE(rows, stored);
}

void TestImportContactsWizard::storeFailureKeepsWizard_data()
{
    QTest::addColumn<QString>("table"); // the store refuses every new row of it
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("text");
    QTest::newRow("a book that cannot be created: warned, page stays")
        << "address_book"
        << "Brand New"
        << "The address book 'Brand New' could not be created. Please, choose another name.";
    QTest::newRow("contacts that cannot be stored: warned, page stays")
        << "contact"
        << "Friends"
        << "The contacts could not be saved. Please try again.";
}

void TestImportContactsWizard::storeFailureKeepsWizard()
{
    QFETCH(QString, table);
    QFETCH(QString, typed);
    QFETCH(QString, text);
    addBook(QStringLiteral("Friends"));
    auto wizard = openWizard();
    QVERIFY(toConfirmation(wizard.get(), "First Name,Last Name,E-mail Address\r\nAnn,Lee,ann@example.org\r\n"));
    wizard->next();
    wizard->findChild<QComboBox *>(QStringLiteral("comboBox"))->setEditText(typed);
    // The trigger makes SQLite abort each insert into the chosen table. It is created after the
    // "Friends" book has been added, as that row would otherwise be refused too.
    QVERIFY(runOnStore(QStringLiteral("CREATE TRIGGER refuse_rows BEFORE INSERT ON %1 BEGIN "
                                      "SELECT RAISE(ABORT, 'refused'); END")
                           .arg(table)));
    wizard->button(QWizard::FinishButton)->click();
    // Removed before the first comparison, so that a failing check cannot leave the trigger in the
    // store for later tests. It also clears the way for the second attempt.
    QVERIFY(runOnStore(QStringLiteral("DROP TRIGGER refuse_rows")));
    QCOMPARE(m_prompt.boxes, QStringList { box(text) });
    QVERIFY(wizard->isVisible());
    QCOMPARE(wizard->currentId(), int(ImportContactsWizard::AddressBookPage));
    // Holds for both rows: if the book cannot be created, no contact is stored elsewhere instead.
    QCOMPARE(manager()->contactsList().size(), 0);

    // Nothing was lost: Finish again stores the contacts.
    wizard->button(QWizard::FinishButton)->click();
    // The same page, typed name and ticked contact are used again without any new input, so the
    // wizard must have kept them through the failure.
    QCOMPARE(wizard->result(), int(QDialog::Accepted));
    QCOMPARE(manager()->contactsList().size(), 1);
}

void TestImportContactsWizard::contactsText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("contacts"); // home|work|other|first|last
    QTest::newRow("four addresses keep the first three")
        << "Full name: Ann Lee, email: a@x.org, b@x.org, c@x.org, d@x.org\r\n"
        << QStringList { "a@x.org|b@x.org|c@x.org|Ann|Lee" };
    QTest::newRow("three-word name: first word, then the rest") << "Full name: Ann Mary Lee, email: a@x.org\r\n"
                                                                << QStringList { "a@x.org|||Ann|Mary Lee" };
    QTest::newRow("one-word name is the first name") << "Full name: Ann, email: a@x.org\r\n"
                                                     << QStringList { "a@x.org|||Ann|" };
    // The blank line between the two entries produces no contact, and without a name both name
    // fields stay empty.
    QTest::newRow("no name, lines in order") << "email: a@x.org\r\n\r\nemail: b@x.org, c@x.org\r\n"
                                             << QStringList { "a@x.org||||", "b@x.org|c@x.org|||" };
}

void TestImportContactsWizard::contactsText()
{
    QFETCH(QString, text);
    QFETCH(QStringList, contacts);
    // Called on the class without a wizard, as the parsing needs nothing but the text. The
    // contacts returned belong to the caller.
    const QList<Contact *> parsed = PermissionWizardPage::contactsFromText(text);
    QStringList rows;
    for (const Contact *contact : parsed) {
        rows << QStringList { contact->emailHome(), contact->emailWork(), contact->emailOther(), contact->firstName(),
            contact->lastName() }
                    .join(QLatin1Char('|'));
    }
    // Freed before the comparison, because QCOMPARE returns from the function on a mismatch and
    // the contacts would then be leaked.
    qDeleteAll(parsed);
    QCOMPARE(rows, contacts);
}

// Supplies main() with a QApplication, which the widgets and the web view need.
QTEST_MAIN(TestImportContactsWizard)
#include "tst_importcontactswizard.moc"
