// The sign-in failure dialogs: the login-failed dialog with its process-wide
// list of accounts, the new-password dialog, and the new password written
// into both server rows (and into the key store of a "pro" account).
#include "AuthErrorEvent.h"
#include "EnterPasswordDialog.h"
#include "EventBus.h"
#include "FormCheck.h"
#include "KeyManager.h"
#include "KeyStore.h"
#include "KeystoreObserver.h"
#include "LoginFailedDialog.h"
#include "Manager.h"
#include "TestEnv.h"
#include "TestKeys.h"
#include "UserPrompt.h"
#include "Utils.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSslKey>
#include <QtTest>

#include <functional>

namespace {

// Answers the new-password dialog: types the password (nothing for an
// empty one) and presses OK, or presses Cancel.
class PasswordPrompt : public UserPrompt
{
public:
    void warning(QWidget *, const QString &, const QString &text) override { asked << text; }
    void information(QWidget *, const QString &, const QString &text) override { asked << text; }
    bool question(QWidget *, const QString &, const QString &text) override
    {
        asked << text;
        return false;
    }
    int exec(QDialog *dialog) override
    {
        asked << dialog->objectName() + QLatin1Char('|') + dialog->findChild<QLabel *>("label")->text();
        if (onExec)
            onExec(dialog);
        auto *ok = dialog->findChild<QPushButton *>("okButton");
        okEnabledWhileEmpty = ok->isEnabled();
        if (password.isNull())
            return QDialog::Rejected;
        QTest::keyClicks(dialog->findChild<QLineEdit *>("passwordLineEdit"), password);
        ok->click();
        return dialog->result();
    }

    QString password;
    QStringList asked;
    bool okEnabledWhileEmpty = true;
    // Runs on the dialog before it is answered (a screenshot, say).
    std::function<void(QDialog *)> onExec;
};

template <typename T = QWidget> T *child(QWidget *root, const char *name)
{
    T *widget = root->findChild<T *>(QLatin1String(name));
    if (!widget)
        qFatal("no child %s", name);
    return widget;
}

QSslKey privateKeyOf(const QByteArray &pem, const QString &passphrase)
{
    return QSslKey(pem, QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey, passphrase.toUtf8());
}

// The private keys of a key-store file, each as it is stored.
QList<QByteArray> storedKeys(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromLatin1(file.readAll());
    static const QRegularExpression pem(
        QStringLiteral("-----BEGIN RSA PRIVATE KEY-----.*?-----END RSA PRIVATE KEY-----"),
        QRegularExpression::DotMatchesEverythingOption);
    QList<QByteArray> keys;
    for (auto it = pem.globalMatch(text); it.hasNext();)
        keys << it.next().captured(0).toLatin1();
    return keys;
}

} // namespace

class TestLoginFailedDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void form_data();
    void form();
    void unreadableAccountKeepsTheTitleText();
    void listHoldsTheOpenAccounts();
    void buttons_data();
    void buttons();
    void passwordDialog();
    void newPassword_data();
    void newPassword();
    void onlyTheRefusedRowChanges_data();
    void onlyTheRefusedRowChanges();
    void keyStoreFollowsTheNewPassword_data();
    void keyStoreFollowsTheNewPassword();
    void storedLoginEndsTheRowsFailure_data();
    void storedLoginEndsTheRowsFailure();
    void keyStoreThatCannotBeWrittenKeepsTheOldPassword();
    void refusedLoginIsNamed_data();
    void refusedLoginIsNamed();

private:
    int addAccount(const QString &email, bool service, int type);
    // An account whose outgoing row signs in as its own user and password.
    int addAccountWithRows(const QString &email, const QString &incoming, const QString &outgoing);
    // The engine reports a refused login of the account's row in that direction.
    void refuse(int profileId, int direction);
    QStringList rowsOf(int profileId);

    PasswordPrompt m_prompt;
    int m_external = 0;
    int m_service = 0;
    int m_pro = 0;
    int m_proWithoutKeys = 0;
    QString m_proEmail;
};

