// The key page: its form, the status label for every synchronisation
// status, the buttons' states, the signals it passes on, and the buttons
// reaching the observer and the manager.
#include "FakeRegistry.h"
#include "FormCheck.h"
#include "KeyManager.h"
#include "KeyStore.h"
#include "KeystoreObserver.h"
#include "KeystorePrompt.h"
#include "ManageKeysWidget.h"
#include "RegistryRequest.h"
#include "SettingsProvider.h"
#include "TestEnv.h"
#include "TestKeys.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Drives the key page through a real KeyManager and the real KeystoreObserver, while a fake
// registry answers the network side and a noting prompt answers the questions. Before each test or
// data row, init() gives the key store a fresh folder and points the settings at a newly started
// registry. Most tests then build a manager with makeManager(), hand it to the page and emit the
// manager's signals directly, so the label, the buttons and the forwarded signals can be checked
// without network traffic. Only the button test sends a request and waits for its reply.
const QString kAccount = QStringLiteral("Page.Owner@LocalHost");
const QString kUser = QStringLiteral("pageowner@localhost");

// Notes the observer's questions and declines them all.
class NotingPrompt : public KeystorePrompt
{
public:
    // Information texts have no answer to decline, but they are still recorded, so a test that
    // expects an empty list also fails on a mere notice.
    void information(QWidget *, const QString &, const QString &text) override { asked << text; }
    bool question(QWidget *, const QString &, const QString &text) override
    {
        asked << text;
        return false;
    }
    // Yes would be the default here, yet the answer is still no, so a click in a test cannot start
    // the action being asked about.
    bool questionDefaultYes(QWidget *, const QString &, const QString &text, const QString &) override
    {
        asked << text;
        return false;
    }
    // The questions without a text of their own are recorded under their method name, which is
    // what buttonsReachObserverAndManager() compares against.
    QString saveFileName(QWidget *, const QString &, const QString &, const QString &) override
    {
        asked << "saveFileName";
        return {};
    }
    KeyAction keyAction(QWidget *, const QString &, bool) override
    {
        asked << "keyAction";
        return NoAction;
    }
    bool keyGeneration(QWidget *) override
    {
        asked << "keyGeneration";
        return false;
    }
    bool newPassword(QString *) override
    {
        asked << "newPassword";
        return false;
    }
    Location selectLocation() override
    {
        asked << "selectLocation";
        return NoLocation;
    }
    PasswordAnswer keystorePassword(bool, bool) override
    {
        asked << "keystorePassword";
        return {};
    }
    // Holds the entries in the order they were asked. The one prompt serves the whole run, so
    // init() empties the list before each test.
    QStringList asked;
};

// Collects the page's child widgets by object name. The pointers are borrowed and stay valid only
// as long as the widget passed in. findChild() gives null for a name that does not exist and the
// tests use the pointers unchecked, so renaming an object in the form means changing it here and
// in form_data() too.
struct Page
{
    QLabel *status;
    QLabel *date;
    QPushButton *sync;
    QPushButton *generate;
    QPushButton *check;

    explicit Page(ManageKeysWidget &widget)
        : status(widget.findChild<QLabel *>(QStringLiteral("keyStatusLabel")))
        , date(widget.findChild<QLabel *>(QStringLiteral("currentKeyGeneratedDate")))
        , sync(widget.findChild<QPushButton *>(QStringLiteral("syncKeystoreButton")))
        , generate(widget.findChild<QPushButton *>(QStringLiteral("generateKeyPairButton")))
        , check(widget.findChild<QPushButton *>(QStringLiteral("checkKeyButton")))
    {
    }
};

} // namespace

