// The account settings window over the real engine and store: the tree and
// its pages for service, "pro" and external accounts, saving on OK and Apply
// with the connection checks answered through the Manager's signal, the
// clean-up page, the authentication page and removing accounts on the pool.
#include "AccountIdentityForm.h"
#include "AccountPrompt.h"
#include "ConnectionCheckRequest.h"
#include "DbManager.h"
#include "FormCheck.h"
#include "KeyManager.h"
#include "KeyStore.h"
#include "KeystoreObserver.h"
#include "ManageKeysWidget.h"
#include "Manager.h"
#include "NorvaneAuthenticationForm.h"
#include "OtherSettingsForm.h"
#include "ServerSettingsForm.h"
#include "SettingsDialog.h"
#include "Signature.h"
#include "TestKeys.h"
#include "Utils.h"

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QSqlQuery>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QToolButton>
#include <QTreeView>
#include <QtTest>

namespace {

template <typename T = QWidget> T *child(QWidget *root, const char *name)
{
    T *widget = root->findChild<T *>(QLatin1String(name));
    if (!widget)
        qFatal("no child %s", name);
    return widget;
}

// The tree as "text|profile id|form id" lines, children indented.
QStringList treeLines(QStandardItemModel *model)
{
    QStringList lines;
    const auto line = [](QStandardItem *item, const QString &indent) {
        return QStringLiteral("%1%2|%3|%4")
            .arg(indent, item->text())
            .arg(item->data(SettingsDialog::ProfileIdRole).toInt())
            .arg(item->data(SettingsDialog::FormIdRole).toInt());
    };
    for (int row = 0; row < model->rowCount(); ++row) {
        QStandardItem *account = model->item(row);
        lines << line(account, QString());
        for (int c = 0; c < account->rowCount(); ++c)
            lines << line(account->child(c), QStringLiteral("  "));
    }
    return lines;
}

// The pages as "class|profile id|widget id".
QStringList pageLines(SettingsDialog *dialog)
{
    QStringList lines;
    auto *stack = child<QStackedWidget>(dialog, "stackedWidget");
    for (int i = 0; i < stack->count(); ++i) {
        QWidget *page = stack->widget(i);
        lines << QStringLiteral("%1|%2|%3")
                     .arg(QLatin1String(page->metaObject()->className()))
                     .arg(page->property("profileId").toInt())
                     .arg(page->property("widgetId").toInt());
    }
    return lines;
}

QWidget *shownPage(SettingsDialog *dialog)
{
    return child<QStackedWidget>(dialog, "stackedWidget")->currentWidget();
}

template <typename T> T *pageOf(SettingsDialog *dialog, int profileId)
{
    for (T *page : dialog->findChildren<T *>())
        if (page->property("profileId").toInt() == profileId)
            return page;
    // Identity and key pages have no parent until they are in the stack.
    auto *stack = child<QStackedWidget>(dialog, "stackedWidget");
    for (int i = 0; i < stack->count(); ++i)
        if (auto *page = qobject_cast<T *>(stack->widget(i)))
            if (page->property("profileId").toInt() == profileId)
                return page;
    return nullptr;
}

void retype(QWidget *root, const char *name, const QString &text)
{
    auto *edit = child<QLineEdit>(root, name);
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

// A store connection of the test's own for statements the engine never runs.
class RawStore : public DbManager
{
public:
    bool exec(const QString &statement)
    {
        QSqlQuery query(m_db);
        return query.exec(statement);
    }
};

QString describe(const ConnectionSettings &s)
{
    return QStringLiteral("%1 %2:%3 %4/%5")
        .arg(s.direction())
        .arg(s.host())
        .arg(s.port())
        .arg(s.username(), s.password());
}

} // namespace

class TestSettingsDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void form();
    void treeAndPages();
    void selectSettingsForm_data();
    void selectSettingsForm();
    void serverPageCheckedOnOk();
    void failedCheckWarnsAndSecondOkSaves();
    void identityChangeRenamesTheNode();
    void identitySaveKeepsTheSignatureChoices();
    void authenticationPasswordCheckedOnApply();
    void authenticationEditAfterCheckNeedsItsOwnCheck();
    void authenticationPasswordRekeysTheKeyStore();
    void authenticationPageWithoutRows();
    void failedWritesKeepTheWindowOpen();
    void cleanUpValuesSavedOnOk();
    void newServiceAccountJoinsTheTree();
    void failedRemovalKeepsTheAccount();
    void removalFromAChildNode();
    void removingTheLastAccountEmptiesTheWindow();

private:
    int addAccount(
        const QString &name, const QString &email, bool service, int type, bool rows = true, bool active = true);
    QStringList rowsOf(int profileId);
    // Answers the pending connection checks in order: each entry is an error code.
    void answerChecks(const QList<int> &errors);