void TestLoginFailedDialog::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("NorvaneMailClient"));
    QDir(Utils::baseDir()).removeRecursively();
    KeyStore::setKeysDir(Utils::keysDir());
    QSignalSpy started(Manager::instance(), &Manager::started);
    QVERIFY(started.wait(30000));
    UserPrompt::install(&m_prompt);

    m_external = addAccount(QStringLiteral("ext@example.org"), false, 2);
    m_service = addAccount(QStringLiteral("phone@norvanemail.com"), true, 3);
    m_proEmail = QStringLiteral("pro@example.net");
    m_pro = addAccount(m_proEmail, true, 4);
    m_proWithoutKeys = addAccount(QStringLiteral("bare@example.net"), true, 5);

    // The "pro" account's key store holds one pair under the old password.
    const TestKeys::KeyPair pair = TestKeys::generateKeyPair();
    KeyStore store;
    store.load(m_proEmail, QStringLiteral("old secret"));
    QVERIFY(store.addKeyPair(
        QSslKey(pair.publicPem, QSsl::Rsa, QSsl::Pem, QSsl::PublicKey), privateKeyOf(pair.privatePem, QString())));
    QVERIFY(store.save(store.filePath()));
    QSharedPointer<KeyManager> keyManager = KeystoreObserver::share(new KeyManager);
    keyManager->setKeyStore(store, false);
    KeystoreObserver::instance()->watch(m_pro, keyManager);
}

void TestLoginFailedDialog::init()
{
    m_prompt.asked.clear();
    m_prompt.password = QString();
}

void TestLoginFailedDialog::cleanupTestCase()
{
    KeystoreObserver::instance()->unwatchAll();
    UserPrompt::install(nullptr);
    delete Manager::instance();
}

int TestLoginFailedDialog::addAccount(const QString &email, bool service, int type)
{
    Manager *manager = Manager::instance();
    Profile profile;
    profile.setProfileName(email);
    profile.setEmail(email);
    profile.setIsNorvaneMail(service);
    profile.setIsActiveProfile(true);
    profile.setType(type);
    if (!manager->addProfile(&profile))
        return 0;
    for (int direction : { 0, 1 }) {
        ConnectionSettings row(0, profile.id(), direction == 0 ? 1 : 0, direction, QStringLiteral("127.0.0.1"),
            direction == 0 ? 995 : 465, email, QStringLiteral("old secret"), 1);
        if (!manager->addConnectionSettings(&row))
            return 0;
    }
    return profile.id();
}

void TestLoginFailedDialog::form_data()
{
    FormCheck::addColumns();
    QTest::newRow("title") << ""
                           << "windowTitle" << QVariant("Login Failed");
    QTest::newRow("message names the account") << "messageLabel"
                                               << "plainText" << QVariant("Login to ext@example.org failed!");
    QTest::newRow("address in bold") << "messageLabel"
                                     << "text" << QVariant("Login to <b>ext@example.org</b> failed!");
    QTest::newRow("Retry") << "retryButton"
                           << "text" << QVariant("Retry");
    QTest::newRow("Enter New Password") << "enterPasswordButton"
                                        << "text" << QVariant("Enter New Password");
    QTest::newRow("Cancel") << "cancelButton"
                            << "text" << QVariant("Cancel");
}

void TestLoginFailedDialog::form()
{
    LoginFailedDialog dialog(m_external);
    QCOMPARE(dialog.size(), QSize(289, 73));
    dialog.show();
    FormCheck::check(&dialog);
    QVERIFY(!FormCheck::screenshot(&dialog, QStringLiteral("login-failed")).isEmpty());
}

void TestLoginFailedDialog::unreadableAccountKeepsTheTitleText()
{
    LoginFailedDialog dialog(9999);
    QCOMPARE(child<QLabel>(&dialog, "messageLabel")->text(), QString("Login Failed"));
    // Nothing to change a password of.
    child<QPushButton>(&dialog, "enterPasswordButton")->click();
    QVERIFY(m_prompt.asked.isEmpty());
}

