// The service-account dialog: its input rules and the four stages driven by
// the Manager's signals (the requests to the engine are recorded instead of
// sent), and once end to end against a "pro" HomeBridge record of the fake
// registry that names a real dovecot and aiosmtpd.
#include "AccountPrompt.h"
#include "AccountTypeLookUp.h"
#include "AccountTypeQuery.h"
#include "AiosmtpdServer.h"
#include "DovecotServer.h"
#include "EarlyLookUpDelete.h"
#include "FakeRegistry.h"
#include "FormCheck.h"
#include "HomeBridgeRecord.h"
#include "MailBuildEnvironment.h"
#include "Manager.h"
#include "NorvaneAccount.h"
#include "NorvaneAccountDialog.h"
#include "RegistryReply.h"
#include "ServiceConstants.h"
#include "SettingsProvider.h"
#include "TestCa.h"
#include "TestEnv.h"
#include "Utils.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThreadPool>
#include <QtTest>

#include <memory>

namespace {
// The style that marks a refused field. bordered() looks for it as a part of the style sheet, so
// other rules may stand beside it.
const QString kBorder = QStringLiteral("QWidget {border: 1px solid #F08080;}");
// Set as the application name in initTestCase(). The expected warning boxes spell the same name
// out as their title, so both must change together.
const QString kApp = QStringLiteral("NorvaneMailClient");

// Appends the service domain and leaves the letter case alone. Callers pass lower-case local
// parts, because the dialog lower-cases what is typed before it adds the domain.
QString serviceAddress(const QString &local)
{
    return local + QLatin1Char('@') + QLatin1String(ServiceConstants::kMailDomain);
}

// The question line for an address. It serves both to script the fake registry's answer and to
// compare its log, so it must match what the client sends to the letter.
QString find(const QString &address)
{
    return QStringLiteral("HOMEBRIDGE_FIND: NAME=") + address;
}

// Every account counts as registered without a HomeBridge of type "pro".
int registeredResolver(const QString &)
{
    // The same number is expected in the type of the stored profile in accountIsHandedOver().
    return 3;
}

// Writes one connection as a single comparable line: incoming settings read protocol=1
// direction=0, outgoing ones protocol=0 direction=1. User and password go into one arg() call,
// which fills both places at once, so a percent sign with a digit in the user name is not taken
// for a place of its own.
QString describe(const ConnectionSettings &s)
{
    return QStringLiteral("protocol=%1 direction=%2 %3:%4 security=%5 user=%6 password=%7")
        .arg(s.protocol())
        .arg(s.direction())
        .arg(s.host())
        .arg(s.port())
        .arg(s.connectionType())
        .arg(s.username(), s.password());
}

// The dialog with its engine requests written down instead of sent.
class ProbeDialog : public NorvaneAccountDialog
{
public:
    // One entry for each request in the order made: a word (connect, check, drop or type), a blank
    // and the details. Tests compare the whole list, its last entry or the part added after a
    // certain point.
    QStringList requests;

protected:
    // The base class is not called, so no connection starts and no answer comes by itself; the
    // tests emit the Manager's signals in its place.
    void requestHomeBridge(const QString &email) override { requests << QStringLiteral("connect ") + email; }
    void requestConnectionCheck(const ConnectionSettings &settings) override
    {
        requests << QStringLiteral("check ") + describe(settings);
    }
    void dropHomeBridge(const QString &email) override { requests << QStringLiteral("drop ") + email; }
    // Recorded, and asked for real.
    void requestAccountType(const QString &email) override
    {
        // Written down before the real query starts, so a test can wait for this entry and know
        // that the dialog has reached its last stage.
        requests << QStringLiteral("type ") + email;
        NorvaneAccountDialog::requestAccountType(email);
    }
};

// Returns the named child of the wanted type, a QLineEdit unless told otherwise. A missing child
// ends the whole program through qFatal(), so callers use the result without a null check.
template <typename T = QLineEdit> T *child(QWidget *root, const char *name)
{
    T *widget = root->findChild<T *>(QLatin1String(name));
    if (!widget)
        qFatal("no child %s", name);
    return widget;
}

bool bordered(QWidget *widget)
{
    return widget->styleSheet().contains(kBorder);
}

// The inputs of the form that are enabled.
QStringList enabledInputs(QWidget *dialog)
{
    // Names are collected in the order of the list below, which is also the order of kAllInputs,
    // so the results can be compared as lists.
    QStringList names;
    for (const char *name :
        { "loginLineEdit", "passwordLineEdit", "showPasswordCheckBox", "okPushButton", "cancelPushButton" })
        if (child<QWidget>(dialog, name)->isEnabled())
            names << QLatin1String(name);
    return names;
}

// The order matters twice: enabledInputs() returns names in it, and form() expects it as the tab
// order.
const QStringList kAllInputs { "loginLineEdit", "passwordLineEdit", "showPasswordCheckBox", "okPushButton",
    "cancelPushButton" };
// A running attempt leaves Cancel usable: it ends the attempt.
const QStringList kBusyInputs { "cancelPushButton" };

// The account type, asked on a pool thread, answers only when the test lets
// it (or after 20 s).
QSemaphore s_typeGate;
int gatedResolver(const QString &)
{
    // One release lets one waiting call through. The time limit lets the thread end even if no
    // release comes, and the answer is 3 either way.
    s_typeGate.tryAcquire(1, 20000);
    return 3;
}

// The account type, asked of the registry for an address it never answers.
const QString kMute = QStringLiteral("mute@") + QLatin1String(ServiceConstants::kMailDomain);
// Ignores the address it is given and asks for kMute, so the registry can answer the name look-up
// of the account and stay silent on its type.
int muteResolver(const QString &)
{
    return AccountTypeQuery::ask(kMute);
}
} // namespace