    AccountPrompt m_prompt;
    QStringList m_checks;
    int m_phone = 0;
    int m_pro = 0;
    int m_work = 0;
    QString m_proKeyFile;
};

void TestSettingsDialog::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("NorvaneMailClient"));
    qRegisterMetaType<ConnectionDirection>("ConnectionDirection");
    qRegisterMetaType<Profile>("Profile");
    QDir(Utils::baseDir()).removeRecursively();
    KeyStore::setKeysDir(Utils::keysDir());
    QSignalSpy started(Manager::instance(), &Manager::started);
    QVERIFY(started.wait(30000));
    UserPrompt::install(&m_prompt);
    ConnectionCheckRequest::setHook([this](const ConnectionSettings &settings) { m_checks << describe(settings); });

    m_phone = addAccount("Phone", "phone@norvanemail.com", true, 3);
    m_pro = addAccount("pro@example.net", "pro@example.net", true, 4);
    m_work = addAccount("Work", "work@example.org", false, 2);
    addAccount("Old", "old@example.org", false, 2, true, false);

    // The "pro" account's key manager already holds its key store.
    const TestKeys::KeyPair pair = TestKeys::generateKeyPair();
    KeyStore store;
    store.load("pro@example.net", "pro secret");
    QVERIFY(store.addKeyPair(QSslKey(pair.publicPem, QSsl::Rsa, QSsl::Pem, QSsl::PublicKey),
        QSslKey(pair.privatePem, QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey)));
    QVERIFY(store.save(store.filePath()));
    m_proKeyFile = store.filePath();
    QSharedPointer<KeyManager> keyManager = KeystoreObserver::share(new KeyManager);
    keyManager->setKeyStore(store, false);
    KeystoreObserver::instance()->watch(m_pro, keyManager);
}

void TestSettingsDialog::init()
{
    m_prompt.boxes.clear();
    m_prompt.questionAnswers.clear();
    m_checks.clear();
}