void TestLoginFailedDialog::listHoldsTheOpenAccounts()
{
    QVERIFY(!LoginFailedDialog::isShownFor(m_external));
    {
        LoginFailedDialog first(m_external);
        QVERIFY(LoginFailedDialog::isShownFor(m_external));
        QVERIFY(!LoginFailedDialog::isShownFor(m_service));
        LoginFailedDialog other(m_service);
        QVERIFY(LoginFailedDialog::isShownFor(m_service));
    }
    QVERIFY(!LoginFailedDialog::isShownFor(m_external));
    QVERIFY(!LoginFailedDialog::isShownFor(m_service));
}

void TestLoginFailedDialog::buttons_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("result");
    QTest::newRow("Retry accepts") << "retryButton" << int(QDialog::Accepted);
    QTest::newRow("Cancel rejects") << "cancelButton" << int(QDialog::Rejected);
}

void TestLoginFailedDialog::buttons()
{
    QFETCH(QString, button);
    QFETCH(int, result);
    LoginFailedDialog dialog(m_external);
    dialog.show();
    dialog.findChild<QPushButton *>(button)->click();
    QCOMPARE(dialog.result(), result);
    QVERIFY(!dialog.isVisible());
}

void TestLoginFailedDialog::passwordDialog()
{
    EnterPasswordDialog dialog;
    QCOMPARE(dialog.windowTitle(), QString("New Password"));
    QCOMPARE(dialog.size(), QSize(299, 88));
    QCOMPARE(child<QLabel>(&dialog, "label")->text(), QString("Enter New Password:"));
    dialog.setEmail("a@b.cd");
    QCOMPARE(child<QLabel>(&dialog, "label")->text(), QString("Enter new password for a@b.cd"));
    auto *ok = child<QPushButton>(&dialog, "okButton");
    auto *field = child<QLineEdit>(&dialog, "passwordLineEdit");
    QCOMPARE(field->echoMode(), QLineEdit::Password);
    QVERIFY(!ok->isEnabled());
    QTest::keyClicks(field, " ");
    QVERIFY(ok->isEnabled());
    QCOMPARE(dialog.password(), QString(" "));
    QTest::keyClick(field, Qt::Key_Backspace);
    QVERIFY(!ok->isEnabled());
    dialog.show();
    child<QPushButton>(&dialog, "cancelButton")->click();
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
}

void TestLoginFailedDialog::newPassword_data()
{
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("rowPassword");
    QTest::addColumn<bool>("accepted");
    // A stored new password is tried at once: the dialog is accepted as by
    // Retry, for every kind of account.
    QTest::newRow("cancelled password dialog changes nothing") << "external" << QString() << "old secret" << false;
    QTest::newRow("an external account gets it in both rows and is tried at once") << "external"
                                                                                   << "new one"
                                                                                   << "new one" << true;
    QTest::newRow("an ordinary service account gets it in both rows and is tried at once") << "service"
                                                                                           << "phone pass"
                                                                                           << "phone pass" << true;
    QTest::newRow("a pro account without key manager is tried at once") << "bare"
                                                                        << "bare pass"
                                                                        << "bare pass" << true;
    QTest::newRow("a pro account changes the key store too and is tried at once") << "pro"
                                                                                  << "new secret"
                                                                                  << "new secret" << true;
}