// Follows an attempt through its stages. OK records a connect request; hbConnected leads to the
// check of the incoming server, its success to the check of the outgoing one, and that to the
// look-up of the names and then of the account type, after which the profile is stored and the
// dialog accepts. Most tests emit the Manager's signals by hand and compare the recorded requests,
// the boxes and the stored profiles. Manager, registry and prompt are shared by the whole run, so
// tests that store or look up accounts use addresses of their own.
class TestNorvaneAccountDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void form_data();
    void form();
    void laterMode();
    void input_data();
    void input();
    void duplicate_data();
    void duplicate();
    void homeBridgeError_data();
    void homeBridgeError();
    void checkFailure_data();
    void checkFailure();
    void accountIsHandedOver_data();
    void accountIsHandedOver();
    void showPassword();
    void cancelEndsTheWait_data();
    void cancelEndsTheWait();
    void silentRegistryIsNamed();
    void silentTypeQueryStops_data();
    void silentTypeQueryStops();
    void endToEndAgainstProHomeBridge();

private:
    // Types the two fields and presses OK.
    void start(ProbeDialog *dialog, const QString &login, const QString &password);
    void addStoredAccount(const QString &email, bool active);

    // Holds the settings, the certificates under tls and the working directories of the two mail
    // servers.
    QString m_dir;
    // Installed for the whole run and emptied by init(), so a test sees just its own boxes.
    AccountPrompt m_prompt;
    std::unique_ptr<FakeRegistry> m_registry;
};

void TestNorvaneAccountDialog::initTestCase()
{
    QCoreApplication::setApplicationName(kApp);
    // Registers the error type of hbError, so that the signal can also be delivered through a
    // queued connection.
    qRegisterMetaType<HBAccessManager::ErrorCode>();
    m_dir = TestEnv::freshDir(QStringLiteral("serviceaccount"));
    // Written first because the settings below name ca.pem from this directory, and the end-to-end
    // test gives the SMTP server its certificate and key from here.
    QVERIFY(TestCa::instance().writeFiles(m_dir + "/tls"));
    m_registry = std::make_unique<FakeRegistry>();
    QVERIFY(m_registry->start());
    QVERIFY(m_registry->writeConfig(m_dir, { { "mail_ca_file", m_dir + "/tls/ca.pem" } }));
    // The directory has to be set before reload(), which is to read the file just written there.
    SettingsProvider::setConfigDir(m_dir);
    SettingsProvider::instance()->reload();
    // Waits of the registry client for this run. silentTypeQueryStops() swaps in default ones for
    // its own duration and puts these back.
    NorvaneMail::RegistryReply::Timeouts timeouts;
    timeouts.replyMs = 5000;
    timeouts.handshakeMs = 5000;
    timeouts.lineWaitMs = 200;
    timeouts.lineAttempts = 10;
    NorvaneMail::RegistryReply::setTimeouts(timeouts);
    MailBuildEnvironment::install();

    // Removes what an earlier run stored before the Manager is asked for, as an account left there
    // would make a typed address a duplicate.
    QDir(Utils::baseDir()).removeRecursively();
    // The spy is connected before the event loop runs in wait(); a start signal sent earlier than
    // the spy would be missed.
    QSignalSpy started(Manager::instance(), &Manager::started);
    QVERIFY(started.wait(30000));
    UserPrompt::install(&m_prompt);
}

void TestNorvaneAccountDialog::init()
{
    // QtTest calls init() before every row. Several tests install another resolver and leave it in
    // place, so the plain one is put back here.
    Utils::setAccountTypeResolver(&registeredResolver);
    m_prompt.boxes.clear();
    m_prompt.boxAnswers.clear();
    // Tests compare the complete request log, so questions of earlier rows must not remain in it.
    m_registry->clearLog();
}

void TestNorvaneAccountDialog::cleanupTestCase()
{
    // The prompt is a member of this object and must not stay installed after it.
    UserPrompt::install(nullptr);
    Utils::setAccountTypeResolver(nullptr);
    // Deleted here while the registry, a member of this object, still exists.
    delete Manager::instance();
}

void TestNorvaneAccountDialog::start(ProbeDialog *dialog, const QString &login, const QString &password)
{
    // Children of a hidden window count as not visible, so the dialog must be shown before a test
    // can ask about the busy bar.
    dialog->show();
    QTest::keyClicks(child(dialog, "loginLineEdit"), login);
    QTest::keyClicks(child(dialog, "passwordLineEdit"), password);
    // click() does nothing on a disabled button, so OK has to be enabled at this point for an
    // attempt to start.
    child<QPushButton>(dialog, "okPushButton")->click();
}

void TestNorvaneAccountDialog::addStoredAccount(const QString &email, bool active)
{
    Profile profile;
    profile.setProfileName(email);
    profile.setEmail(email);
    profile.setIsNorvaneMail(true);
    profile.setIsActiveProfile(active);
    profile.setType(3);
    // A failed QVERIFY leaves only this helper; the calling test is marked as failed but runs on.
    QVERIFY(Manager::instance()->addProfile(&profile));
}