void TestSettingsDialog::cleanup()
{
    // A window of a failed row may leave a busy dialog behind.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TestSettingsDialog::cleanupTestCase()
{
    ConnectionCheckRequest::setHook({});
    KeystoreObserver::instance()->unwatchAll();
    UserPrompt::install(nullptr);
    delete Manager::instance();
}

int TestSettingsDialog::addAccount(
    const QString &name, const QString &email, bool service, int type, bool rows, bool active)
{
    Manager *manager = Manager::instance();
    Profile profile;
    profile.setProfileName(name);
    profile.setFirstName("First");
    profile.setLastName("Last");
    profile.setEmail(email);
    profile.setIsNorvaneMail(service);
    profile.setIsActiveProfile(active);
    profile.setType(type);
    if (!manager->addProfile(&profile))
        return 0;
    for (int direction = 0; rows && direction < 2; ++direction) {
        ConnectionSettings row(0, profile.id(), direction == 0 ? 1 : 0, direction,
            direction == 0 ? "pop." + email.section('@', 1) : "smtp." + email.section('@', 1),
            direction == 0 ? 995 : 465, email, "old pass", 1);
        if (!manager->addConnectionSettings(&row))
            return 0;
    }
    return profile.id();
}

QStringList TestSettingsDialog::rowsOf(int profileId)
{
    QStringList rows;
    for (const ConnectionSettings &s : Manager::instance()->connectionSettingsList(profileId))
        rows << describe(s);
    return rows;
}

void TestSettingsDialog::answerChecks(const QList<int> &errors)
{
    Manager *manager = Manager::instance();
    for (int i = 0; i < errors.size(); ++i)
        emit manager->connectionChecked(ConnectionSettings::Direction(i), ProtocolManager::ProtocolError(errors.at(i)));
}

void TestSettingsDialog::form()
{
    SettingsDialog dialog;
    QCOMPARE(dialog.objectName(), QString("SettingsDialog"));
    QCOMPARE(dialog.windowTitle(), QString("Account Settings"));
    QCOMPARE(dialog.size(), QSize(770, 480));
    QVERIFY(!dialog.windowIcon().isNull());
    QCOMPARE(child<QPushButton>(&dialog, "okPushButton")->text(), QString("OK"));
    QCOMPARE(child<QPushButton>(&dialog, "applyPushButton")->text(), QString("Apply"));
    QVERIFY(!child<QPushButton>(&dialog, "applyPushButton")->isEnabled());
    auto *actions = child<QToolButton>(&dialog, "toolButtonAccountActions");
    QCOMPARE(actions->text(), QString("Account Actions"));
    QStringList entries;
    for (QAction *action : actions->menu()->actions())
        entries << (action->isSeparator() ? QString("-") : action->text());
    QCOMPARE(entries, (QStringList { "Add Norvane Account", "Add External Account", "-", "Remove Account" }));
    auto *tree = child<QTreeView>(&dialog, "settingsTreeView");
    QVERIFY(tree->isHeaderHidden());
    QCOMPARE(tree->font().pointSize(), 10);
    QCOMPARE(dialog.treeModel()->horizontalHeaderItem(0)->text(), QString("Account Settings"));
}

void TestSettingsDialog::treeAndPages()
{
    SettingsDialog dialog;
    const QString phone = QString::number(m_phone);
    const QString pro = QString::number(m_pro);
    const QString work = QString::number(m_work);
    QCOMPARE(treeLines(dialog.treeModel()),
        (QStringList { "Phone (phone@norvanemail.com)|" + phone + "|1", "  Authentication|" + phone + "|4",
            "  Other Settings|" + phone + "|5", "pro@example.net|" + pro + "|1", "  Authentication|" + pro + "|4",
            "  Manage Keys|" + pro + "|3", "  Other Settings|" + pro + "|5", "Work (work@example.org)|" + work + "|1",
            "  Server Settings|" + work + "|2", "  Other Settings|" + work + "|5" }));
    QCOMPARE(pageLines(&dialog),
        (QStringList { "AccountIdentityForm|" + phone + "|1", "NorvaneAuthenticationForm|" + phone + "|4",
            "OtherSettingsForm|" + phone + "|5", "AccountIdentityForm|" + pro + "|1",
            "NorvaneAuthenticationForm|" + pro + "|4", "ManageKeysWidget|" + pro + "|3",
            "OtherSettingsForm|" + pro + "|5", "AccountIdentityForm|" + work + "|1",
            "ServerSettingsForm|" + work + "|2", "OtherSettingsForm|" + work + "|5" }));
    // The first account's identity page is shown and its node current.
    QCOMPARE(shownPage(&dialog), child<QStackedWidget>(&dialog, "stackedWidget")->widget(0));
    QCOMPARE(child<QTreeView>(&dialog, "settingsTreeView")->currentIndex(), dialog.treeModel()->index(0, 0));
    // The authentication page shows the first row.
    auto *authentication = pageOf<NorvaneAuthenticationForm>(&dialog, m_phone);
    QCOMPARE(child<QLineEdit>(authentication, "usernameLineEdit")->text(), QString("phone@norvanemail.com"));
    QVERIFY(!child<QLineEdit>(authentication, "usernameLineEdit")->isEnabled());
    QCOMPARE(child<QLineEdit>(authentication, "passwordLineEdit")->text(), QString("old pass"));
    QVERIFY(!child<QPushButton>(authentication, "checkConnectionBtn")->isEnabled());
}

void TestSettingsDialog::selectSettingsForm_data()
{
    QTest::addColumn<QString>("account");
    QTest::addColumn<int>("formId");
    QTest::addColumn<QString>("page");
    QTest::newRow("an unknown account leaves the first identity page") << "unknown" << 2 << "AccountIdentityForm|phone";
    QTest::newRow("server settings of a service account land on the account")
        << "phone" << 2 << "AccountIdentityForm|phone";
    QTest::newRow("the key page of a pro account") << "pro" << 3 << "ManageKeysWidget|pro";
    QTest::newRow("the server page of an external account") << "work" << 2 << "ServerSettingsForm|work";
    QTest::newRow("the clean-up page") << "work" << 5 << "OtherSettingsForm|work";
}

void TestSettingsDialog::selectSettingsForm()
{
    QFETCH(QString, account);
    QFETCH(int, formId);
    QFETCH(QString, page);
    const QHash<QString, int> ids { { "unknown", 9999 }, { "phone", m_phone }, { "pro", m_pro }, { "work", m_work } };
    SettingsDialog dialog;
    dialog.show();
    dialog.selectSettingsForm(ids.value(account), SettingsFormId(formId));
    QWidget *shown = shownPage(&dialog);
    QCOMPARE(QStringLiteral("%1|%2").arg(
                 QLatin1String(shown->metaObject()->className()), ids.key(shown->property("profileId").toInt())),
        page);
    if (page == "ManageKeysWidget|pro")
        QVERIFY(!FormCheck::screenshot(&dialog, QStringLiteral("settings-dialog-service")).isEmpty());
    if (page == "ServerSettingsForm|work")
        QVERIFY(!FormCheck::screenshot(&dialog, QStringLiteral("settings-dialog-external")).isEmpty());
}

void TestSettingsDialog::serverPageCheckedOnOk()
{
    SettingsDialog dialog;
    dialog.show();
    dialog.selectSettingsForm(m_work, SettingsFormId::ServerSettings);
    auto *servers = pageOf<ServerSettingsForm>(&dialog, m_work);
    retype(servers, "incomingServerEdit", "pop.changed.org");
    QVERIFY(child<QPushButton>(&dialog, "applyPushButton")->isEnabled());

    m_prompt.questionAnswers = { true };
    child<QPushButton>(&dialog, "okPushButton")->click();
    QCOMPARE(m_prompt.boxes,
        QStringList { "question|NorvaneMailClient|Do you want to check the connection with the new changes in "
                      "work@example.org?" });
    QCOMPARE(m_checks, QStringList { "0 pop.changed.org:995 work@example.org/old pass" });
    QVERIFY(dialog.isVisible());
    QCOMPARE(rowsOf(m_work).first(), QString("0 pop.example.org:995 work@example.org/old pass"));

    answerChecks({ 0, 0 });
    QCOMPARE(m_checks.last(), QString("1 smtp.example.org:465 work@example.org/old pass"));
    QCOMPARE(m_prompt.boxes.last(), QString("information|NorvaneMailClient|Connection settings are filled correctly!"));
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(rowsOf(m_work),
        (QStringList {
            "0 pop.changed.org:995 work@example.org/old pass", "1 smtp.example.org:465 work@example.org/old pass" }));
    // Put the fixture back.
    ConnectionSettings incoming = Manager::instance()->connectionSettingsList(m_work).first();
    incoming.setHost("pop.example.org");
    QVERIFY(Manager::instance()->editConnectionSettings(incoming));
}

void TestSettingsDialog::failedCheckWarnsAndSecondOkSaves()
{
    SettingsDialog dialog;
    dialog.show();
    auto *servers = pageOf<ServerSettingsForm>(&dialog, m_work);
    child<QSpinBox>(servers, "outgoingPortSpinBox")->setValue(587);
    m_prompt.questionAnswers = { true };
    child<QPushButton>(&dialog, "okPushButton")->click();
    answerChecks({ 0, 2 });
    QCOMPARE(m_prompt.boxes.last(),
        QString("exec||Outgoing connection settings are filled incorrectly! |If You still wish to proceed, click OK "
                "or Apply button.|Error text: Connection error occurred - check server name, port and security type. "
                "Also check your internet connection. ."));
    QVERIFY(dialog.isVisible());
    QCOMPARE(rowsOf(m_work).last(), QString("1 smtp.example.org:465 work@example.org/old pass"));

    m_prompt.boxes.clear();
    child<QPushButton>(&dialog, "okPushButton")->click();
    QCOMPARE(m_prompt.boxes, QStringList());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(rowsOf(m_work).last(), QString("1 smtp.example.org:587 work@example.org/old pass"));
    ConnectionSettings outgoing = Manager::instance()->connectionSettingsList(m_work).last();
    outgoing.setPort(465);
    QVERIFY(Manager::instance()->editConnectionSettings(outgoing));
}

void TestSettingsDialog::identityChangeRenamesTheNode()
{
    SettingsDialog dialog;
    dialog.show();
    QSignalSpy updated(&dialog, &SettingsDialog::updateProfile);
    auto *identity = pageOf<AccountIdentityForm>(&dialog, m_work);
    QVERIFY(identity);
    retype(identity, "nameEdit", "Office");
    QVERIFY(child<QPushButton>(&dialog, "applyPushButton")->isEnabled());
    child<QPushButton>(&dialog, "applyPushButton")->click();
    QVERIFY(dialog.isVisible());
    QVERIFY(!child<QPushButton>(&dialog, "applyPushButton")->isEnabled());
    QCOMPARE(updated.count(), 1);
    QCOMPARE(updated.first().first().value<Profile>().profileName(), QString("Office"));
    QCOMPARE(dialog.treeModel()->item(2)->text(), QString("Office (work@example.org)"));
    QCOMPARE(Manager::instance()->profile(m_work).profileName(), QString("Office"));
    retype(identity, "nameEdit", "Work");
    child<QPushButton>(&dialog, "okPushButton")->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
}

void TestSettingsDialog::identitySaveKeepsTheSignatureChoices()
{
    // The identity page shows names and the address; the account's signature
    // choices, which it does not show, stay as stored when it is saved.
    Manager *manager = Manager::instance();
    Signature forNew;
    forNew.setName("For new mail");
    forNew.setHtml("<p>Regards</p>");
    Signature forReplies;
    forReplies.setName("For replies");
    forReplies.setHtml("<p>Thanks</p>");
    QVERIFY(manager->addSignature(&forNew) && manager->addSignature(&forReplies));
    Profile stored = manager->profile(m_work);
    stored.setSignatureIdNewMessages(forNew.id());
    stored.setSignatureIdRepliesForwards(forReplies.id());
    QVERIFY(manager->editProfile(stored));

    SettingsDialog dialog;
    dialog.show();
    auto *identity = pageOf<AccountIdentityForm>(&dialog, m_work);
    QVERIFY(identity);
    retype(identity, "firstNameEdit", "Erika");
    child<QPushButton>(&dialog, "applyPushButton")->click();
    QVERIFY(!child<QPushButton>(&dialog, "applyPushButton")->isEnabled());

    const Profile after = manager->profile(m_work);
    QCOMPARE(after.firstName(), QString("Erika"));
    QCOMPARE(after.lastName(), QString("Last"));
    QCOMPARE(after.profileName(), QString("Work"));
    QCOMPARE(after.signatureIdNewMessages(), forNew.id());
    QCOMPARE(after.signatureIdRepliesForwards(), forReplies.id());
    QCOMPARE(after.type(), 2);
    QVERIFY(after.isActiveProfile());
    QVERIFY(!after.isNorvaneMail());

    // Put the account back as the other cases expect it.
    stored = after;
    stored.setFirstName("First");
    stored.setSignatureIdNewMessages(0);
    stored.setSignatureIdRepliesForwards(0);
    QVERIFY(manager->editProfile(stored));
}

void TestSettingsDialog::authenticationPasswordCheckedOnApply()
{
    SettingsDialog dialog;
    dialog.show();
    dialog.selectSettingsForm(m_phone, SettingsFormId::Authentication);
    auto *authentication = pageOf<NorvaneAuthenticationForm>(&dialog, m_phone);
    auto *apply = child<QPushButton>(&dialog, "applyPushButton");
    auto *password = child<QLineEdit>(authentication, "passwordLineEdit");
    password->selectAll();
    QTest::keyClick(password, Qt::Key_Delete);
    QVERIFY(!apply->isEnabled());
    QVERIFY(!child<QPushButton>(authentication, "checkConnectionBtn")->isEnabled());
    QTest::keyClicks(password, "new pass");
    QVERIFY(apply->isEnabled());
    QVERIFY(child<QPushButton>(authentication, "checkConnectionBtn")->isEnabled());

    apply->click();
    QCOMPARE(m_checks, QStringList { "0 pop.norvanemail.com:995 phone@norvanemail.com/new pass" });
    QVERIFY(dialog.isVisible());
    QVERIFY(!apply->isEnabled());
    QVERIFY(authentication->isSavePending());
    QCOMPARE(rowsOf(m_phone).first(), QString("0 pop.norvanemail.com:995 phone@norvanemail.com/old pass"));

    answerChecks({ 0, 0 });
    QCOMPARE(m_checks.last(), QString("1 smtp.norvanemail.com:465 phone@norvanemail.com/new pass"));
    QCOMPARE(rowsOf(m_phone),
        (QStringList { "0 pop.norvanemail.com:995 phone@norvanemail.com/new pass",
            "1 smtp.norvanemail.com:465 phone@norvanemail.com/new pass" }));
    QCOMPARE(m_prompt.boxes, QStringList { "information|NorvaneMailClient|Connection settings are filled correctly!" });
    QVERIFY(dialog.isVisible());
    QVERIFY(!apply->isEnabled());
    QVERIFY(authentication->isVerified());
    QVERIFY(!authentication->isPasswordChanged());

    // An edit after the passing check is a password nobody checked: OK
    // checks it first and stores it only when the check passes.
    QTest::keyClicks(password, "2");
    QVERIFY(!authentication->isVerified());
    child<QPushButton>(&dialog, "okPushButton")->click();
    QCOMPARE(m_checks.size(), 3);
    QCOMPARE(m_checks.last(), QString("0 pop.norvanemail.com:995 phone@norvanemail.com/new pass2"));
    QCOMPARE(rowsOf(m_phone).last(), QString("1 smtp.norvanemail.com:465 phone@norvanemail.com/new pass"));
    QVERIFY(dialog.isVisible());
    answerChecks({ 0, 0 });
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(rowsOf(m_phone),
        (QStringList { "0 pop.norvanemail.com:995 phone@norvanemail.com/new pass2",
            "1 smtp.norvanemail.com:465 phone@norvanemail.com/new pass2" }));
}

// A check that fails after the password was verified once: nothing is
// stored, neither the checked nor the typed text.
void TestSettingsDialog::authenticationEditAfterCheckNeedsItsOwnCheck()
{
    SettingsDialog dialog;
    dialog.show();
    dialog.selectSettingsForm(m_phone, SettingsFormId::Authentication);
    auto *authentication = pageOf<NorvaneAuthenticationForm>(&dialog, m_phone);
    auto *password = child<QLineEdit>(authentication, "passwordLineEdit");
    const QStringList before = rowsOf(m_phone);
    password->selectAll();
    QTest::keyClick(password, Qt::Key_Delete);
    QTest::keyClicks(password, "checked pass");
    m_checks.clear();
    child<QPushButton>(authentication, "checkConnectionBtn")->click();
    answerChecks({ 0, 0 });
    QVERIFY(authentication->isVerified());
    QCOMPARE(rowsOf(m_phone), before);

    QTest::keyClicks(password, " typo");
    QVERIFY(!authentication->isVerified());
    m_prompt.boxes.clear();
    m_prompt.questionAnswers = { false };
    child<QPushButton>(&dialog, "applyPushButton")->click();
    QCOMPARE(m_checks.last(), QString("0 pop.norvanemail.com:995 phone@norvanemail.com/checked pass typo"));
    answerChecks({ 2 });
    QVERIFY(!authentication->isVerified());
    QCOMPARE(rowsOf(m_phone), before);
    child<QPushButton>(&dialog, "cancelPushButton")->click();
    QCOMPARE(rowsOf(m_phone), before);
}

// The key store is opened with the incoming row's password at every start;
// a stored new password re-encrypts it, or the next start opens no private key.
void TestSettingsDialog::authenticationPasswordRekeysTheKeyStore()
{
    const QString email = QStringLiteral("phone@norvanemail.com");
    const QString oldPassword = Manager::instance()->connectionSettingsList(m_phone).first().password();
    const TestKeys::KeyPair pair = TestKeys::generateKeyPair();
    QString path;
    {
        KeyStore store;
        store.load(email, oldPassword);
        QVERIFY(store.addKeyPair(QSslKey(pair.publicPem, QSsl::Rsa, QSsl::Pem, QSsl::PublicKey),
            QSslKey(pair.privatePem, QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey)));
        path = store.filePath();
    }
    auto keyOpensWith = [&](const QString &password) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        const QByteArray text = file.readAll();
        const int begin = text.indexOf("-----BEGIN RSA PRIVATE KEY-----");
        const int end = text.indexOf("-----END RSA PRIVATE KEY-----");
        if (begin < 0 || end < begin)
            return false;
        const QByteArray pem = text.mid(begin, end - begin) + "-----END RSA PRIVATE KEY-----\n";
        return !QSslKey(pem, QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey, password.toUtf8()).isNull();
    };
    QVERIFY(keyOpensWith(oldPassword));

    SettingsDialog dialog;
    dialog.show();
    auto *authentication = pageOf<NorvaneAuthenticationForm>(&dialog, m_phone);
    auto *password = child<QLineEdit>(authentication, "passwordLineEdit");
    password->selectAll();
    QTest::keyClick(password, Qt::Key_Delete);
    QTest::keyClicks(password, "rekeyed pass");
    child<QPushButton>(&dialog, "okPushButton")->click();
    answerChecks({ 0, 0 });
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(rowsOf(m_phone).first(), QString("0 pop.norvanemail.com:995 phone@norvanemail.com/rekeyed pass"));
    QVERIFY(keyOpensWith(QStringLiteral("rekeyed pass")));
    QVERIFY(!keyOpensWith(oldPassword));
}

