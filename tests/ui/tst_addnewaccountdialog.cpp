// The add-account wizard end to end: the real engine and its connection
// checker against dovecot (POP3 over TLS) and aiosmtpd (SMTP over TLS with
// AUTH), the fake registry for the account type, and a preset row in
// config.cfg that points a test domain at them.
#include "AccountIdentityForm.h"
#include "AccountPrompt.h"
#include "AccountTypeQuery.h"
#include "AddNewAccountDialog.h"
#include "AiosmtpdServer.h"
#include "DovecotServer.h"
#include "FakeRegistry.h"
#include "FormCheck.h"
#include "MailBuildEnvironment.h"
#include "MailServerPreset.h"
#include "Manager.h"
#include "ProgressDialog.h"
#include "RegistryReply.h"
#include "ServerSettingsForm.h"
#include "SettingsProvider.h"
#include "TestCa.h"
#include "TestEnv.h"
#include "Utils.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTcpServer>
#include <QtTest>

#include <memory>

namespace {
const QString kDomain = QStringLiteral("mail.test");
// The tests that expect a login to succeed type this password, so it has to equal what
// DovecotServer::password() returns, which initTestCase also hands to the SMTP server.
const QString kPassword = QStringLiteral("pop3 secret");
// Prompts are compared as whole strings of the form kind|title|text. The title field is the
// application name set at the start of initTestCase, so the two have to change together.
const QString kAutoFailed = QStringLiteral(
    "question|NorvaneMailClient|Failed to configure the account automatically. Would you like to configure it "
    "manually?");
const QString kCheckedOk = QStringLiteral(
    "information|NorvaneMailClient|Connection settings are filled correctly! To save settings click Finish button.");

// Builds the request line under which the fake registry is scripted and its requests are counted.
// Both uses need the same spelling, so they go through this one function.
QString find(const QString &address)
{
    return QStringLiteral("HOMEBRIDGE_FIND: NAME=") + address;
}

// findChild searches the whole subtree, so the dialog itself can serve as root for widgets nested
// in its pages. The result is null when the object name or the type T does not match.
template <typename T = QLineEdit> T *child(QWidget *root, const char *name)
{
    return root->findChild<T *>(QLatin1String(name));
}

// Sends key events instead of calling setText, so validators and textEdited handlers run as they
// do for a user. The fields must be empty beforehand, because the keys add to existing text.
// "Work", "Pop" and "User" are compared again with the stored profile in
// automaticConfigurationCreatesTheAccount.
void typeIdentity(AddNewAccountDialog *dialog, const QString &email, const QString &password)
{
    QTest::keyClicks(child(dialog, "nameEdit"), "Work");
    QTest::keyClicks(child(dialog, "firstNameEdit"), "Pop");
    QTest::keyClicks(child(dialog, "lastNameEdit"), "User");
    QTest::keyClicks(child(dialog, "emailEdit"), email);
    QTest::keyClicks(child(dialog, "passwordLineEdit"), password);
}

// QPushButton::click() does nothing on a disabled button, so the state is verified first and the
// button name becomes the failure message. A failed QVERIFY2 marks the test as failed but returns
// from this helper alone; the calling test function continues.
void click(QWidget *root, const char *button)
{
    auto *widget = child<QPushButton>(root, button);
    QVERIFY2(widget && widget->isEnabled(), button);
    widget->click();
}

// Index 0 is the identity page and index 1 the manual server page.
int page(AddNewAccountDialog *dialog)
{
    return child<QStackedWidget>(dialog, "stackedWidget")->currentIndex();
}

// Selects and deletes the proposed text first, since typed keys would otherwise be added to it.
// Real key events also emit textEdited, which setText would not.
void retype(QWidget *root, const char *name, const QString &text)
{
    QLineEdit *edit = child(root, name);
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

QStringList storedRows(int profileId)
{
    QStringList rows;
    for (const ConnectionSettings &s : Manager::instance()->connectionSettingsList(profileId))
        rows << QStringLiteral("protocol=%1 direction=%2 %3:%4 security=%5 %6")
                    .arg(s.protocol())
                    .arg(s.direction())
                    .arg(s.host())
                    .arg(s.port())
                    .arg(s.connectionType())
                    .arg(s.username());
    return rows;
}
} // namespace

class TestAddNewAccountDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void buttonsFollowThePage();
    void storedAddressStopsBeforeAnyServer_data();
    void storedAddressStopsBeforeAnyServer();
    void serviceDomain_data();
    void serviceDomain();
    void wrongPasswordStaysOnTheFirstPage();
    void automaticConfigurationCreatesTheAccount();
    void failedAutomaticConfigurationOffersTheManualPage_data();
    void failedAutomaticConfigurationOffersTheManualPage();
    void finishWithoutCheckAsksOnce();
    void failedCheckLeavesFinishToTheUser();
    void unreachableRegistryRetriesUntilCancel();

private:
    bool requireServers();
    // The server page pointed at the working servers, with user pop3user.
    void pointServerPageAtTheServers(AddNewAccountDialog *dialog);
    // The identity typed for an address the registry does not know, by hand
    // to the server page.
    void openServerPage(AddNewAccountDialog *dialog, const QString &address);