void TestNorvaneAccountDialog::form_data()
{
    // Columns as FormCheck reads them: child name (empty for the dialog itself), property and
    // expected value.
    FormCheck::addColumns();
    QTest::newRow("title") << ""
                           << "windowTitle" << QVariant("Norvane Account Info");
    QTest::newRow("heading") << "headingLabel"
                             << "text" << QVariant("Confirm NorvaneMail Account Information");
    QTest::newRow("heading size") << "headingLabel"
                                  << "pointSize" << QVariant(12);
    QTest::newRow("heading centred") << "headingLabel"
                                     << "alignment" << QVariant(int(Qt::AlignCenter));
    QTest::newRow("user name label") << "loginLabel"
                                     << "text" << QVariant("Username");
    QTest::newRow("user name size") << "loginLineEdit"
                                    << "pointSize" << QVariant(10);
    QTest::newRow("password label") << "passwordLabel"
                                    << "text" << QVariant("Password");
    QTest::newRow("password hidden") << "passwordLineEdit"
                                     << "echoMode" << QVariant(int(QLineEdit::Password));
    QTest::newRow("show password") << "showPasswordCheckBox"
                                   << "text" << QVariant("Show password");
    // A QProgressBar whose minimum and maximum are both 0 shows an endless busy movement instead
    // of a share done.
    QTest::newRow("busy bar endless") << "progressBar"
                                      << "maximum" << QVariant(0);
    QTest::newRow("busy bar without text") << "progressBar"
                                           << "textVisible" << QVariant(false);
    // This says something only because form() shows the dialog first; in a hidden dialog every
    // child reads as not visible.
    QTest::newRow("busy bar hidden") << "progressBar"
                                     << "visible" << QVariant(false);
    QTest::newRow("OK") << "okPushButton"
                        << "text" << QVariant("OK");
    QTest::newRow("Cancel") << "cancelPushButton"
                            << "text" << QVariant("Cancel");
    QTest::newRow("Cancel size") << "cancelPushButton"
                                 << "pointSize" << QVariant(10);
}

void TestNorvaneAccountDialog::form()
{
    NorvaneAccountDialog dialog;
    // Read before show(), after which the window system may have a say in the size.
    QCOMPARE(dialog.size(), QSize(370, 161));
    dialog.show();
    FormCheck::check(&dialog);
    // With this flag the window has only the title bar parts asked for by name, and the close
    // button must not be among them: Cancel is the way out.
    QVERIFY(dialog.windowFlags().testFlag(Qt::CustomizeWindowHint));
    QVERIFY(!dialog.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    // The dialog's own focus widget is known even when its window is not the active one, so this
    // does not depend on the desktop.
    QCOMPARE(dialog.focusWidget(), child<QWidget>(&dialog, "loginLineEdit"));
    // The tab order of the form's inputs.
    QStringList order;
    // The focus chain is a ring that also holds widgets Tab does not stop at, which the policy
    // test skips. The walk ends after five names; with fewer inputs in the form it would come
    // round and repeat one, and the comparison would fail.
    for (QWidget *widget = child(&dialog, "loginLineEdit"); order.size() < 5; widget = widget->nextInFocusChain())
        if (widget->focusPolicy() & Qt::TabFocus)
            order << widget->objectName();
    QCOMPARE(order, kAllInputs);
}

void TestNorvaneAccountDialog::laterMode()
{
    ProbeDialog dialog;
    // The mode can be switched either way on the same dialog, and only the button's text is
    // compared here.
    dialog.setLaterMode(false);
    QCOMPARE(child<QPushButton>(&dialog, "cancelPushButton")->text(), QString("Cancel"));
    dialog.setLaterMode(true);
    QCOMPARE(child<QPushButton>(&dialog, "cancelPushButton")->text(), QString("Later"));
    dialog.show();
    child<QPushButton>(&dialog, "cancelPushButton")->click();
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY(!dialog.isVisible());
    // No attempt was running, so there is no HomeBridge access to drop and not even a drop request
    // may appear.
    QVERIFY(dialog.requests.isEmpty());
    QVERIFY(m_prompt.boxes.isEmpty());

    // A second dialog, filled in but never submitted, serves only for the picture.
    ProbeDialog shown;
    shown.setLaterMode(true);
    shown.show();
    QTest::keyClicks(child(&shown, "loginLineEdit"), "jane.doe");
    QTest::keyClicks(child(&shown, "passwordLineEdit"), "secret");
    QVERIFY(!FormCheck::screenshot(&shown, QStringLiteral("service-account-dialog")).isEmpty());
}

void TestNorvaneAccountDialog::input_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    // The one request expected after OK; empty means the input is refused and the form stays open
    // for correction.
    QTest::addColumn<QString>("request");
    QTest::addColumn<bool>("loginBorder");
    QTest::addColumn<bool>("passwordBorder");

    const QString service = serviceAddress("jane.doe");
    // The name is trimmed, lower-cased and completed to jane.doe at the service domain. The
    // password is not trimmed: the blank at the end of "pass word " must still be there in the
    // account.
    QTest::newRow("a bare name gets the service domain after lower-casing") << "  Jane.Doe "
                                                                            << "pass word "
                                                                            << "connect " + service << false << false;
    QTest::newRow("another domain is kept, lower-cased") << "Ann@Example.ORG"
                                                         << "p"
                                                         << "connect ann@example.org" << false << false;
    QTest::newRow("two words get the border only") << "john smith"
                                                   << "p"
                                                   << "" << true << false;
    QTest::newRow("a valid address keeps its trailing characters") << "a@b.cd!!"
                                                                   << "p"
                                                                   << "connect a@b.cd!!" << false << false;
    QTest::newRow("a name starting with a character outside the pattern") << "(x)y@b.cd"
                                                                          << "p"
                                                                          << "" << true << false;
    // Both fields are judged in one go, so the user sees both marks at once and not one after the
    // other.
    QTest::newRow("both fields empty get two borders") << ""
                                                       << ""
                                                       << "" << true << true;
    QTest::newRow("blanks only count as no name") << "   "
                                                  << "p"
                                                  << "" << true << false;
    QTest::newRow("an empty password") << "jane"
                                       << ""
                                       << "" << false << true;
}