void TestSettingsDialog::authenticationPageWithoutRows()
{
    const int id = addAccount("Rowless", "rowless@norvanemail.com", true, 3, false);
    NorvaneAuthenticationForm form;
    form.setProperty("profileId", id);
    form.loadSettings();
    QSignalSpy apply(&form, &NorvaneAuthenticationForm::applyEnabledChanged);
    QVERIFY(child<QLineEdit>(&form, "usernameLineEdit")->text().isEmpty());
    QVERIFY(!child<QLineEdit>(&form, "passwordLineEdit")->isEnabled());
    QVERIFY(!child<QPushButton>(&form, "checkConnectionBtn")->isEnabled());
    form.saveSettings();
    form.onPasswordEdited("x");
    QVERIFY(m_checks.isEmpty());
    QCOMPARE(apply.count(), 0);
    QVERIFY(!form.isPasswordChanged());
    QVERIFY(rowsOf(id).isEmpty());
    QVERIFY(Manager::instance()->removeProfile(id));
}

void TestSettingsDialog::failedWritesKeepTheWindowOpen()
{
    RawStore store;
    QVERIFY(store.exec("CREATE TRIGGER refuse_rows BEFORE UPDATE ON connection_settings WHEN NEW.host = "
                       "'pop.refused.org' OR NEW.password = 'refused pass' BEGIN SELECT RAISE(ABORT, 'refused'); "
                       "END"));
    SettingsDialog dialog;
    dialog.show();

    // Checked server rows that cannot be written: warned, not closed.
    auto *servers = pageOf<ServerSettingsForm>(&dialog, m_work);
    retype(servers, "incomingServerEdit", "pop.refused.org");
    m_prompt.questionAnswers = { true };
    child<QPushButton>(&dialog, "okPushButton")->click();
    answerChecks({ 0, 0 });
    QCOMPARE(m_prompt.boxes.mid(1),
        (QStringList { "information|NorvaneMailClient|Connection settings are filled correctly!",
            "warning|NorvaneMailClient|Can't save the connection settings." }));
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.result(), 0);
    retype(servers, "incomingServerEdit", "pop.example.org");

    // A checked password that cannot be stored stays changed.
    auto *authentication = pageOf<NorvaneAuthenticationForm>(&dialog, m_phone);
    auto *password = child<QLineEdit>(authentication, "passwordLineEdit");
    password->selectAll();
    QTest::keyClick(password, Qt::Key_Delete);
    QTest::keyClicks(password, "refused pass");
    m_checks.clear();
    m_prompt.questionAnswers = { false };
    child<QPushButton>(&dialog, "applyPushButton")->click();
    answerChecks({ 0, 0 });
    QVERIFY(authentication->isVerified());
    QVERIFY(authentication->isPasswordChanged());
    QVERIFY(!authentication->isSavePending());
    m_prompt.questionAnswers = { false };
    child<QPushButton>(&dialog, "okPushButton")->click();
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.result(), 0);
    QVERIFY(!rowsOf(m_phone).first().endsWith("refused pass"));
    QVERIFY(store.exec("DROP TRIGGER refuse_rows"));
}