    // Fresh directory for this run; it holds the certificates, the server directories and
    // config.cfg.
    QString m_dir;
    // Records the prompts shown and supplies scripted answers. It is installed by address, so
    // cleanupTestCase has to uninstall it before this member is destroyed.
    AccountPrompt m_prompt;
    std::unique_ptr<FakeRegistry> m_registry;
    std::unique_ptr<DovecotServer> m_dovecot;
    // A second dovecot that differs by presenting the untrusted certificate, for the row where the
    // TLS handshake has to fail.
    std::unique_ptr<DovecotServer> m_untrusted;
    std::unique_ptr<AiosmtpdServer> m_smtp;
    // Filled by DovecotServer::isAvailable and shown as the skip reason by the tests that need the
    // mail servers.
    QString m_serversMissing;
};

// The order matters: certificates come before the servers that load them, server ports before the
// preset that names them, and the configuration before the Manager is first used. The prompt goes
// in last, once the engine has started.
void TestAddNewAccountDialog::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("NorvaneMailClient"));
    // Registering the type by name lets queued connections and QSignalSpy carry
    // ConnectionDirection values as signal arguments.
    qRegisterMetaType<ConnectionDirection>("ConnectionDirection");
    m_dir = TestEnv::freshDir(QStringLiteral("wizard"));
    QVERIFY(TestCa::instance().writeFiles(m_dir + "/tls"));

    // Without dovecot the three server pointers stay null. The tests that need them skip, while
    // the ones that use just the registry and the dialog still run.
    if (DovecotServer::isAvailable(&m_serversMissing)) {
        m_dovecot = std::make_unique<DovecotServer>(m_dir + "/dovecot");
        m_dovecot->setCertificate(TestCa::instance().serverCertPem, TestCa::instance().serverKeyPem);
        QString why;
        QVERIFY2(m_dovecot->start(&why), qPrintable(why));
        m_untrusted = std::make_unique<DovecotServer>(m_dir + "/untrusted");
        m_untrusted->setCertificate(TestCa::instance().untrustedCertPem, TestCa::instance().untrustedKeyPem);
        QVERIFY2(m_untrusted->start(&why), qPrintable(why));
        m_smtp = std::make_unique<AiosmtpdServer>(m_dir + "/smtp");
        AiosmtpdServer::Options options;
        options.certFile = m_dir + "/tls/server.pem";
        options.keyFile = m_dir + "/tls/server.key";
        options.implicitTls = true;
        // The SMTP server takes the same credentials as dovecot, so the single identity typed in
        // the wizard can log in to both.
        options.user = m_dovecot->user();
        options.password = m_dovecot->password();
        QVERIFY2(m_smtp->start(options), qPrintable(m_smtp->errorText()));
    }

    m_registry = std::make_unique<FakeRegistry>();
    QVERIFY(m_registry->start());
    // Names the test CA as the mail CA file. The certificate of m_dovecot and m_smtp is accepted
    // through it, and that of m_untrusted is not.
    QVERIFY(m_registry->writeConfig(m_dir, { { "mail_ca_file", m_dir + "/tls/ca.pem" } }));
    {
        // QSettings writes its pending values at the latest when it is destroyed. The inner scope
        // ends before reload(), so the preset is on disk by the time the file is read again.
        QSettings config(m_dir + "/config.cfg", QSettings::IniFormat);
        config.beginGroup("MailServerPreset");
        config.setValue("domain", kDomain);
        config.setValue("pop3_host", "127.0.0.1");
        // Port 1 fills the row when the servers are absent; the tests that would connect through
        // this preset skip in that case.
        config.setValue("pop3_port", m_dovecot ? m_dovecot->pop3sPort() : 1);
        config.setValue("smtp_host", "127.0.0.1");
        config.setValue("smtp_port", m_smtp ? m_smtp->port() : 1);
    }
    SettingsProvider::setConfigDir(m_dir);
    SettingsProvider::instance()->reload();
    NorvaneMail::RegistryReply::Timeouts timeouts;
    // Short limits keep the registry failure cases quick. Ten line attempts of 200 ms add up to
    // 2000 ms, the same as replyMs.
    timeouts.replyMs = 2000;
    timeouts.handshakeMs = 5000;
    timeouts.lineWaitMs = 200;
    timeouts.lineAttempts = 10;
    NorvaneMail::RegistryReply::setTimeouts(timeouts);
    AccountTypeQuery::install();
    MailBuildEnvironment::install();

    // Removes the data of an earlier run. This has to happen before the first use of
    // Manager::instance() below; otherwise leftover profiles could make the wizard report
    // addresses as already existing.
    QDir(Utils::baseDir()).removeRecursively();
    QSignalSpy started(Manager::instance(), &Manager::started);
    // wait() spins the event loop until the signal arrives, so the tests start with a running
    // engine. After 30 seconds without it the whole run fails here.
    QVERIFY(started.wait(30000));
    UserPrompt::install(&m_prompt);
}