void TestNorvaneAccountDialog::input()
{
    QFETCH(QString, login);
    QFETCH(QString, password);
    QFETCH(QString, request);
    QFETCH(bool, loginBorder);
    QFETCH(bool, passwordBorder);

    ProbeDialog dialog;
    start(&dialog, login, password);
    // An empty request column must give an empty list, not a list with one empty string.
    QCOMPARE(dialog.requests, request.isEmpty() ? QStringList() : QStringList { request });
    QCOMPARE(bordered(child(&dialog, "loginLineEdit")), loginBorder);
    QCOMPARE(bordered(child(&dialog, "passwordLineEdit")), passwordBorder);
    QVERIFY(m_prompt.boxes.isEmpty());
    // The busy bar shows exactly when a request went out.
    QCOMPARE(child<QWidget>(&dialog, "progressBar")->isVisible(), !request.isEmpty());
    if (request.isEmpty()) {
        QCOMPARE(enabledInputs(&dialog), kAllInputs);
        // Typing takes the border away again.
        if (loginBorder) {
            QTest::keyClicks(child(&dialog, "loginLineEdit"), "x");
            QVERIFY(!bordered(child(&dialog, "loginLineEdit")));
        }
        return;
    }
    QCOMPARE(enabledInputs(&dialog), kBusyInputs);
    QCOMPARE(dialog.account().email, request.mid(8));
    QCOMPARE(dialog.account().password, password);
    // The field is emptied while the attempt runs and the password lives on in the account record,
    // from where later failures can bring it back into the field.
    QVERIFY(child(&dialog, "passwordLineEdit")->text().isEmpty());
    // Escape, as Cancel, ends the attempt.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QVERIFY(!dialog.isVisible());
    // Escape must end in a rejected dialog and also give up the HomeBridge access that the attempt
    // asked for.
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QCOMPARE(dialog.requests.last(), "drop " + request.mid(8));
}

void TestNorvaneAccountDialog::duplicate_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("active");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("refused");
    // The typed name lacks the domain, so the comparison has to take place after it was added.
    QTest::newRow("an active account with the same address") << serviceAddress("twin") << true << "twin" << true;
    // Sleeper is lower-cased and completed before it is compared, and an account that is not
    // active blocks its address just the same.
    QTest::newRow("an inactive account with the same address")
        << serviceAddress("sleeper") << false << "Sleeper" << true;
    QTest::newRow("the comparison is exact against the stored letters")
        << "Mixed@Example.org" << true << "mixed@example.org" << false;
}

void TestNorvaneAccountDialog::duplicate()
{
    QFETCH(QString, stored);
    QFETCH(bool, active);
    QFETCH(QString, typed);
    QFETCH(bool, refused);
    // The profile is not removed afterwards, so each row needs an address that no other test
    // types.
    addStoredAccount(stored, active);
    ProbeDialog dialog;
    start(&dialog, typed, "secret");
    if (refused) {
        QCOMPARE(m_prompt.boxes, QStringList { "warning|NorvaneMailClient|Account with such email already exists." });
        // The refusal comes before the first request, so there is nothing to drop either, and the
        // password stays in its field.
        QVERIFY(dialog.requests.isEmpty());
        QCOMPARE(enabledInputs(&dialog), kAllInputs);
        QCOMPARE(child(&dialog, "passwordLineEdit")->text(), QString("secret"));
    } else {
        QVERIFY(m_prompt.boxes.isEmpty());
        QCOMPARE(dialog.requests, QStringList { "connect " + typed });
    }
}

void TestNorvaneAccountDialog::homeBridgeError_data()
{
    // Kept as a plain int in the table and turned back into the error code by the test.
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("loginMarked");
    // What the box puts in front of the error text; empty where the user's login is not to blame.
    QTest::addColumn<QString>("prefix");
    QTest::newRow("an unregistered user name marks the name")
        << int(HBAccessManager::NoUser) << true << "Login error: ";
    QTest::newRow("an outdated HomeBridge only warns")
        << int(HBAccessManager::HomeBridgeOutdated) << false << "Login error: ";
    QTest::newRow("a directory that did not answer in time is no login error")
        << int(HBAccessManager::RegistryFailed) << false << "";
}

void TestNorvaneAccountDialog::homeBridgeError()
{
    QFETCH(int, code);
    QFETCH(bool, loginMarked);
    QFETCH(QString, prefix);
    const auto error = HBAccessManager::ErrorCode(code);
    const QString email = serviceAddress("lost");
    ProbeDialog dialog;
    start(&dialog, "lost", "secret");
    Manager *manager = Manager::instance();

    // An answer about another address changes nothing.
    emit manager->hbError(error, QStringLiteral("other"), serviceAddress("someone.else"));
    // Answers are matched by address: the foreign one brings no box, and the attempt is still
    // waiting with just Cancel enabled.
    QVERIFY(m_prompt.boxes.isEmpty());
    QCOMPARE(enabledInputs(&dialog), kBusyInputs);

    // The expected text comes from the same function, so the test fixes the prefix and the title
    // of the box, not the wording of the error.
    const QString text = HBAccessManager::errorString(error, false);
    emit manager->hbError(error, text, email);
    QCOMPARE(m_prompt.boxes, QStringList { "warning|NorvaneMailClient|" + prefix + text });
    // The complete list: one connect and one drop, so the failed attempt leaves no access behind
    // and does not drop it twice.
    QCOMPARE(dialog.requests, (QStringList { "connect " + email, "drop " + email }));
    QCOMPARE(enabledInputs(&dialog), kAllInputs);
    // Nothing said the password was wrong: it is there for the next attempt.
    QCOMPARE(child(&dialog, "passwordLineEdit")->text(), QString("secret"));
    QVERIFY(!child<QWidget>(&dialog, "progressBar")->isVisible());
    QLineEdit *login = child(&dialog, "loginLineEdit");
    QCOMPARE(bordered(login), loginMarked);
    if (loginMarked) {
        // The name gets the focus and is selected, so the next key replaces it. The field holds
        // lost as typed, not the full address.
        QCOMPARE(dialog.focusWidget(), login);
        QCOMPARE(login->selectedText(), QString("lost"));
    }
    // The failed attempt's connections are gone: a late answer is not taken.
    emit manager->hbConnected("127.0.0.1", 1, "127.0.0.1", 2);
    // Still the connect and the drop; had the answer been taken, a check request would have made
    // it three.
    QCOMPARE(dialog.requests.size(), 2);

    // OK again starts a new attempt from the beginning.
    child(&dialog, "passwordLineEdit")->selectAll();
    // The old password is back in the field, so it was selected first; without that the result
    // would be secretagain.
    QTest::keyClicks(child(&dialog, "passwordLineEdit"), "again");
    child<QPushButton>(&dialog, "okPushButton")->click();
    QCOMPARE(dialog.requests.last(), "connect " + email);
    QCOMPARE(dialog.account().password, QString("again"));
}