void TestLoginFailedDialog::newPassword()
{
    QFETCH(QString, account);
    QFETCH(QString, password);
    QFETCH(QString, rowPassword);
    QFETCH(bool, accepted);
    const int id = account == "external" ? m_external
        : account == "service"           ? m_service
        : account == "bare"              ? m_proWithoutKeys
                                         : m_pro;
    const QString email = Manager::instance()->profile(id).email();
    m_prompt.password = password;

    LoginFailedDialog dialog(id);
    dialog.show();
    child<QPushButton>(&dialog, "enterPasswordButton")->click();
    QCOMPARE(m_prompt.asked, QStringList { "EnterPasswordDialog|Enter new password for " + email });
    QVERIFY(!m_prompt.okEnabledWhileEmpty);
    QCOMPARE(dialog.isVisible(), !accepted);
    QCOMPARE(dialog.result(), accepted ? int(QDialog::Accepted) : 0);

    const QList<ConnectionSettings> rows = Manager::instance()->connectionSettingsList(id);
    QCOMPARE(rows.size(), 2);
    for (const ConnectionSettings &row : rows) {
        QCOMPARE(row.password(), rowPassword);
        QCOMPARE(row.username(), email);
        QCOMPARE(row.host(), QString("127.0.0.1"));
    }

    if (account != "pro")
        return;
    // The key store now opens with the new password only.
    const KeyStore store = KeystoreObserver::instance()->keyManager(m_pro)->keyStore();
    QCOMPARE(store.password(), password);
    const QList<QByteArray> keys = storedKeys(store.filePath());
    QCOMPARE(keys.size(), 1);
    QVERIFY(!privateKeyOf(keys.first(), password).isNull());
    QVERIFY(privateKeyOf(keys.first(), QStringLiteral("old secret")).isNull());
}

int TestLoginFailedDialog::addAccountWithRows(const QString &email, const QString &incoming, const QString &outgoing)
{
    Manager *manager = Manager::instance();
    Profile profile;
    profile.setProfileName(email);
    profile.setEmail(email);
    profile.setIsActiveProfile(true);
    profile.setType(2);
    if (!manager->addProfile(&profile))
        return 0;
    int direction = 0;
    for (const QString &login : { incoming, outgoing }) {
        const QStringList parts = login.split(QLatin1Char('/'));
        ConnectionSettings row(0, profile.id(), direction == 0 ? 1 : 0, direction, QStringLiteral("127.0.0.1"),
            direction == 0 ? 995 : 465, parts.at(0), parts.at(1), 1);
        if (!manager->addConnectionSettings(&row))
            return 0;
        ++direction;
    }
    return profile.id();
}

void TestLoginFailedDialog::refuse(int profileId, int direction)
{
    QSignalSpy reported(Manager::instance(), &Manager::authError);
    EventBus::instance()->postEvent(AuthErrorEvent(profileId, direction));
    QVERIFY(reported.wait(10000));
    QCOMPARE(reported.first().first().toInt(), profileId);
}

QStringList TestLoginFailedDialog::rowsOf(int profileId)
{
    QStringList rows;
    for (const ConnectionSettings &row : Manager::instance()->connectionSettingsList(profileId))
        rows << QStringLiteral("%1 %2/%3").arg(row.direction()).arg(row.username(), row.password());
    return rows;
}

void TestLoginFailedDialog::onlyTheRefusedRowChanges_data()
{
    QTest::addColumn<QString>("incoming");
    QTest::addColumn<QString>("outgoing");
    QTest::addColumn<QList<int>>("refused");
    QTest::addColumn<QStringList>("after");
    QTest::newRow("refused POP3 login: the SMTP login of its own is kept")
        << "box@example.org/pop pass"
        << "relay-user/smtp pass" << QList<int> { 0 }
        << QStringList { "0 box@example.org/typed", "1 relay-user/smtp pass" };
    QTest::newRow("refused SMTP login: the POP3 row is kept")
        << "box@example.org/pop pass"
        << "relay-user/smtp pass" << QList<int> { 1 }
        << QStringList { "0 box@example.org/pop pass", "1 relay-user/typed" };
    QTest::newRow("same user and password in both rows: both change")
        << "box@example.org/shared"
        << "box@example.org/shared" << QList<int> { 1 }
        << QStringList { "0 box@example.org/typed", "1 box@example.org/typed" };
    QTest::newRow("same password but another user: only the refused row")
        << "box@example.org/shared"
        << "other@example.org/shared" << QList<int> { 0 }
        << QStringList { "0 box@example.org/typed", "1 other@example.org/shared" };
    QTest::newRow("both logins refused: both change")
        << "box@example.org/pop pass"
        << "relay-user/smtp pass" << QList<int> { 0, 1 }
        << QStringList { "0 box@example.org/typed", "1 relay-user/typed" };
}