// Qt Test calls this before each test function and again before each data row, so recorded boxes
// and unused answers do not leak into the next case.
void TestAddNewAccountDialog::init()
{
    m_prompt.boxes.clear();
    m_prompt.questionAnswers.clear();
    m_prompt.boxAnswers.clear();
}

// The prompt is uninstalled while m_prompt still exists. The Manager is deleted here, while the
// application object, the registry and the mail servers are still alive.
void TestAddNewAccountDialog::cleanupTestCase()
{
    UserPrompt::install(nullptr);
    delete Manager::instance();
}

// Returns a bool instead of skipping by itself, because QSKIP returns just from the function it
// stands in; the test function therefore has to issue it.
bool TestAddNewAccountDialog::requireServers()
{
    return m_dovecot && m_smtp;
}

// Needs both servers running, since it reads their ports. It replaces the proposed user name,
// which is the whole address, with the plain login name and leaves the password from the identity
// page untouched.
void TestAddNewAccountDialog::pointServerPageAtTheServers(AddNewAccountDialog *dialog)
{
    ServerSettingsForm *servers = dialog->serverSettingsForm();
    retype(servers, "incomingServerEdit", "127.0.0.1");
    child<QSpinBox>(servers, "incomingPortSpinBox")->setValue(m_dovecot->pop3sPort());
    retype(servers, "incomingUsernameEdit", m_dovecot->user());
    retype(servers, "outgoingServerEdit", "127.0.0.1");
    child<QSpinBox>(servers, "outgoingPortSpinBox")->setValue(m_smtp->port());
    retype(servers, "outgoingUsernameEdit", m_dovecot->user());
}

void TestAddNewAccountDialog::openServerPage(AddNewAccountDialog *dialog, const QString &address)
{
    // The reply is scripted before the dialog opens, ready for the moment the wizard asks.
    // FAILED_NOT_EXISTS marks the address as unknown to the registry, so it can be added as an
    // external account.
    m_registry->answerLine(find(address), "FAILED_NOT_EXISTS");
    dialog->show();
    typeIdentity(dialog, address, kPassword);
    // Next is disabled while automatic configuration is checked, so the box has to be cleared
    // before the click.
    child<QCheckBox>(dialog, "autoConfigureCheckBox")->setChecked(false);
    click(dialog, "pushButtonNext");
}