// Each test builds its own page and manager, and nothing but the installation folder, the key pair
// and the prompt is carried from one test to the next. Qt Test calls a _data function before
// init(), so the rows must not depend on the registry or on a loaded store.
class TestManageKeysWidget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void form_data();
    void form();
    void newPageShowsItsOwnEmptyManager();
    void unknownHomeBridgeAddressIsNotHandedOn();
    void statusLabel_data();
    void statusLabel();
    void emptyStoreIsNoMismatch_data();
    void emptyStoreIsNoMismatch();
    void keyDate_data();
    void keyDate();
    void signalsPassedOn();
    void sameManagerTwiceConnectsOnce();
    void anotherManagerReplacesTheConnections();
    void deletedManagerDisablesThePage();
    void buttonsReachObserverAndManager();
    void screenshot();

private:
    // A manager on the test account's store, loaded (with one key when withKey).
    KeyManager *makeManager(bool withKey, QObject *parent);

    QString m_configDir;
    // Replaced for every test and row, so canned answers and request counts start anew.
    std::unique_ptr<FakeRegistry> m_registry;
    NotingPrompt m_prompt;
    TestKeys::KeyPair m_pair;
};

// Runs once, for the things all tests share. The observer is a single instance that is handed the
// address of m_prompt, so the prompt has to be a member and not a local of one test.
void TestManageKeysWidget::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("NorvaneMailClient"));
    m_configDir = TestEnv::freshDir(QStringLiteral("installation"));
    // One pair is reused throughout. Its public half is both stored on the device and served by
    // the registry, which is what makes the two sides match.
    m_pair = TestKeys::generateKeyPair(1024);
    KeystoreObserver::instance()->setPrompt(&m_prompt);
}

// The order matters: the registry must be running before it writes its configuration, and the
// settings are reloaded only after that file exists. A QVERIFY that fails here keeps the test
// itself from running.
void TestManageKeysWidget::init()
{
    // Set before any store is loaded, so that each load() works in this test's own folder.
    KeyStore::setKeysDir(TestEnv::freshDir(QStringLiteral("keys")));
    m_registry = std::make_unique<FakeRegistry>();
    QVERIFY(m_registry->start());
    QVERIFY(m_registry->writeConfig(m_configDir));
    SettingsProvider::setConfigDir(m_configDir);
    SettingsProvider::instance()->reload();
    m_prompt.asked.clear();
}

// Stores are unloaded after every row, because the next init() moves the keys folder and keys from
// the previous row must not carry over. The registry goes last.
void TestManageKeysWidget::cleanup()
{
    KeyStore::unloadAll();
    m_registry.reset();
}

// Returns null when the store cannot be loaded. With a parent the manager is deleted along with
// it; with a null parent the caller has to delete it.
KeyManager *TestManageKeysWidget::makeManager(bool withKey, QObject *parent)
{
    KeyStore store;
    if (!store.load(kAccount, QStringLiteral("password")))
        return nullptr;
    // Adds the pair only while the store has no private key, so the manager never ends up with a
    // second copy of it. Without withKey the store is loaded but empty, a state the page treats
    // differently from having no store at all.
    if (withKey && store.privateKeys().isEmpty()) {
        store.addKeyPair(QSslKey(m_pair.publicPem, QSsl::Rsa, QSsl::Pem, QSsl::PublicKey),
            QSslKey(m_pair.privatePem, QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey));
    }
    auto *manager = new KeyManager(parent);
    manager->setKeyStore(store, false);
    return manager;
}