void TestLoginFailedDialog::onlyTheRefusedRowChanges()
{
    QFETCH(QString, incoming);
    QFETCH(QString, outgoing);
    QFETCH(QList<int>, refused);
    QFETCH(QStringList, after);
    static int n = 0;
    const int id = addAccountWithRows(QStringLiteral("box%1@example.org").arg(++n), incoming, outgoing);
    QVERIFY(id > 0);
    for (int direction : refused)
        refuse(id, direction);
    m_prompt.password = QStringLiteral("typed");
    LoginFailedDialog dialog(id);
    dialog.show();
    child<QPushButton>(&dialog, "enterPasswordButton")->click();
    QCOMPARE(rowsOf(id), after);
    QVERIFY(Manager::instance()->failedLogins(id).isEmpty());
}

void TestLoginFailedDialog::keyStoreFollowsTheNewPassword_data()
{
    QTest::addColumn<bool>("loaded");
    QTest::newRow("key store loaded at the start") << true;
    QTest::newRow("key store only on disk") << false;
}

// The key store is opened with the incoming row's password at every start:
// after a new password it must open with that one, or no private key would.
void TestLoginFailedDialog::keyStoreFollowsTheNewPassword()
{
    QFETCH(bool, loaded);
    const QString email = loaded ? QStringLiteral("keys@norvanemail.com") : QStringLiteral("disk@norvanemail.com");
    const int id = addAccount(email, true, 3);
    QVERIFY(id > 0);
    const TestKeys::KeyPair pair = TestKeys::generateKeyPair();
    QString path;
    {
        KeyStore store;
        store.load(email, QStringLiteral("old secret"));
        QVERIFY(store.addKeyPair(
            QSslKey(pair.publicPem, QSsl::Rsa, QSsl::Pem, QSsl::PublicKey), privateKeyOf(pair.privatePem, QString())));
        path = store.filePath();
        // Loaded: the process-wide cache keeps it, as the key manager's does.
        if (!loaded)
            store.unload();
    }
    QCOMPARE(storedKeys(path).size(), 1);
    QVERIFY(!privateKeyOf(storedKeys(path).first(), QStringLiteral("old secret")).isNull());

    refuse(id, 0);
    m_prompt.password = QStringLiteral("fresh secret");
    LoginFailedDialog dialog(id);
    dialog.show();
    child<QPushButton>(&dialog, "enterPasswordButton")->click();
    QCOMPARE(rowsOf(id), (QStringList { "0 " + email + "/fresh secret", "1 " + email + "/fresh secret" }));

    // The next start: the file alone, read with the new row password.
    const QList<QByteArray> keys = storedKeys(path);
    QCOMPARE(keys.size(), 1);
    QVERIFY(!privateKeyOf(keys.first(), QStringLiteral("fresh secret")).isNull());
    QVERIFY(privateKeyOf(keys.first(), QStringLiteral("old secret")).isNull());
    QCOMPARE(QDir(QFileInfo(path).path()).entryList({ QFileInfo(path).fileName() + "*" }, QDir::Files),
        QStringList { QFileInfo(path).fileName() });
}