// Walks through the three button states: automatic configuration offers Finish, clearing it offers
// Next in its place, and the server page offers Prev and Finish. Cancel is enabled in all three.
void TestAddNewAccountDialog::buttonsFollowThePage()
{
    AddNewAccountDialog dialog;
    dialog.show();
    QCOMPARE(dialog.windowTitle(), QString("Create New Account"));
    QCOMPARE(dialog.objectName(), QString("AddNewAccountDialog"));
    // Collects the enabled buttons in the order of this array, so the expected lists have to name
    // them in the same order.
    const auto enabled = [&] {
        QStringList names;
        for (const char *name : { "pushButtonPrev", "pushButtonNext", "pushButtonCancel", "pushButtonFinish" })
            if (child<QPushButton>(&dialog, name)->isEnabled())
                names << name;
        return names;
    };
    QCOMPARE(enabled(), (QStringList { "pushButtonCancel", "pushButtonFinish" }));
    child<QCheckBox>(&dialog, "autoConfigureCheckBox")->setChecked(false);
    QCOMPARE(enabled(), (QStringList { "pushButtonNext", "pushButtonCancel" }));
    // Switches the page directly, bypassing the address checks that Next performs, so no identity
    // has to be typed here.
    child<QStackedWidget>(&dialog, "stackedWidget")->setCurrentIndex(1);
    QCOMPARE(enabled(), (QStringList { "pushButtonPrev", "pushButtonCancel", "pushButtonFinish" }));
    click(&dialog, "pushButtonPrev");
    QCOMPARE(page(&dialog), 0);
    // With nothing typed and no preset involved, the spin boxes are expected to show the standard
    // plain ports, 110 for POP3 and 25 for SMTP.
    dialog.setDefaultPorts();
    QCOMPARE(child<QSpinBox>(&dialog, "incomingPortSpinBox")->value(), 110);
    QCOMPARE(child<QSpinBox>(&dialog, "outgoingPortSpinBox")->value(), 25);
}

void TestAddNewAccountDialog::storedAddressStopsBeforeAnyServer_data()
{
    QTest::addColumn<bool>("automatic");
    QTest::newRow("automatic configuration") << true;
    QTest::newRow("Next to the manual page") << false;
}

// Runs the same stored address through Finish and through Next. Both have to end in one "Already
// exists" box on the first page, with no connection check started and no registry request sent.
void TestAddNewAccountDialog::storedAddressStopsBeforeAnyServer()
{
    QFETCH(bool, automatic);
    const QString address = QStringLiteral("kept@stored.test");
    // Id 0 means that no profile has this address. Both data rows share one Manager, so the first
    // row adds the profile and the second finds it.
    if (Manager::instance()->profileByEmail(address).id() == 0) {
        Profile kept;
        kept.setProfileName(address);
        kept.setEmail(address);
        // The same type value that the wizard stores for an external account, as
        // automaticConfigurationCreatesTheAccount checks.
        kept.setType(2);
        QVERIFY(Manager::instance()->addProfile(&kept));
    }
    m_registry->clearLog();
    QSignalSpy checked(Manager::instance(), &Manager::connectionChecked);

    AddNewAccountDialog dialog;
    dialog.show();
    typeIdentity(&dialog, address, "pw");
    if (automatic) {
        click(&dialog, "pushButtonFinish");
    } else {
        child<QCheckBox>(&dialog, "autoConfigureCheckBox")->setChecked(false);
        click(&dialog, "pushButtonNext");
    }
    // The last field of a "box" entry is the button mask in hexadecimal. QMessageBox::Close is
    // 0x00200000, so the entry ends in "|200000".
    QCOMPARE(m_prompt.boxes,
        QStringList { QStringLiteral("box|Already exists|Account with such email address already exists. New account "
                                     "won't be created.|%1")
                          .arg(int(QMessageBox::Close), 0, 16) });
    QCOMPARE(page(&dialog), 0);
    QVERIFY(!dialog.findChild<ProgressDialog *>());
    // Gives a wrongly started check or request time to appear. Without the pause, the two empty
    // results below could pass merely because nothing had run yet.
    QTest::qWait(300);
    QCOMPARE(checked.count(), 0);
    QCOMPARE(m_registry->requests(), QStringList());
}