void TestNorvaneAccountDialog::checkFailure_data()
{
    // 0 is the incoming and 1 the outgoing server, turned into ConnectionSettings::Direction by
    // the test.
    QTest::addColumn<int>("direction");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("text");
    QTest::newRow("incoming refused login clears and marks the password")
        << 0 << int(ProtocolManager::AuthenticationError)
        << "Incoming connection failed: User authentication error occurred - check login and password";
    QTest::newRow("outgoing connection error selects the name")
        << 1 << int(ProtocolManager::ConnectionError)
        << "Outgoing connection failed: Connection error occurred - check server name, port and security type. Also "
           "check your internet connection. ";
}

void TestNorvaneAccountDialog::checkFailure()
{
    QFETCH(int, direction);
    QFETCH(int, error);
    QFETCH(QString, text);
    const QString email = serviceAddress("checked");
    ProbeDialog dialog;
    start(&dialog, "checked", "secret");
    Manager *manager = Manager::instance();
    // The first host and port belong to the incoming server, the second pair to the outgoing one.
    // The hosts differ here, so a mix-up of the two would show in the check requests.
    emit manager->hbConnected("127.0.0.1", 1100, "127.0.0.2", 2500);
    // A second answer of the same attempt is not taken.
    emit manager->hbConnected("127.0.0.9", 9, "127.0.0.9", 9);
    QCOMPARE(dialog.requests,
        (QStringList { "connect " + email,
            "check protocol=1 direction=0 127.0.0.1:1100 security=1 user=" + email + " password=secret" }));
    // The outgoing server is checked only once the incoming one has passed, so this row has to
    // answer the first check before it can fail the second.
    if (direction == 1) {
        emit manager->connectionChecked(ConnectionSettings::Incoming, ProtocolManager::NoError);
        QCOMPARE(dialog.requests.last(),
            "check protocol=0 direction=1 127.0.0.2:2500 security=1 user=" + email + " password=secret");
    }
    // Fails the check that is under way. For the outgoing row this is the second check answer, for
    // the incoming row the first.
    emit manager->connectionChecked(ConnectionSettings::Direction(direction), ProtocolManager::ProtocolError(error));
    QCOMPARE(m_prompt.boxes, QStringList { "warning|NorvaneMailClient|" + text });
    QCOMPARE(dialog.requests.last(), "drop " + email);
    QCOMPARE(enabledInputs(&dialog), kAllInputs);
    QVERIFY(!child<QWidget>(&dialog, "progressBar")->isVisible());
    QLineEdit *login = child(&dialog, "loginLineEdit");
    QLineEdit *password = child(&dialog, "passwordLineEdit");
    // A refused login speaks against the password, which is cleared, marked and focused. A
    // connection error says nothing about it, so it returns to the field and the name is selected
    // instead.
    if (error == ProtocolManager::AuthenticationError) {
        QVERIFY(bordered(password));
        QVERIFY(password->text().isEmpty());
        QCOMPARE(dialog.focusWidget(), password);
    } else {
        QVERIFY(!bordered(password));
        QCOMPARE(password->text(), QString("secret"));
        QCOMPARE(dialog.focusWidget(), login);
        QCOMPARE(login->selectedText(), QString("checked"));
    }
    // The record keeps what the attempt used; the next check answer is not taken.
    QCOMPARE(dialog.account().password, QString("secret"));
    // Counted before the late answer: a success for the incoming server would otherwise bring a
    // check of the outgoing one.
    const int requests = dialog.requests.size();
    emit manager->connectionChecked(ConnectionSettings::Incoming, ProtocolManager::NoError);
    QCOMPARE(dialog.requests.size(), requests);
}

void TestNorvaneAccountDialog::accountIsHandedOver_data()
{
    QTest::addColumn<QString>("local");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("firstName");
    QTest::addColumn<QString>("lastName");
    // True removes the query's thread object early through EarlyLookUpDelete, to force the order
    // described at the last row.
    QTest::addColumn<bool>("earlyDelete");
    QTest::newRow("names from the registry") << "named"
                                             << "OK FIRST_NAME=Ann, LAST_NAME=Lee, LAPSED=5"
                                             << "Ann"
                                             << "Lee" << false;
    // The names are an extra: when the registry fails to give them, the account is stored all the
    // same with both left empty.
    QTest::newRow("a failed name look-up stores the account without names") << "nameless"
                                                                            << "FAILED_SERVER_ERROR"
                                                                            << ""
                                                                            << "" << false;
    // On a busy machine the type query's thread object, which deletes itself
    // when it ends, can go before the dialog's handler of that end runs.
    QTest::newRow("the type's answer outlives its thread object") << "early"
                                                                  << "OK FIRST_NAME=Ann, LAST_NAME=Lee, LAPSED=5"
                                                                  << "Ann"
                                                                  << "Lee" << true;
}