void TestManageKeysWidget::form_data()
{
    // Each row names an object, a property and the expected value. A size such as 181 by 0 sets a
    // minimum width only, and the spaces around the button texts are part of what is compared.
    FormCheck::addColumns();
    QTest::newRow("title") << ""
                           << "windowTitle" << QVariant(QStringLiteral("Form"));
    QTest::newRow("date caption") << "label_5"
                                  << "text" << QVariant(QStringLiteral("Current key created at:"));
    QTest::newRow("date caption bold") << "label_5"
                                       << "bold" << QVariant(true);
    QTest::newRow("date width") << "currentKeyGeneratedDate"
                                << "minimumSize" << QVariant(QSize(181, 0));
    QTest::newRow("status caption") << "label"
                                    << "text" << QVariant(QStringLiteral("Key sync status:"));
    QTest::newRow("status caption bold") << "label"
                                         << "bold" << QVariant(true);
    QTest::newRow("status width") << "keyStatusLabel"
                                  << "minimumSize" << QVariant(QSize(171, 0));
    QTest::newRow("status wraps") << "keyStatusLabel"
                                  << "wordWrap" << QVariant(true);
    QTest::newRow("sync text") << "syncKeystoreButton"
                               << "text" << QVariant(QStringLiteral(" Synchronize Keystore "));
    QTest::newRow("sync width") << "syncKeystoreButton"
                                << "minimumSize" << QVariant(QSize(95, 0));
    QTest::newRow("generate text") << "generateKeyPairButton"
                                   << "text" << QVariant(QStringLiteral(" Generate Key Pair "));
    QTest::newRow("generate width") << "generateKeyPairButton"
                                    << "minimumSize" << QVariant(QSize(95, 0));
    QTest::newRow("check text") << "checkKeyButton"
                                << "text" << QVariant(QStringLiteral(" Check Keys match "));
    QTest::newRow("check width") << "checkKeyButton"
                                 << "minimumSize" << QVariant(QSize(95, 0));
}

void TestManageKeysWidget::form()
{
    ManageKeysWidget widget;
    FormCheck::check(&widget);
    // FormCheck compares one property per row, so the layout is checked separately, and this part
    // is repeated for every row. indexOf() gives -1 for a widget outside the layout.
    auto *buttons = widget.findChild<QHBoxLayout *>(QStringLiteral("horizontalLayout"));
    QVERIFY(buttons);
    QVERIFY(buttons->indexOf(widget.findChild<QPushButton *>(QStringLiteral("checkKeyButton"))) >= 0);
    QCOMPARE(buttons->spacing(), 10);
}

void TestManageKeysWidget::newPageShowsItsOwnEmptyManager()
{
    ManageKeysWidget widget;
    Page page(widget);
    QVERIFY(widget.keyManager());
    // The page is the parent of the manager it creates, so that manager is deleted together with
    // the page.
    QCOMPARE(widget.keyManager()->parent(), &widget);
    QCOMPARE(page.status->text(), QStringLiteral("No key"));
    QCOMPARE(page.date->text(), QStringLiteral("N/A"));
    // The buttons are off because this manager has no store, not because a key is missing:
    // keyDate() finds all three enabled with a loaded store that is empty.
    QVERIFY(!page.sync->isEnabled());
    QVERIFY(!page.generate->isEnabled());
    QVERIFY(!page.check->isEnabled());
    // Without a manager's store nothing is sent anywhere.
    widget.setMicroAdminHost(QStringLiteral("127.0.0.1"));
    // There is nothing to compare after these two calls; the test passes if they return normally.
    widget.setMicroAdminPort(1446);
}

// Settings opened before the HomeBridge connected know no host and port 0.
void TestManageKeysWidget::unknownHomeBridgeAddressIsNotHandedOn()
{
    // Declared before the page, so it is destroyed after it and the page never outlives a manager
    // it still refers to.
    KeyManager manager;
    manager.setMicroAdminHost(QStringLiteral("127.0.0.1"));
    manager.setMicroAdminPort(1446);
    ManageKeysWidget widget;
    widget.setKeyManager(&manager);
    widget.setMicroAdminHost(QString());
    widget.setMicroAdminPort(0);
    QCOMPARE(manager.adminUrl(QStringLiteral("get-keystore")),
        QStringLiteral("https://127.0.0.1:1446/microadmin/get-keystore"));
    // A known address is handed on.
    widget.setMicroAdminHost(QStringLiteral("hb.example"));
    widget.setMicroAdminPort(2446);
    QCOMPARE(manager.adminUrl(QStringLiteral("get-keystore")),
        QStringLiteral("https://hb.example:2446/microadmin/get-keystore"));
}