void TestAddNewAccountDialog::serviceDomain_data()
{
    const QString refused = QStringLiteral(
        "warning|NorvaneMailClient|You can't add NorvaneMail account as external account.Please, use Add Norvane "
        "Account to add NorvaneMail account.");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<int>("page");
    QTest::newRow("an address of the service's domain is refused")
        << "a@norvanemail.com" << QStringList { refused } << 0;
    QTest::newRow("a sub-domain of the service's domain is refused")
        << "a@box.norvanemail.com" << QStringList { refused } << 0;
    // The domain ends with the service's name but has no dot in front of it, so a plain suffix
    // comparison would wrongly refuse it. It is expected to reach page 1 without a box.
    QTest::newRow("a longer domain merely ending with it is another domain")
        << "a@othernorvanemail.com" << QStringList() << 1;
}

void TestAddNewAccountDialog::serviceDomain()
{
    QFETCH(QString, address);
    QFETCH(QStringList, boxes);
    QFETCH(int, page);
    AddNewAccountDialog dialog;
    dialog.show();
    typeIdentity(&dialog, address, "pw");
    child<QCheckBox>(&dialog, "autoConfigureCheckBox")->setChecked(false);
    click(&dialog, "pushButtonNext");
    QCOMPARE(m_prompt.boxes, boxes);
    // The fetched variable page hides the helper of the same name, hence the :: qualifier.
    QCOMPARE(::page(&dialog), page);
    if (page == 1) {
        // The manual page proposes the whole address as user name.
        QCOMPARE(dialog.serverSettingsForm()->incomingUserName(), address);
        // For this domain the proposed hosts are the domain itself with "pop." and "smtp." in
        // front.
        QCOMPARE(child(&dialog, "incomingServerEdit")->text(), QString("pop.othernorvanemail.com"));
        QCOMPARE(child(&dialog, "outgoingServerEdit")->text(), QString("smtp.othernorvanemail.com"));
    }
}

// Uses the same address as automaticConfigurationCreatesTheAccount and has to run before it: once
// that profile is stored, the wizard would stop at "Already exists". Qt Test runs the slots in
// declaration order.
void TestAddNewAccountDialog::wrongPasswordStaysOnTheFirstPage()
{
    if (!requireServers())
        QSKIP(qPrintable(m_serversMissing));
    const QString address = "pop3user@" + kDomain;
    AddNewAccountDialog dialog;
    dialog.show();
    typeIdentity(&dialog, address, "wrong");
    click(&dialog, "pushButtonFinish");
    // The check runs asynchronously, so the progress dialog already exists when click() returns
    // and the outcome arrives later through the event loop.
    auto *busy = dialog.findChild<ProgressDialog *>();
    QVERIFY(busy);
    QCOMPARE(busy->labelText(), QString("Check incoming connection..."));
    QTRY_COMPARE_WITH_TIMEOUT(
        m_prompt.boxes, QStringList { "warning|NorvaneMailClient|Incorrect Email and/or Password" }, 20000);
    QCOMPARE(page(&dialog), 0);
    QVERIFY(dialog.isVisible());
    // Zero is both the initial result and QDialog::Rejected, so it proves just that the dialog was
    // not accepted; the visibility check above shows that it is still open.
    QCOMPARE(dialog.result(), 0);
    // Polls, because the progress dialog may be removed a little later than the warning appears.
    QTRY_VERIFY(!dialog.findChild<ProgressDialog *>());
    QCOMPARE(Manager::instance()->profileByEmail(address).id(), 0);
}