void TestNorvaneAccountDialog::accountIsHandedOver()
{
    QFETCH(QString, local);
    QFETCH(QString, reply);
    QFETCH(QString, firstName);
    QFETCH(QString, lastName);
    QFETCH(bool, earlyDelete);
    // Declared outside the condition, so that the helper lives until the end of the test and its
    // counter can be read after the dialog has accepted.
    std::unique_ptr<EarlyLookUpDelete> early;
    if (earlyDelete)
        early = std::make_unique<EarlyLookUpDelete>();
    const QString email = serviceAddress(local);
    // The answer must be in place before the attempt starts, because the look-up follows by itself
    // once both checks have passed.
    m_registry->answerLine(find(email), reply);
    ProbeDialog dialog;
    start(&dialog, local, "secret");
    Manager *manager = Manager::instance();
    emit manager->hbConnected("127.0.0.1", 1100, "127.0.0.1", 2500);
    emit manager->connectionChecked(ConnectionSettings::Incoming, ProtocolManager::NoError);
    emit manager->connectionChecked(ConnectionSettings::Outgoing, ProtocolManager::NoError);
    // The names and the type arrive asynchronously, so the result is polled. A new dialog's result
    // is 0, the value of Rejected, and changes to Accepted only after the type has come.
    QTRY_COMPARE_WITH_TIMEOUT(dialog.result(), int(QDialog::Accepted), 15000);
    // Just the question for the names. The type comes from registeredResolver(), which does not
    // ask the registry.
    QCOMPARE(m_registry->requests(), QStringList { find(email) });
    QVERIFY(m_prompt.boxes.isEmpty());
    if (early)
        QTRY_COMPARE(early->deleted, 1);

    const Profile profile = manager->profileByEmail(email);
    QVERIFY(profile.isValid());
    QCOMPARE(profile.firstName(), firstName);
    QCOMPARE(profile.lastName(), lastName);
    // The profile is named after the full address, not after the first and last name.
    QCOMPARE(profile.profileName(), email);
    QVERIFY(profile.isNorvaneMail());
    QVERIFY(profile.isActiveProfile());
    QCOMPARE(profile.type(), 3);
    QStringList rows;
    for (const ConnectionSettings &s : manager->connectionSettingsList(profile.id()))
        rows << describe(s);
    // Incoming first, then outgoing, each with the host and port from hbConnected and both with
    // the same user and password.
    QCOMPARE(rows,
        (QStringList { "protocol=1 direction=0 127.0.0.1:1100 security=1 user=" + email + " password=secret",
            "protocol=0 direction=1 127.0.0.1:2500 security=1 user=" + email + " password=secret" }));
}

void TestNorvaneAccountDialog::showPassword()
{
    ProbeDialog dialog;
    auto *box = child<QCheckBox>(&dialog, "showPasswordCheckBox");
    box->setChecked(true);
    QCOMPARE(child(&dialog, "passwordLineEdit")->echoMode(), QLineEdit::Normal);
    // Only the fully checked state shows the password; the half-checked state, which is not
    // unchecked either, has to hide it again.
    box->setCheckState(Qt::PartiallyChecked);
    QCOMPARE(child(&dialog, "passwordLineEdit")->echoMode(), QLineEdit::Password);
}

void TestNorvaneAccountDialog::cancelEndsTheWait_data()
{
    QTest::addColumn<QString>("stage");
    // The stage is also part of the address the test uses, so each row asks for an account of its
    // own.
    QTest::newRow("waiting for the HomeBridge") << "homebridge";
    QTest::newRow("checking the incoming server") << "incoming";
    QTest::newRow("checking the outgoing server") << "outgoing";
    QTest::newRow("waiting for the account type") << "type";
}

// Cancel works while an attempt waits, at every stage: the dialog closes at
// once, the HomeBridge access is dropped, and late answers store nothing.
void TestNorvaneAccountDialog::cancelEndsTheWait()
{
    QFETCH(QString, stage);
    const QString local = QStringLiteral("impatient.") + stage;
    const QString email = serviceAddress(local);
    m_registry->answerLine(find(email), QStringLiteral("OK FIRST_NAME=Ann, LAST_NAME=Lee, LAPSED=5"));
    // A row releases the gate twice, here below and when its guard ends, but only the type row is
    // sure to take a permit. Permits left over would let the next query through at once, so they
    // are used up first.
    while (s_typeGate.tryAcquire()) { }
    Utils::setAccountTypeResolver(&gatedResolver);
    // Opens the gate even when a failed check leaves the test early; otherwise a waiting thread
    // would sit there until its 20 seconds are over.
    const auto openGate = qScopeGuard([] { s_typeGate.release(); });
    ProbeDialog dialog;
    start(&dialog, local, "secret");
    Manager *manager = Manager::instance();
    // The signals are replayed up to the wanted stage: none while waiting for the HomeBridge, one
    // for incoming, two for outgoing and three for type.
    if (stage != "homebridge")
        emit manager->hbConnected("127.0.0.1", 1100, "127.0.0.1", 2500);
    if (stage == "outgoing" || stage == "type")
        emit manager->connectionChecked(ConnectionSettings::Incoming, ProtocolManager::NoError);
    if (stage == "type") {
        emit manager->connectionChecked(ConnectionSettings::Outgoing, ProtocolManager::NoError);
        // The names came; the type is being asked.
        QTRY_VERIFY(dialog.requests.contains("type " + email));
    }
    QVERIFY(dialog.isVisible());
    QCOMPARE(enabledInputs(&dialog), kBusyInputs);

    // Marks the end of the list, so that mid(before) shows only what came after Cancel: one drop.
    const int before = dialog.requests.size();
    child<QPushButton>(&dialog, "cancelPushButton")->click();
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QCOMPARE(dialog.requests.mid(before), QStringList { "drop " + email });

    // Answers that come after it change nothing.
    s_typeGate.release();
    // The query must really have ended before the late answers are judged, or its own answer could
    // come after the last check and go unnoticed.
    QTRY_COMPARE_WITH_TIMEOUT(AccountTypeLookUp::runningCount(), 0, 10000);
    QVERIFY(QThreadPool::globalInstance()->waitForDone(10000));
    emit manager->hbConnected("127.0.0.1", 1100, "127.0.0.1", 2500);
    emit manager->connectionChecked(ConnectionSettings::Incoming, ProtocolManager::NoError);
    emit manager->connectionChecked(ConnectionSettings::Outgoing, ProtocolManager::NoError);
    // Runs the event loop for a while, so that queued answers reach the dialog before the checks
    // below.
    QTest::qWait(300);
    QCOMPARE(dialog.requests.mid(before), QStringList { "drop " + email });
    QVERIFY(m_prompt.boxes.isEmpty());
    QVERIFY(!manager->profileByEmail(email).isValid());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
}