void TestManageKeysWidget::statusLabel_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("checkEnabled");
    // The numbers are the enumeration's values, cast back in statusLabel(). The check button is
    // off only for 2 and 3; a failure such as 4 or 7 leaves it on, so the user can try again.
    QTest::newRow("0 no key") << 0 << "No key" << true;
    QTest::newRow("1 ok") << 1 << "OK" << true;
    QTest::newRow("2 verifying disables the check") << 2 << "Verifying..." << false;
    QTest::newRow("3 uploading disables the check") << 3 << "Uploading..." << false;
    QTest::newRow("4 failed to verify") << 4 << "Failed to verify" << true;
    QTest::newRow("5 keys don't match") << 5 << "Keys don't match" << true;
    QTest::newRow("6 user not exist") << 6 << "User not exist" << true;
    QTest::newRow("7 failed to upload") << 7 << "Failed to upload" << true;
    QTest::newRow("8 downloading") << 8 << "Downloading..." << true;
    QTest::newRow("9 failed to download") << 9 << "Failed to download" << true;
    QTest::newRow("10 wrong password") << 10 << "Wrong password" << true;
    QTest::newRow("11 the whole sentence")
        << 11
        << "You don't have any keys for synchronization. Please generate a new key or use a different "
           "synchronization location (local file)"
        << true;
}

void TestManageKeysWidget::statusLabel()
{
    QFETCH(int, status);
    QFETCH(QString, text);
    QFETCH(bool, checkEnabled);

    ManageKeysWidget widget;
    KeyManager *manager = makeManager(true, &widget);
    widget.setKeyManager(manager);
    Page page(widget);
    // The spies listen to the page and not to the manager, so they count what the page itself
    // emits. They have to exist before the signal is sent.
    QSignalSpy matched(&widget, &ManageKeysWidget::keyMatched);
    QSignalSpy failed(&widget, &ManageKeysWidget::failedToVerifyKey);
    // Emitting the signal by hand puts the page in any state without a real synchronisation. The
    // second argument is the new status and decides the text; the first is Downloading in every
    // row, even in row 8 where both are equal and the text must still appear.
    emit manager->syncStatusChanged(KeyManager::Downloading, KeyManager::KeySyncStatus(status));

    QCOMPARE(page.status->text(), text);
    QCOMPARE(page.check->isEnabled(), checkEnabled);
    QVERIFY(page.sync->isEnabled());
    QVERIFY(page.generate->isEnabled());
    // Only Ok reports a match, and it carries the account in normalised form: Page.Owner@LocalHost
    // arrives as pageowner@localhost, lower case and without the dot.
    QCOMPARE(matched.count(), status == KeyManager::Ok ? 1 : 0);
    if (!matched.isEmpty())
        QCOMPARE(matched.first().first().toString(), kUser);
    // Keys that differ (5) are not a failed verification (4), so row 5 must leave this count at
    // zero.
    QCOMPARE(failed.count(), status == KeyManager::FailedToVerify ? 1 : 0);

    // An unknown value (one the enumeration can hold but does not name) leaves the text as it is.
    emit manager->syncStatusChanged(KeyManager::KeySyncStatus(status), KeyManager::KeySyncStatus(15));
    QCOMPARE(page.status->text(), text);
}

void TestManageKeysWidget::emptyStoreIsNoMismatch_data()
{
    QTest::addColumn<bool>("withKey");
    QTest::addColumn<QString>("text");
    QTest::newRow("a key that differs from the server's is a mismatch") << true << "Keys don't match";
    QTest::newRow("a device without a key is told so") << false << "No key store on this device";
}