void TestAddNewAccountDialog::automaticConfigurationCreatesTheAccount()
{
    if (!requireServers())
        QSKIP(qPrintable(m_serversMissing));
    const QString address = "pop3user@" + kDomain;
    m_registry->answerLine(find(address), "FAILED_NOT_EXISTS");
    // The SMTP server is shared by the whole run, so the greeting is detected as growth over this
    // count instead of by an absolute number.
    const int sentBefore = m_smtp->storedCount();

    AddNewAccountDialog dialog;
    dialog.show();
    typeIdentity(&dialog, address, kPassword);
    FormCheck::screenshot(&dialog, "add-account-identity");
    click(&dialog, "pushButtonFinish");
    QTRY_COMPARE_WITH_TIMEOUT(dialog.result(), int(QDialog::Accepted), 30000);
    QCOMPARE(m_prompt.boxes, QStringList());

    const Profile stored = Manager::instance()->profileByEmail(address);
    QVERIFY(stored.id() > 0);
    // The dialog has to hand out the profile with its database id, not the unsaved copy it was
    // built from.
    QCOMPARE(dialog.profile().id(), stored.id());
    QCOMPARE(stored.type(), 2);
    QCOMPARE(stored.profileName(), QString("Work"));
    QCOMPARE(stored.firstName(), QString("Pop"));
    QCOMPARE(stored.lastName(), QString("User"));
    QVERIFY(!stored.isNorvaneMail());
    QVERIFY(stored.isActiveProfile());
    // The local part logs in to both servers, TLS from the first byte.
    QCOMPARE(storedRows(stored.id()),
        (QStringList {
            QStringLiteral("protocol=1 direction=0 127.0.0.1:%1 security=1 pop3user").arg(m_dovecot->pop3sPort()),
            QStringLiteral("protocol=0 direction=1 127.0.0.1:%1 security=1 pop3user").arg(m_smtp->port()) }));
    QCOMPARE(dialog.connectionSettings().size(), 2);
    QVERIFY(dialog.connectionSettings().at(0).id() > 0);
    QVERIFY(dialog.connectionSettings().at(1).id() > 0);

    // The greeting reaches the account's own mailbox through aiosmtpd.
    QTRY_VERIFY_WITH_TIMEOUT(m_smtp->storedCount() > sentBefore, 30000);
    // Messages are numbered from 1, so the count is also the number of the newest one: if the
    // count grows from 0 to 1, message(1) is read.
    const QByteArray greeting = m_smtp->message(m_smtp->storedCount());
    QVERIFY2(greeting.contains("Subject: Greeting Email"), greeting.constData());
    // The body is sent as base64. The sentence is 28 bytes long and encodes to 40 characters
    // ending in "==", so this match also requires that the encoded text starts with the sentence
    // and ends right after it.
    QVERIFY2(greeting.contains(QByteArray("Hi from Norvane Mail Client!").toBase64()), greeting.constData());
    QVERIFY2(greeting.contains("To: " + address.toLatin1()), greeting.constData());
    QVERIFY(m_smtp->envelope(m_smtp->storedCount()).contains(address));
}

void TestAddNewAccountDialog::failedAutomaticConfigurationOffersTheManualPage_data()
{
    QTest::addColumn<QString>("domain");
    QTest::addColumn<QString>("errorText");
    // The expected texts are taken from ProtocolManager, so this test checks which error is
    // reported and does not depend on its wording.
    QTest::newRow("a certificate nobody trusts fails the check (never downgraded)")
        << "untrusted.test" << ProtocolManager::errorString(ProtocolManager::SslHandshakeError);
    QTest::newRow("a stopped server fails the check")
        << "stopped.test" << ProtocolManager::errorString(ProtocolManager::ConnectionError);
}