void TestLoginFailedDialog::storedLoginEndsTheRowsFailure_data()
{
    QTest::addColumn<int>("edited"); // the direction of the row written
    QTest::addColumn<QString>("login"); // its new user/password
    QTest::addColumn<QList<int>>("failedAfter");
    QTest::addColumn<QStringList>("afterOutgoingRefusal"); // the rows after a later SMTP refusal and a new password
    QTest::newRow("new password for the refused row: its failure is over")
        << 0 << "box@example.org/fixed on a page" << QList<int> {}
        << QStringList { "0 box@example.org/fixed on a page", "1 relay-user/typed" };
    QTest::newRow("new user name for the refused row: its failure is over")
        << 0 << "box2@example.org/pop pass" << QList<int> {}
        << QStringList { "0 box2@example.org/pop pass", "1 relay-user/typed" };
    QTest::newRow("the same login stored again: still refused")
        << 0 << "box@example.org/pop pass" << QList<int> { 0 }
        << QStringList { "0 box@example.org/typed", "1 relay-user/typed" };
    QTest::newRow("the other row's password changed: still refused")
        << 1 << "relay-user/smtp fixed" << QList<int> { 0 }
        << QStringList { "0 box@example.org/typed", "1 relay-user/typed" };
}

// The incoming login was refused; a login stored for a row (as the settings
// pages store it) ends that row's failure, so a later refusal of the other
// row changes only what was refused then.
void TestLoginFailedDialog::storedLoginEndsTheRowsFailure()
{
    QFETCH(int, edited);
    QFETCH(QString, login);
    QFETCH(QList<int>, failedAfter);
    QFETCH(QStringList, afterOutgoingRefusal);
    static int n = 0;
    const int id = addAccountWithRows(
        QStringLiteral("page%1@example.org").arg(++n), "box@example.org/pop pass", "relay-user/smtp pass");
    QVERIFY(id > 0);
    refuse(id, 0);
    Manager *manager = Manager::instance();
    QCOMPARE(manager->failedLogins(id), QSet<int> { 0 });

    for (ConnectionSettings row : manager->connectionSettingsList(id)) {
        if (row.direction() != edited)
            continue;
        row.setUsername(login.section('/', 0, 0));
        row.setPassword(login.section('/', 1));
        QVERIFY(manager->editConnectionSettings(row));
    }
    const QList<int> failed = manager->failedLogins(id).values();
    QCOMPARE(failed, failedAfter);

    refuse(id, 1);
    m_prompt.password = QStringLiteral("typed");
    LoginFailedDialog dialog(id);
    dialog.show();
    child<QPushButton>(&dialog, "enterPasswordButton")->click();
    QCOMPARE(rowsOf(id), afterOutgoingRefusal);
    QVERIFY(manager->failedLogins(id).isEmpty());
}

// The key store is re-keyed before the rows are written: when it cannot be
// written under the new password, the rows keep the old one (with which the
// key store still opens) and the user is told.
void TestLoginFailedDialog::keyStoreThatCannotBeWrittenKeepsTheOldPassword()
{
    const QString email = QStringLiteral("full@norvanemail.com");
    const int id = addAccount(email, true, 3);
    QVERIFY(id > 0);
    QString path;
    {
        KeyStore store;
        store.load(email, QStringLiteral("old secret"));
        const TestKeys::KeyPair pair = TestKeys::generateKeyPair();
        QVERIFY(store.addKeyPair(
            QSslKey(pair.publicPem, QSsl::Rsa, QSsl::Pem, QSsl::PublicKey), privateKeyOf(pair.privatePem, QString())));
        path = store.filePath();
    }
    // Where the re-keyed copy would be written stands a folder.
    const QString blocker = path + QStringLiteral(".next/inside");
    QVERIFY(QDir().mkpath(blocker));

    refuse(id, 0);
    m_prompt.password = QStringLiteral("fresh secret");
    LoginFailedDialog dialog(id);
    dialog.show();
    child<QPushButton>(&dialog, "enterPasswordButton")->click();
    QVERIFY(QDir(path + QStringLiteral(".next")).removeRecursively());

    QCOMPARE(m_prompt.asked,
        (QStringList { "EnterPasswordDialog|Enter new password for " + email + " on the incoming server 127.0.0.1",
            "The new password of " + email
                + " was not stored: the account's key store cannot be written under it. The account keeps its "
                  "previous password. Please, check the free disk space and the keys folder, then try again." }));
    QVERIFY(dialog.isVisible());
    QCOMPARE(rowsOf(id), (QStringList { "0 " + email + "/old secret", "1 " + email + "/old secret" }));
    const QList<QByteArray> keys = storedKeys(path);
    QCOMPARE(keys.size(), 1);
    QVERIFY(!privateKeyOf(keys.first(), QStringLiteral("old secret")).isNull());
    // The refused login stays refused: nothing was stored for it.
    QCOMPARE(Manager::instance()->failedLogins(id), QSet<int> { 0 });
}