// The registry holds a key while this device's key store has none (a new
// device): the page does not call that a mismatch.
void TestManageKeysWidget::emptyStoreIsNoMismatch()
{
    QFETCH(bool, withKey);
    QFETCH(QString, text);
    ManageKeysWidget widget;
    KeyManager *manager = makeManager(withKey, &widget);
    widget.setKeyManager(manager);
    Page page(widget);
    // Both rows send the same signal, so only the content of the store can account for the
    // different text.
    emit manager->syncStatusChanged(KeyManager::Verifying, KeyManager::KeysDontMatch);
    QCOMPARE(page.status->text(), text);
    // The picture is taken only of the device without a key.
    if (withKey)
        return;
    widget.resize(560, 180);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    QVERIFY(!FormCheck::screenshot(&widget, QStringLiteral("ManageKeysWidget-no-key-store")).isEmpty());
}

void TestManageKeysWidget::keyDate_data()
{
    QTest::addColumn<bool>("withKey");
    QTest::newRow("empty store shows N/A with the buttons enabled") << false;
    QTest::newRow("newest key's time") << true;
}

void TestManageKeysWidget::keyDate()
{
    QFETCH(bool, withKey);
    ManageKeysWidget widget;
    KeyManager *manager = makeManager(withKey, &widget);
    widget.setKeyManager(manager);
    Page page(widget);
    // The expected text comes from the manager's own store, because the time of a key added during
    // the test is not known in advance.
    const QDateTime time = manager->keyStore().currentKeyTime();
    QCOMPARE(page.date->text(), withKey ? time.toString(Qt::TextDate) : QStringLiteral("N/A"));
    QVERIFY(page.generate->isEnabled());
    QVERIFY(page.sync->isEnabled());
    QVERIFY(page.check->isEnabled());
}

void TestManageKeysWidget::signalsPassedOn()
{
    ManageKeysWidget widget;
    KeyManager *manager = makeManager(true, &widget);
    widget.setKeyManager(manager);
    QSignalSpy started(&widget, &ManageKeysWidget::startActivity);
    QSignalSpy ended(&widget, &ManageKeysWidget::endActivity);
    QSignalSpy newKey(&widget, &ManageKeysWidget::newKey);
    QSignalSpy imported(&widget, &ManageKeysWidget::keyImported);
    // startActivity, endActivity and newKey keep their names on the page, while importFinished
    // comes out as keyImported.
    emit manager->startActivity(QStringLiteral("busy"));
    emit manager->endActivity();
    emit manager->newKey();
    emit manager->importFinished();
    QCOMPARE(started.count(), 1);
    QCOMPARE(started.first().first().toString(), QStringLiteral("busy"));
    QCOMPARE(ended.count(), 1);
    QCOMPARE(newKey.count(), 1);
    QCOMPARE(imported.count(), 1);
}

void TestManageKeysWidget::sameManagerTwiceConnectsOnce()
{
    ManageKeysWidget widget;
    KeyManager *manager = makeManager(true, &widget);
    widget.setKeyManager(manager);
    // If the second call connected again, each signal below would arrive twice and the counts
    // would be 2.
    widget.setKeyManager(manager);
    QSignalSpy started(&widget, &ManageKeysWidget::startActivity);
    QSignalSpy imported(&widget, &ManageKeysWidget::keyImported);
    QSignalSpy matched(&widget, &ManageKeysWidget::keyMatched);
    emit manager->startActivity(QStringLiteral("once"));
    emit manager->importFinished();
    emit manager->syncStatusChanged(KeyManager::Verifying, KeyManager::Ok);
    QCOMPARE(started.count(), 1);
    QCOMPARE(imported.count(), 1);
    QCOMPARE(matched.count(), 1);
}