// A registry that takes the question and never answers is named as the
// cause, not the user's Internet connection nor the login; the typed password
// stays for the next try.
void TestNorvaneAccountDialog::silentRegistryIsNamed()
{
    // The plain dialog is used here, not the recording one, so the failure comes from the real
    // engine and its own question to the registry.
    const QString email = serviceAddress("unanswered");
    m_registry->answer(find(email), { "!hold" });
    NorvaneAccountDialog dialog;
    dialog.show();
    QTest::keyClicks(child(&dialog, "loginLineEdit"), "unanswered");
    QTest::keyClicks(child(&dialog, "passwordLineEdit"), "secret");
    child<QPushButton>(&dialog, "okPushButton")->click();
    // The box appears once the client has given up waiting. Its text is then compared in full, and
    // it carries no "Login error" prefix.
    QTRY_VERIFY_WITH_TIMEOUT(!m_prompt.boxes.isEmpty(), 30000);
    QCOMPARE(m_prompt.boxes,
        QStringList { "warning|NorvaneMailClient|The NorvaneMail directory did not answer in time.\nPlease try "
                      "again later." });
    QVERIFY(dialog.isVisible());
    QCOMPARE(enabledInputs(&dialog), kAllInputs);
    QCOMPARE(child(&dialog, "passwordLineEdit")->text(), QString("secret"));
}

void TestNorvaneAccountDialog::silentTypeQueryStops_data()
{
    // The way the query is stopped; it is also part of the address, so the rows do not share an
    // account.
    QTest::addColumn<QString>("how");
    QTest::newRow("Cancel stops it") << "cancel";
    QTest::newRow("closing the dialog stops it") << "close";
    QTest::newRow("quitting stops it") << "quit";
}