// Follows one account through the whole recovery: the automatic attempt fails, the manual page
// opens, its own check fails with the same cause, the servers are corrected, the check passes and
// Finish stores the account. SMTP points at the working server throughout, so the incoming side is
// what fails.
void TestAddNewAccountDialog::failedAutomaticConfigurationOffersTheManualPage()
{
    if (!requireServers())
        QSKIP(qPrintable(m_serversMissing));
    QFETCH(QString, domain);
    QFETCH(QString, errorText);
    int pop3Port = m_untrusted->pop3sPort();
    if (domain == "stopped.test") {
        // Listening without a port number makes the system pick a free one. The server is
        // destroyed at the end of this block, which leaves a port number where connections are
        // refused.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        pop3Port = closed.serverPort();
    }
    // Added to the loaded presets directly, because the configuration file was already read in
    // initTestCase. The entry stays for the rest of the run; no other test uses these domains.
    mailServerPresets()->insert(domain, MailServerPreset { "127.0.0.1", pop3Port, "127.0.0.1", m_smtp->port() });
    const QString address = "pop3user@" + domain;
    m_registry->answerLine(find(address), "FAILED_NOT_EXISTS");

    AddNewAccountDialog dialog;
    dialog.show();
    typeIdentity(&dialog, address, kPassword);
    // Queued before the click, as the question appears while the event loop runs further down.
    // True answers Yes and opens the manual page.
    m_prompt.questionAnswers << true;
    click(&dialog, "pushButtonFinish");
    QTRY_COMPARE_WITH_TIMEOUT(m_prompt.boxes, QStringList { kAutoFailed }, 20000);
    QCOMPARE(page(&dialog), 1);
    // The page holds the servers the automatic attempt used, and the whole
    // address as user name, as the manual path by Next proposes.
    QCOMPARE(dialog.serverSettingsForm()->incomingUserName(), address);
    QCOMPARE(child<QLineEdit>(dialog.serverSettingsForm(), "outgoingUsernameEdit")->text(), address);
    QCOMPARE(child<QSpinBox>(&dialog, "incomingPortSpinBox")->value(), pop3Port);
    QCOMPARE(Manager::instance()->profileByEmail(address).id(), 0);

    // The page's own check reports the same failure with its text.
    m_prompt.boxes.clear();
    click(&dialog, "checkConnectionButton");
    const QString failed = QStringLiteral("exec|NorvaneMailClient|Incoming connection settings are filled incorrectly "
                                          "or there is problem with your internet connection! |If You still wish to "
                                          "proceed, click Finish button.|Error text: %1.")
                               .arg(errorText);
    QTRY_COMPARE_WITH_TIMEOUT(m_prompt.boxes, QStringList { failed }, 20000);

    m_prompt.boxes.clear();
    pointServerPageAtTheServers(&dialog);
    click(&dialog, "checkConnectionButton");
    QTRY_COMPARE_WITH_TIMEOUT(m_prompt.boxes, QStringList { kCheckedOk }, 20000);
    click(&dialog, "pushButtonFinish");
    QTRY_COMPARE_WITH_TIMEOUT(dialog.result(), int(QDialog::Accepted), 20000);
    const Profile stored = Manager::instance()->profileByEmail(address);
    QVERIFY(stored.id() > 0);
    // Compares the incoming row alone, the one whose server and user name were corrected by hand.
    QCOMPARE(storedRows(stored.id()).first(),
        QStringLiteral("protocol=1 direction=0 127.0.0.1:%1 security=1 pop3user").arg(m_dovecot->pop3sPort()));
}