void TestManageKeysWidget::anotherManagerReplacesTheConnections()
{
    ManageKeysWidget widget;
    // Fetched before it is replaced, since the page hands out only its current manager afterwards.
    KeyManager *own = widget.keyManager();
    KeyManager *manager = makeManager(true, &widget);
    widget.setKeyManager(manager);
    QCOMPARE(widget.keyManager(), manager);
    QSignalSpy started(&widget, &ManageKeysWidget::startActivity);
    // The replaced manager is still used here, so setKeyManager() must not delete it on the spot.
    emit own->startActivity(QStringLiteral("old"));
    QCOMPARE(started.count(), 0);
    emit manager->startActivity(QStringLiteral("new"));
    QCOMPARE(started.count(), 1);
}

void TestManageKeysWidget::deletedManagerDisablesThePage()
{
    ManageKeysWidget widget;
    // Without a parent, so that the test can delete it while the page is still alive.
    auto *manager = makeManager(true, nullptr);
    widget.setKeyManager(manager);
    Page page(widget);
    QVERIFY(page.check->isEnabled());
    delete manager;
    // The page has to notice the deletion by itself; a plain stored pointer would be left dangling
    // here.
    QVERIFY(!widget.keyManager());
    widget.updateUi();
    QVERIFY(!page.check->isEnabled());
    QVERIFY(!page.sync->isEnabled());
    QVERIFY(!page.generate->isEnabled());
    QCOMPARE(page.date->text(), QStringLiteral("N/A"));
    // Pressing now does nothing.
    widget.onCheckKeyButtonClicked();
    widget.onSyncKeystoreButtonClicked();
    widget.onGenerateKeyPairButtonClicked();
    QVERIFY(m_prompt.asked.isEmpty());
}

void TestManageKeysWidget::buttonsReachObserverAndManager()
{
    const QString checkLine = QStringLiteral("GET_DOMAIN_USER_INFO: EMAIL=") + kUser;
    // The registry serves the same public key that makeManager() stores, so the check must end in
    // a match. The answer has to be in place before the click that asks for it.
    m_registry->answerLine(checkLine,
        QStringLiteral("OK KEY=") + RegistryRequest::underscoreBase64(QString::fromLatin1(m_pair.publicPem)));
    ManageKeysWidget widget;
    KeyManager *manager = makeManager(true, &widget);
    widget.setKeyManager(manager);
    widget.show();
    Page page(widget);

    QTest::mouseClick(page.generate, Qt::LeftButton);
    QTest::mouseClick(page.sync, Qt::LeftButton);
    // Each click leads to exactly one question, in click order. Both are declined, so the key is
    // still the one the registry serves when the check starts.
    QCOMPARE(m_prompt.asked, QStringList({ "keyGeneration", "selectLocation" }));

    QSignalSpy matched(&widget, &ManageKeysWidget::keyMatched);
    QTest::mouseClick(page.check, Qt::LeftButton);
    // The request is answered through the event loop, which has not run since the click, so the
    // intermediate state can be seen reliably here.
    QCOMPARE(page.status->text(), QStringLiteral("Verifying..."));
    QVERIFY(!page.check->isEnabled());
    // Runs the event loop until the match is reported, for at most 20 seconds. The label and the
    // button are read only after that.
    QTRY_COMPARE_WITH_TIMEOUT(matched.count(), 1, 20000);
    QCOMPARE(page.status->text(), QStringLiteral("OK"));
    QVERIFY(page.check->isEnabled());
    // One click must cause one request, not a repeated one.
    QCOMPARE(m_registry->requestCount(checkLine), 1);
}

void TestManageKeysWidget::screenshot()
{
    ManageKeysWidget widget;
    KeyManager *manager = makeManager(true, &widget);
    widget.setKeyManager(manager);
    // Sent before the page is shown, so the picture has the OK text in it.
    emit manager->syncStatusChanged(KeyManager::Verifying, KeyManager::Ok);
    widget.resize(560, 180);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    QVERIFY(!FormCheck::screenshot(&widget, QStringLiteral("ManageKeysWidget")).isEmpty());
}

QTEST_MAIN(TestManageKeysWidget)
#include "tst_managekeyswidget.moc"