void TestSettingsDialog::cleanUpValuesSavedOnOk()
{
    // Earlier OKs stored a row for every account; a new account has none.
    const int fresh = addAccount("Clean", "clean@example.org", false, 2);
    OtherSettings stored = Manager::instance()->otherSettings(m_pro);
    QVERIFY(stored.isValid());
    stored.setDeleteAfter(true);
    stored.setDeleteAfterDays(400);
    stored.setDeleteTrashed(true);
    QVERIFY(Manager::instance()->editOtherSettings(stored));

    SettingsDialog dialog;
    dialog.show();
    auto *page = pageOf<OtherSettingsForm>(&dialog, fresh);
    QVERIFY(!child<QCheckBox>(page, "removeAfterCheckBox")->isChecked());
    QCOMPARE(child<QSpinBox>(page, "removeAfterSpinBox")->value(), 14);
    QVERIFY(!child<QCheckBox>(page, "removeTrashedCheckBox")->isChecked());
    // A stored value outside the box's range is shown clamped.
    auto *pro = pageOf<OtherSettingsForm>(&dialog, m_pro);
    QVERIFY(child<QCheckBox>(pro, "removeAfterCheckBox")->isChecked());
    QCOMPARE(child<QSpinBox>(pro, "removeAfterSpinBox")->value(), 365);
    QCOMPARE(child<QSpinBox>(pro, "removeAfterSpinBox")->minimum(), 1);

    child<QCheckBox>(page, "removeTrashedCheckBox")->setChecked(true);
    QVERIFY(!child<QPushButton>(&dialog, "applyPushButton")->isEnabled());
    child<QPushButton>(&dialog, "okPushButton")->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));

    const OtherSettings created = Manager::instance()->otherSettings(fresh);
    QVERIFY(created.isValid());
    QVERIFY(!created.deleteAfter());
    QCOMPARE(created.deleteAfterDays(), 14);
    QVERIFY(created.deleteTrashed());
    const OtherSettings edited = Manager::instance()->otherSettings(m_pro);
    QCOMPARE(edited.id(), stored.id());
    QCOMPARE(edited.deleteAfterDays(), 365);
    QVERIFY(Manager::instance()->removeProfile(fresh));
}