void TestAddNewAccountDialog::finishWithoutCheckAsksOnce()
{
    if (!requireServers())
        QSKIP(qPrintable(m_serversMissing));
    const QString address = "manual@" + kDomain;
    AddNewAccountDialog dialog;
    openServerPage(&dialog, address);
    QCOMPARE(page(&dialog), 1);
    QCOMPARE(dialog.serverSettingsForm()->incomingUserName(), address);
    pointServerPageAtTheServers(&dialog);
    FormCheck::screenshot(&dialog, "add-account-servers");

    m_prompt.questionAnswers << true;
    click(&dialog, "pushButtonFinish");
    // The question is asked inside the click, so it can be compared at once without polling.
    QCOMPARE(
        m_prompt.boxes, QStringList { "question|NorvaneMailClient|Do you want to check the connection settings?" });
    // Yes runs the check first; once it passed, the Finish the user pressed
    // creates the account: no second Finish, no "click Finish" notice.
    QVERIFY(dialog.findChild<ProgressDialog *>());
    // The check is still running at this point; a profile found now would have been stored before
    // the settings were proven.
    QCOMPARE(Manager::instance()->profileByEmail(address).id(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(dialog.result(), int(QDialog::Accepted), 20000);
    QCOMPARE(m_prompt.boxes.size(), 1);
    const Profile stored = Manager::instance()->profileByEmail(address);
    QVERIFY(stored.id() > 0);
    QCOMPARE(storedRows(stored.id()),
        (QStringList {
            QStringLiteral("protocol=1 direction=0 127.0.0.1:%1 security=1 pop3user").arg(m_dovecot->pop3sPort()),
            QStringLiteral("protocol=0 direction=1 127.0.0.1:%1 security=1 pop3user").arg(m_smtp->port()) }));
}

// The check that Finish asked for fails: the wizard says why and creates
// nothing; a later check of the page's own passes without creating anything
// either (only Finish does), and the next Finish creates the account.
void TestAddNewAccountDialog::failedCheckLeavesFinishToTheUser()
{
    if (!requireServers())
        QSKIP(qPrintable(m_serversMissing));
    const QString address = "checked-later@" + kDomain;
    AddNewAccountDialog dialog;
    openServerPage(&dialog, address);
    pointServerPageAtTheServers(&dialog);
    // Listens briefly to obtain a free port number, then closes again so that the incoming check
    // is refused there.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    child<QSpinBox>(dialog.serverSettingsForm(), "incomingPortSpinBox")->setValue(closed.serverPort());
    closed.close();

    m_prompt.questionAnswers << true;
    click(&dialog, "pushButtonFinish");
    // Two boxes are expected: the question whether to check, answered with Yes, and then the
    // failure notice.
    QTRY_COMPARE_WITH_TIMEOUT(m_prompt.boxes.size(), 2, 20000);
    // Compares the beginning alone, since the notice goes on with advice and the error text; the
    // full wording is compared in failedAutomaticConfigurationOffersTheManualPage.
    QVERIFY2(m_prompt.boxes.last().startsWith("exec|NorvaneMailClient|Incoming connection settings are filled "
                                              "incorrectly"),
        qPrintable(m_prompt.boxes.last()));
    QCOMPARE(Manager::instance()->profileByEmail(address).id(), 0);
    QCOMPARE(dialog.result(), 0);

    m_prompt.boxes.clear();
    child<QSpinBox>(dialog.serverSettingsForm(), "incomingPortSpinBox")->setValue(m_dovecot->pop3sPort());
    click(&dialog, "checkConnectionButton");
    QTRY_COMPARE_WITH_TIMEOUT(m_prompt.boxes, QStringList { kCheckedOk }, 20000);
    QCOMPARE(Manager::instance()->profileByEmail(address).id(), 0);
    QCOMPARE(dialog.result(), 0);

    click(&dialog, "pushButtonFinish");
    QTRY_COMPARE_WITH_TIMEOUT(dialog.result(), int(QDialog::Accepted), 20000);
    // The list still holds just the notice of the passed check, so this Finish neither asked about
    // checking nor checked again.
    QCOMPARE(m_prompt.boxes, QStringList { kCheckedOk });
    QVERIFY(Manager::instance()->profileByEmail(address).id() > 0);
}

// Needs no mail servers, because the connection check is declined; that is why it does not call
// requireServers().
void TestAddNewAccountDialog::unreachableRegistryRetriesUntilCancel()
{
    const QString address = QStringLiteral("offline@example.org");
    // The registry drops the connection without a reply line.
    m_registry->answer(find(address), { "!close" });
    m_registry->clearLog();

    AddNewAccountDialog dialog;
    dialog.show();
    typeIdentity(&dialog, address, "pw");
    child<QCheckBox>(&dialog, "autoConfigureCheckBox")->setChecked(false);
    click(&dialog, "pushButtonNext");
    QCOMPARE(page(&dialog), 1);
    m_prompt.questionAnswers << false; // finish without a check
    // One answer per box: the first failure is retried, the second cancelled.
    m_prompt.boxAnswers << QMessageBox::Retry << QMessageBox::Cancel;
    click(&dialog, "pushButtonFinish");

    // Retry is 0x00080000 and Cancel 0x00400000; combined, the recorded mask reads "480000".
    const QString retry = QStringLiteral("box|Failed to add account|Account not added. Internet connection required to "
                                         "check account type. Check your internet connection and Retry|%1")
                              .arg(int(QMessageBox::Retry | QMessageBox::Cancel), 0, 16);
    QCOMPARE(m_prompt.boxes,
        (QStringList { "question|NorvaneMailClient|Do you want to check the connection settings?", retry, retry }));
    // One request comes from Finish and one from Retry. The log was cleared before the dialog
    // opened, so this also shows that Next sent no such request.
    QCOMPARE(m_registry->requestCount(find(address)), 2);
    QCOMPARE(Manager::instance()->profileByEmail(address).id(), 0);
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.result(), 0);
}

// Creates the QApplication and runs the slots. The class with Q_OBJECT is defined in this source
// file, so the generated moc code has to be included after it.
QTEST_MAIN(TestAddNewAccountDialog)
#include "tst_addnewaccountdialog.moc"