void TestLoginFailedDialog::refusedLoginIsNamed_data()
{
    QTest::addColumn<QList<int>>("refused");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("passwordLabel");
    QTest::addColumn<QString>("screenshot");
    QTest::newRow("a refused incoming login names the incoming server and its user")
        << QList<int> { 0 } << "Login to the incoming server <b>pop.example.test</b> as <b>box@example.org</b> failed!"
        << "Enter new password for box@example.org on the incoming server pop.example.test"
        << "login-failed-incoming";
    QTest::newRow("a refused outgoing login names the outgoing server and its own user")
        << QList<int> { 1 } << "Login to the outgoing server <b>smtp.example.test</b> as <b>relay&lt;1&gt;</b> failed!"
        << "Enter new password for relay<1> on the outgoing server smtp.example.test"
        << "login-failed-outgoing";
    QTest::newRow("both refused: both named")
        << QList<int> { 0, 1 }
        << "Login to the incoming server <b>pop.example.test</b> as <b>box@example.org</b> failed!<br>"
           "Login to the outgoing server <b>smtp.example.test</b> as <b>relay&lt;1&gt;</b> failed!"
        << "Enter new password for box@example.org on the incoming server pop.example.test\n"
           "Enter new password for relay<1> on the outgoing server smtp.example.test"
        << "login-failed-both";
}

// An account whose two logins differ: the box says which one the server
// refused (direction, host, user name), and so does the new-password dialog.
void TestLoginFailedDialog::refusedLoginIsNamed()
{
    QFETCH(QList<int>, refused);
    QFETCH(QString, message);
    QFETCH(QString, passwordLabel);
    QFETCH(QString, screenshot);
    static int n = 0;
    Manager *manager = Manager::instance();
    Profile profile;
    profile.setEmail(QStringLiteral("named%1@example.org").arg(++n));
    profile.setProfileName(profile.email());
    profile.setIsActiveProfile(true);
    profile.setType(2);
    QVERIFY(manager->addProfile(&profile));
    ConnectionSettings incoming(0, profile.id(), 1, 0, "pop.example.test", 995, "box@example.org", "pop pass", 1);
    ConnectionSettings outgoing(0, profile.id(), 0, 1, "smtp.example.test", 465, "relay<1>", "smtp pass", 1);
    QVERIFY(manager->addConnectionSettings(&incoming));
    QVERIFY(manager->addConnectionSettings(&outgoing));
    for (int direction : refused)
        refuse(profile.id(), direction);

    LoginFailedDialog dialog(profile.id());
    QCOMPARE(dialog.windowTitle(), QString("Login Failed"));
    QCOMPARE(child<QLabel>(&dialog, "messageLabel")->text(), message);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QVERIFY(!FormCheck::screenshot(&dialog, screenshot).isEmpty());

    m_prompt.onExec = [&](QDialog *passwordDialog) {
        passwordDialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(passwordDialog));
        QVERIFY(!FormCheck::screenshot(passwordDialog, screenshot + "-password").isEmpty());
    };
    child<QPushButton>(&dialog, "enterPasswordButton")->click();
    m_prompt.onExec = nullptr;
    QCOMPARE(m_prompt.asked, QStringList { "EnterPasswordDialog|" + passwordLabel });
}

QTEST_MAIN(TestLoginFailedDialog)
#include "tst_loginfaileddialog.moc"