void TestSettingsDialog::newServiceAccountJoinsTheTree()
{
    SettingsDialog dialog;
    const int id = addAccount("Fresh", "fresh@norvanemail.com", true, 3);
    emit Manager::instance()->updateProfile(id, Manager::HbRelay);
    QCOMPARE(dialog.treeModel()->rowCount(), 4);
    QCOMPARE(dialog.treeModel()->item(3)->text(), QString("Fresh (fresh@norvanemail.com)"));
    QCOMPARE(pageLines(&dialog).size(), 13);

    Profile profile = Manager::instance()->profile(id);
    profile.setIsActiveProfile(false);
    QVERIFY(Manager::instance()->editProfile(profile));
    emit Manager::instance()->updateProfile(id, Manager::HbDisconnected);
    QCOMPARE(dialog.treeModel()->rowCount(), 3);
    QCOMPARE(pageLines(&dialog).size(), 10);
    QVERIFY(Manager::instance()->removeProfile(id));
}

void TestSettingsDialog::failedRemovalKeepsTheAccount()
{
    const int id = addAccount("Gone", "gone@example.org", false, 2);
    SettingsDialog dialog;
    dialog.show();
    dialog.selectSettingsForm(id, SettingsFormId::Identity);
    // Removed behind the window's back: the task finds no account.
    QVERIFY(Manager::instance()->removeProfile(id));
    QSignalSpy removed(&dialog, &SettingsDialog::removeProfile);
    m_prompt.questionAnswers = { true };
    QVERIFY(dialog.removeSelectedAccount());
    QTRY_COMPARE(m_prompt.boxes.size(), 2);
    QCOMPARE(m_prompt.boxes.last(),
        QString("warning|NorvaneMailClient|Can't remove selected account. Please, try later or contact with customer "
                "support"));
    QCOMPARE(removed.count(), 0);
    QCOMPARE(dialog.treeModel()->rowCount(), 4);
}