// The account-type query against a directory that takes the question and
// never answers, with the registry client's own waits (up to ten seconds for
// the reply line): it holds no thread of the global pool (which the main
// window's end waits for, and the user's Delete and Empty Trash run on), and
// Cancel, closing the dialog and quitting each stop it at once; a stopped
// query stores nothing.
void TestNorvaneAccountDialog::silentTypeQueryStops()
{
    QFETCH(QString, how);
    const QString local = QStringLiteral("silent.") + how;
    const QString email = serviceAddress(local);
    m_registry->answerLine(find(email), QStringLiteral("OK FIRST_NAME=Ann, LAST_NAME=Lee, LAPSED=5"));
    m_registry->answer(find(kMute), {}); // kept open, never answered
    // Kept to be put back by the guard below, also when a check fails and leaves the test early.
    const NorvaneMail::RegistryReply::Timeouts saved = NorvaneMail::RegistryReply::timeouts();
    // Default waits replace the ones of initTestCase(), so that the query is still waiting when
    // the test stops it and does not run out by itself.
    NorvaneMail::RegistryReply::setTimeouts(NorvaneMail::RegistryReply::Timeouts());
    Utils::setAccountTypeResolver(&muteResolver);
    const auto restore = qScopeGuard([saved] { NorvaneMail::RegistryReply::setTimeouts(saved); });
    QThreadPool *pool = QThreadPool::globalInstance();
    // The pool has to be idle beforehand, so that the thread count further down speaks for this
    // query alone.
    QVERIFY(pool->waitForDone(10000));

    // Held by pointer because the close row destroys the dialog while its query is still running.
    auto dialog = std::make_unique<ProbeDialog>();
    start(dialog.get(), local, "secret");
    Manager *manager = Manager::instance();
    emit manager->hbConnected("127.0.0.1", 1100, "127.0.0.1", 2500);
    emit manager->connectionChecked(ConnectionSettings::Incoming, ProtocolManager::NoError);
    emit manager->connectionChecked(ConnectionSettings::Outgoing, ProtocolManager::NoError);
    // The names came; the type is being asked and not answered.
    QVERIFY(m_registry->waitForRequests(2, 20000));
    // The names were asked and answered first, then the type through muteResolver(), which asks
    // for kMute.
    QCOMPARE(m_registry->requests(), (QStringList { find(email), find(kMute) }));
    // Together with the next line this shows that the query runs, but not on a thread of the
    // global pool.
    QCOMPARE(AccountTypeLookUp::runningCount(), 1);
    QCOMPARE(pool->activeThreadCount(), 0);
    QCOMPARE(enabledInputs(dialog.get()), kBusyInputs);

    if (how == "cancel") {
        child<QPushButton>(dialog.get(), "cancelPushButton")->click();
        QVERIFY(!dialog->isVisible());
    } else if (how == "close") {
        dialog.reset();
    } else {
        // What QCoreApplication says before it ends the event loop for good.
        QVERIFY(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
    }
    // The limit of 5 seconds is below the ten seconds that the reply may take, so a query that
    // merely ran out of time would fail here.
    QTRY_COMPARE_WITH_TIMEOUT(AccountTypeLookUp::runningCount(), 0, 5000);
    // The connection to the registry must be closed as well, not only the query's thread ended.
    QTRY_COMPARE_WITH_TIMEOUT(m_registry->openConnectionCount(), 0, 5000);
    // Delivers what the ended query may still have posted, so that a late store or box would show
    // in the checks below.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(m_registry->requests().size(), 2);
    QVERIFY(m_prompt.boxes.isEmpty());
    QVERIFY(!manager->profileByEmail(email).isValid());
    if (dialog) {
        // After the close row there is no dialog left to ask. Quitting ends the query but does not
        // close the dialog or give its inputs back.
        QCOMPARE(dialog->result(), how == "cancel" ? int(QDialog::Rejected) : 0);
        if (how == "quit")
            QCOMPARE(enabledInputs(dialog.get()), kBusyInputs);
    }
}

void TestNorvaneAccountDialog::endToEndAgainstProHomeBridge()
{
    QString missing;
    // Without dovecot on the machine the test is skipped, with the reason filled in by
    // isAvailable().
    if (!DovecotServer::isAvailable(&missing))
        QSKIP(qPrintable(missing));
    const QString email = serviceAddress("ann.lee");
    DovecotServer dovecot(m_dir + "/dovecot");
    dovecot.setUser(email);
    dovecot.setCertificate(TestCa::instance().serverCertPem, TestCa::instance().serverKeyPem);
    QString why;
    QVERIFY2(dovecot.start(&why), qPrintable(why));
    AiosmtpdServer smtp(m_dir + "/smtp");
    AiosmtpdServer::Options options;
    options.certFile = m_dir + "/tls/server.pem";
    options.keyFile = m_dir + "/tls/server.key";
    options.implicitTls = true;
    options.user = email;
    // The dialog sends one user and password to both servers, so the SMTP server has to accept the
    // password of the dovecot one.
    options.password = dovecot.password();
    QVERIFY2(smtp.start(options), qPrintable(smtp.errorText()));

    HomeBridgeRecord record;
    record.certificatePem = TestCa::instance().serverCertPem;
    record.host = QStringLiteral("127.0.0.1");
    // The record carries the ports the servers really got, so both have to be started before it is
    // filled.
    record.incoming = { dovecot.pop3sPort(), 0, QStringLiteral("127.0.0.1") };
    record.outgoing = { smtp.port(), 0, QStringLiteral("127.0.0.1") };
    QString reply = record.findReply(5, QStringLiteral("pro"));
    // Replaces the first three characters, the "OK " of the reply, by the same word followed by
    // the two names, so the names stand in front of the record's own fields.
    reply.replace(0, 3, QStringLiteral("OK FIRST_NAME=Ann, LAST_NAME=Lee, "));
    m_registry->answerLine(find(email), reply);
    // The account type comes from the registry as well.
    Utils::setAccountTypeResolver(nullptr);
    // Installed after the resolver was reset, so that the type is asked of the registry and can
    // come out as 4 for a pro record, not as the fixed 3 of the other tests.
    AccountTypeQuery::install();

    NorvaneAccountDialog dialog;
    dialog.show();
    // Typed with capitals, while the registry's answer and both servers know only the lower-case
    // address.
    QTest::keyClicks(child(&dialog, "loginLineEdit"), "Ann.Lee");
    QTest::keyClicks(child(&dialog, "passwordLineEdit"), dovecot.password());
    child<QPushButton>(&dialog, "okPushButton")->click();
    // Waits for either outcome, so a failure ends the wait with its box and not after the full 90
    // seconds.
    QTRY_VERIFY_WITH_TIMEOUT(dialog.result() == QDialog::Accepted || !m_prompt.boxes.isEmpty(), 90000);
    // Compared as a list, so that a failed run prints the text of the box.
    QCOMPARE(m_prompt.boxes, QStringList());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));

    Manager *manager = Manager::instance();
    const Profile profile = manager->profileByEmail(email);
    QVERIFY(profile.isValid());
    QCOMPARE(profile.firstName(), QString("Ann"));
    QCOMPARE(profile.lastName(), QString("Lee"));
    QCOMPARE(profile.type(), 4);
    QVERIFY(profile.isNorvaneMail());
    QStringList rows;
    for (const ConnectionSettings &s : manager->connectionSettingsList(profile.id()))
        rows << describe(s);
    // The format of describe(), filled with the ports of the two servers and the password they
    // share.
    QCOMPARE(rows,
        (QStringList { QStringLiteral("protocol=1 direction=0 127.0.0.1:%1 security=1 user=%2 password=%3")
                           .arg(dovecot.pop3sPort())
                           .arg(email, dovecot.password()),
            QStringLiteral("protocol=0 direction=1 127.0.0.1:%1 security=1 user=%2 password=%3")
                .arg(smtp.port())
                .arg(email, dovecot.password()) }));
    // Asks for the end of this address's HomeBridge access while the server objects still exist;
    // they go at the end of the test.
    emit manager->disconnectFromHbam(email);
}

QTEST_MAIN(TestNorvaneAccountDialog)
#include "tst_norvaneaccountdialog.moc"