void TestSettingsDialog::removalFromAChildNode()
{
    const QString dataDir = Utils::profileDataDir(m_pro);
    QVERIFY(QDir(dataDir).exists());
    QVERIFY(QFile::exists(m_proKeyFile));
    SettingsDialog dialog;
    dialog.show();
    dialog.selectSettingsForm(m_pro, SettingsFormId::ManageKeys);
    QSignalSpy removed(&dialog, &SettingsDialog::removeProfile);

    // No answers Yes: nothing happens.
    QVERIFY(dialog.removeSelectedAccount());
    QCOMPARE(m_prompt.boxes,
        QStringList { "question|NorvaneMailClient|Are you sure you want to delete this account permanently?\n\n"
                      "pro@example.net\n\nAll settings and messages will be deleted!" });
    QCOMPARE(dialog.treeModel()->rowCount(), 3);

    m_prompt.questionAnswers = { true };
    QVERIFY(dialog.removeSelectedAccount());
    auto *busy = dialog.findChild<QProgressDialog *>();
    QVERIFY(busy);
    QCOMPARE(busy->labelText(), QString("Removing account, please wait a few seconds..."));
    QVERIFY(removed.wait(20000));
    QCOMPARE(removed.first().first().toInt(), m_pro);
    QCOMPARE(m_prompt.boxes.size(), 2);
    for (const QString &line : treeLines(dialog.treeModel()))
        QVERIFY2(!line.contains("pro@example.net"), qPrintable(line));
    for (const QString &line : pageLines(&dialog))
        QVERIFY2(line.section('|', 1, 1) != QString::number(m_pro), qPrintable(line));
    QCOMPARE(dialog.treeModel()->rowCount(), 2);
    QCOMPARE(pageLines(&dialog).size(), 6);
    QTRY_VERIFY(!dialog.findChild<QProgressDialog *>());

    QVERIFY(!Manager::instance()->profile(m_pro).isValid());
    QVERIFY(Manager::instance()->connectionSettingsList(m_pro).isEmpty());
    QVERIFY(!QDir(dataDir).exists());
    QVERIFY(!QFile::exists(m_proKeyFile));
    QVERIFY(!KeystoreObserver::instance()->keyManager(m_pro));
}

void TestSettingsDialog::removingTheLastAccountEmptiesTheWindow()
{
    SettingsDialog dialog;
    dialog.show();
    QSignalSpy removed(&dialog, &SettingsDialog::removeProfile);
    while (dialog.treeModel()->rowCount() > 0) {
        dialog.selectSettingsForm(
            dialog.treeModel()->item(0)->data(SettingsDialog::ProfileIdRole).toInt(), SettingsFormId::OtherSettings);
        m_prompt.questionAnswers = { true };
        const int before = removed.count();
        QVERIFY(dialog.removeSelectedAccount());
        QTRY_VERIFY_WITH_TIMEOUT(removed.count() > before, 20000);
    }
    QCOMPARE(child<QStackedWidget>(&dialog, "stackedWidget")->count(), 0);
    QVERIFY(Manager::instance()->activeProfilesList().isEmpty());
    // Nothing selected: removing does nothing.
    m_prompt.boxes.clear();
    QVERIFY(dialog.removeSelectedAccount());
    QVERIFY(m_prompt.boxes.isEmpty());
}

QTEST_MAIN(TestSettingsDialog)
#include "tst_settingsdialog.moc"
