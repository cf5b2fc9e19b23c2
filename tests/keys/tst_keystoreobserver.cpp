// The key-store observer: the registry of key managers by profile id, the
// lifetime of the managers it holds, and its answers to their requests,
// driven through a scripted prompt against the fake registry, admin web
// service and feedback endpoint.
#include "FakeAdminService.h"
#include "FakeRegistry.h"
#include "KeyManager.h"
#include "KeyStore.h"
#include "KeystoreCipher.h"
#include "KeystoreObserver.h"
#include "KeystorePrompt.h"
#include "LogCapture.h"
#include "LogFileWriter.h"
#include "PythonZip.h"
#include "RegistryReply.h"
#include "RegistryRequest.h"
#include "SettingsProvider.h"
#include "StartFolders.h"
#include "TestCa.h"
#include "TestEnv.h"
#include "TestKeys.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Notes where (on which thread) a manager was destroyed.
struct DestructionWatch
{
    // The handler runs by direct connection, so it executes on whichever thread runs the manager's
    // destructor, and that thread is the one stored. It writes through the captured this pointer,
    // so a watch must stay at its address and outlive the manager it observes.
    explicit DestructionWatch(KeyManager *manager)
    {
        QObject::connect(
            manager, &QObject::destroyed, manager,
            [this] {
                destroyed = true;
                thread = QThread::currentThread();
            },
            Qt::DirectConnection);
    }
    bool destroyed = false;
    // Stays null until the manager is destroyed, so read it after destroyed has been checked.
    QThread *thread = nullptr;
};

// Runs the deletions that deleteLater() has queued for objects of the calling thread. Asking for
// DeferredDelete explicitly makes them happen here, without going back to the event loop, so a
// test can check "not yet destroyed" just before the call and "destroyed" just after it.
void processDeletions()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The account is spelled with capitals and a dot on purpose: the prompts are expected to show it
// as typed, while the registry check and the problem report are expected to use the reduced form
// in kUser, lower case and without the dot before the at sign.
const QString kAccount = QStringLiteral("Jane.Doe@LocalHost");
const QString kUser = QStringLiteral("janedoe@localhost");
const QString kAccountPassword = QStringLiteral("account password");
// The request line under which the fake registry stores its answer. Tests also pass it to
// requestCount() to see how often the key was checked, so it must match the request character for
// character.
const QString kCheckLine = QStringLiteral("GET_DOMAIN_USER_INFO: EMAIL=janedoe@localhost");
const QString kApp = QStringLiteral("NorvaneMailClient");
const QString kAttention = QStringLiteral("Attention! You won't be able to receive encrypted messages");
// Compared as a whole with what the prompt recorded, so a change of wording in the program has to
// be repeated here.
const QString kEmptyStore = QStringLiteral(
    "You don't have any keys for synchronization. Please generate a new key or use a different synchronization "
    "location (local file)");
const QString kReportQuestion
    = QStringLiteral("Failed to upload public key to server. Do you want to submit the bug report?");
QWidget *const kParent = reinterpret_cast<QWidget *>(quintptr(0x1000)); // compared, never used

struct Pair
{
    QSslKey publicKey;
    QSslKey privateKey;
};

Pair newPair()
{
    const TestKeys::KeyPair pems = TestKeys::generateKeyPair(1024);
    return { QSslKey(pems.publicPem, QSsl::Rsa, QSsl::Pem, QSsl::PublicKey),
        QSslKey(pems.privatePem, QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey) };
}

// Builds the registry's answer for an account that has a key. The PEM text goes through the
// program's own RegistryRequest helper, so the fake answer follows the same encoding as the real
// requests.
QString registryKeyLine(const QSslKey &key)
{
    return QStringLiteral("OK KEY=") + RegistryRequest::underscoreBase64(QString::fromLatin1(key.toPem()));
}

// Gives a 32-byte digest, the length openCopy() relies on when it cuts the digest off the end.
// Keccak-256 pads its input differently from the standardised SHA3-256 and gives other digests, so
// the two enum values of QCryptographicHash cannot be exchanged.
QByteArray keccak(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Keccak_256);
}

// Builds a cloud copy the way the admin service stores it: the encrypted XML, then the digest of
// the plain XML, the whole in base64 with each padding sign turned into an underscore. An ending
// such as "QQ==" thus becomes "QQ__". The digest covers the plain text, which is what lets a
// reader notice a wrong password.
QByteArray makeCopy(const QByteArray &xml, const QString &password)
{
    QByteArray copy = (encryptKeystoreData(xml, password.toUtf8()) + keccak(xml)).toBase64();
    copy.replace('=', '_');
    return copy;
}

// The key-store XML of a cloud copy, or empty when the password does not open it.
QByteArray openCopy(QByteArray copy, const QString &password)
{
    // Undoes makeCopy() in reverse order: padding back, base64 off, then the last 32 bytes split
    // away as the digest. Of 112 raw bytes, 80 would be cipher text and 32 digest.
    copy.replace('_', '=');
    const QByteArray raw = QByteArray::fromBase64(copy);
    const QByteArray plain = decryptKeystoreData(raw.left(raw.size() - 32), password.toUtf8());
    // A wrong password yields other plain text, whose digest does not match the stored one. The
    // empty result then makes keyCount() return 0, so a test that compares the count also checks
    // the password.
    return keccak(plain) == raw.right(32) ? plain : QByteArray();
}

// Writes a key-store document with one entry per key, in list order. An empty list gives a
// well-formed store without keys.
QByteArray keystoreXml(const QList<QSslKey> &privateKeys)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<keystore>\n<private-keys>\n";
    int age = 0;
    for (const QSslKey &key : privateKeys) {
        // The age is raised before use, so the first key is dated one day back, the second two
        // days back, and so on. No two entries share a time and none lies in the future.
        const QDateTime time = QDateTime::currentDateTimeUtc().addDays(-(++age));
        xml += "<private-key generated-time=\"" + time.toString(Qt::ISODate).toLatin1() + "\">\n" + key.toPem()
            + "\n</private-key>\n";
    }
    return xml + "</private-keys>\n</keystore>";
}

// The space at the end of the pattern matters: it matches the opening tag with its attribute but
// not the enclosing "<private-keys>" element. Empty input counts as 0.
int keyCount(const QByteArray &xml)
{
    return xml.count("<private-key ");
}

// A file that cannot be opened reads as empty, so a missing exchange file shows up as a key count
// of 0 rather than as an error of its own.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Answers the observer's questions from a script and notes every one.
class ScriptedPrompt : public KeystorePrompt
{
public:
    // Like the other dialog methods here, this one records a line made of the method name and its
    // arguments, joined by bars. The tests compare these lines in order, so both the wording and
    // the sequence of the questions are checked.
    void information(QWidget *parent, const QString &title, const QString &text) override
    {
        note(parent, QStringLiteral("information|%1|%2").arg(title, text));
    }
    bool question(QWidget *parent, const QString &title, const QString &text) override
    {
        note(parent, QStringLiteral("question|%1|%2").arg(title, text));
        return answerYes;
    }
    bool questionDefaultYes(
        QWidget *parent, const QString &title, const QString &text, const QString &informativeText) override
    {
        note(parent, QStringLiteral("questionDefaultYes|%1|%2|%3").arg(title, text, informativeText));
        return answerYes;
    }
    QString saveFileName(QWidget *parent, const QString &caption, const QString &dir, const QString &filter) override
    {
        note(parent, QStringLiteral("saveFileName|%1|%2|%3").arg(caption, dir, filter));
        return fileName;
    }
    // The flag is recorded as a word, so a test can tell whether the upload choice was offered,
    // whatever action the script then returns.
    KeyAction keyAction(QWidget *parent, const QString &userName, bool canUpload) override
    {
        note(parent, QStringLiteral("keyAction|%1|%2").arg(userName, canUpload ? "upload" : "no upload"));
        return action;
    }
    bool keyGeneration(QWidget *parent) override
    {
        note(parent, QStringLiteral("keyGeneration"));
        return generate;
    }
    // An empty script text plays the user who closes the dialog: the caller's string stays
    // untouched and the result is false. The question is recorded in both cases.
    bool newPassword(QString *password) override
    {
        note(nullptr, QStringLiteral("newPassword"));
        if (!newPasswordText.isEmpty())
            *password = newPasswordText;
        return !newPasswordText.isEmpty();
    }
    Location selectLocation() override
    {
        note(nullptr, QStringLiteral("selectLocation"));
        return location;
    }
    // Returns an empty string for an account that has not turned a key down. Neither this lookup
    // nor the store below is recorded, because the user sees neither; the expected lists hold just
    // the real questions.
    QString declinedServerKey(const QString &account) override { return declined.value(account); }
    void keepDeclinedServerKey(const QString &account, const QString &digest) override
    {
        declined.insert(account, digest);
    }
    // Records which of the two extra choices were offered. The scripted answer is returned
    // unchanged, even if it uses a choice that was not offered, so a script has to fit its
    // scenario.
    PasswordAnswer keystorePassword(bool forgotEnabled, bool changeEnabled) override
    {
        note(nullptr,
            QStringLiteral("keystorePassword|%1|%2")
                .arg(forgotEnabled ? "forgot" : "no forgot", changeEnabled ? "change" : "no change"));
        return password;
    }

    // Both lists grow together, so parents.at(i) belongs to asked.at(i). Dialogs that take no
    // parent add a null pointer to keep the positions aligned.
    void note(QWidget *parent, const QString &what)
    {
        asked << what;
        parents << parent;
    }

    QStringList asked;
    QList<QWidget *> parents;
    // Yes-or-no questions are answered with yes unless a test says otherwise, while the choices
    // below default to the cancelling answer. A test that scripts nothing therefore stops at the
    // first location, key or file dialog.
    bool answerYes = true;
    QString fileName;
    KeyAction action = NoAction;
    bool generate = false;
    QString newPasswordText;
    Location location = NoLocation;
    // Left as constructed, this stands for a cancelled password dialog; tests that want the
    // synchronisation to go on set accepted and a password.
    PasswordAnswer password;
    // What a real prompt keeps from one start to the next.
    QHash<QString, QString> declined;
};

// Collects the first argument of each recorded signal, in order of emission. It is meant for spies
// on startActivity, whose first argument is the text shown to the user.
QStringList activities(const QSignalSpy &spy)
{
    QStringList texts;
    for (const QVariantList &args : spy)
        texts << args.first().toString();
    return texts;
}

} // namespace

class TestKeystoreObserver : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls initTestCase() once, and init() and cleanup() around each test function, for
    // data-driven tests around each row. Rows therefore do not see each other's servers, key
    // folder or prompt script.
    void initTestCase();
    void init();
    void cleanup();
    void singleInstance();
    void unknownProfileGivesNull();
    void watchReplaces();
    void replacedManagerLivesWhileACopyIsHeld();
    void unwatchRemovesEveryConnection();
    void unwatchOfUnknownIdChangesNothing();
    void unwatchAllEmptiesTheRegistry();
    void lastCopyDroppedOnAWorkerDeletesOnTheGuiThread();
    void concurrentLookupsDuringWatchAndUnwatch();

    void slotsAnswerOnlyKeyManagers_data();
    void slotsAnswerOnlyKeyManagers();
    void keyAction_data();
    void keyAction();
    void watchingTwiceAnswersOnce();
    void turnedDownKeyQuestionIsNotAskedAgain_data();
    void turnedDownKeyQuestionIsNotAskedAgain();
    void generateKeyPair_data();
    void generateKeyPair();
    void localFileSync_data();
    void localFileSync();
    void cloudSyncMergesAndUploadsWithTheSamePassword();
    void cloudSyncWithAPasswordChange_data();
    void cloudSyncWithAPasswordChange();
    void cloudSyncWithAForgottenPassword();
    void passwordChoices_data();
    void passwordChoices();
    void cancelledDialogsCallNothing_data();
    void cancelledDialogsCallNothing();
    void emptyKeystoreUploadOpensTheKeyPage_data();
    void emptyKeystoreUploadOpensTheKeyPage();
    void newKeyPrompt_data();
    void newKeyPrompt();
    void problemReport();
    void problemReportDeclined();
    void secondReportWhileOneIsOnItsWay();
    void failedReportEndsTheActivity();

private:
    // A manager on the test account's store (with the local pair when
    // withKey), pointed at the fake admin service, registered under id 9.
    KeyManager *makeManager(bool withKey, int profileId = 9);

    QString m_configDir;
    QString m_keysDir;
    QString m_logDir;
    // The servers are rebuilt for each test, so their request counters start at zero and no
    // scripted answer is left over from an earlier one.
    std::unique_ptr<FakeRegistry> m_registry;
    std::unique_ptr<FakeAdminService> m_admin;
    std::unique_ptr<FakeAdminService> m_feedback;
    ScriptedPrompt m_prompt;
    // Both pairs are made once and shared by the tests, as key generation is slow. The local pair
    // is the one the registry reports by default; the cloud pair plays the key of another device.
    Pair m_localPair;
    Pair m_cloudPair;
};

void TestKeystoreObserver::initTestCase()
{
    // The name must be set because the expected prompt texts carry it as the dialog title.
    QCoreApplication::setApplicationName(kApp);
    NorvaneMail::RegistryReply::Timeouts timeouts;
    timeouts.replyMs = 2000;
    NorvaneMail::RegistryReply::setTimeouts(timeouts);
    m_configDir = TestEnv::freshDir(QStringLiteral("installation"));
    QFile ca(QDir(m_configDir).filePath("test-ca.pem"));
    QVERIFY(ca.open(QIODevice::WriteOnly));
    ca.write(TestCa::instance().caPem);
    // Closing flushes the certificate to disk. The configuration that init() writes for each test
    // refers to this file by path.
    ca.close();
    m_localPair = newPair();
    m_cloudPair = newPair();
}

// The order counts. The servers have to run before the configuration is written, since the
// feedback port is taken from the running server, and the configuration has to exist before the
// settings are reloaded. The settings, key store folder, log writer and observer are shared by the
// whole process, so each is pointed at this test's data again.
void TestKeystoreObserver::init()
{
    m_registry = std::make_unique<FakeRegistry>();
    QVERIFY(m_registry->start());
    // By default the registry reports the local key, so a manager made with that key passes the
    // check. Tests about differing keys replace this answer.
    m_registry->answerLine(kCheckLine, registryKeyLine(m_localPair.publicKey));
    m_admin = std::make_unique<FakeAdminService>();
    QVERIFY(m_admin->start());
    m_feedback = std::make_unique<FakeAdminService>();
    QVERIFY(m_feedback->start());
    m_feedback->answer("POST", "/collectFeedback", { FakeAdminService::Answer::text("OK") });
    // The admin calls and the feedback upload trust the test CA.
    const QString ca = QDir(m_configDir).filePath("test-ca.pem");
    QVERIFY(m_registry->writeConfig(m_configDir,
        { { "root_ca_file", ca }, { "feedback_host", "127.0.0.1" }, { "feedback_port", m_feedback->port() },
            { "feedback_ca_file", ca } }));
    SettingsProvider::setConfigDir(m_configDir);
    // The provider is one object for the whole run, so without the reload it could go on using the
    // port of a feedback server that an earlier test has already shut down.
    SettingsProvider::instance()->reload();

    // An empty folder makes sure no test finds keys saved by another. Within one test the folder
    // stays, so a second manager of the account opens the same store as the first.
    m_keysDir = TestEnv::freshDir(QStringLiteral("keys"));
    KeyStore::setKeysDir(m_keysDir);
    m_logDir = TestEnv::freshDir(QStringLiteral("logs"));
    LogFileWriter::instance().setLogDir(m_logDir);
    // Assigning a fresh object clears the script, the recorded questions and the remembered
    // refusals in one go, while the address handed to the observer stays valid. Without it, a key
    // turned down in one test would silence the question in the next.
    m_prompt = ScriptedPrompt();
    KeystoreObserver::instance()->setPrompt(&m_prompt);
    KeystoreObserver::instance()->setParentWidget(kParent);
}

// Gives back a borrowed pointer. The observer's registry holds the owning reference, so the
// pointer is good until the profile is unwatched and the queued deletion has run. Null means the
// store could not be loaded, which callers check first.
KeyManager *TestKeystoreObserver::makeManager(bool withKey, int profileId)
{
    KeyStore store;
    if (!store.load(kAccount, kAccountPassword))
        return nullptr;
    // The pair is added just to an empty store. A second call in the same test may find it already
    // saved, and adding it again would upset the key counts.
    if (withKey && store.privateKeys().isEmpty())
        store.addKeyPair(m_localPair.publicKey, m_localPair.privateKey);
    auto *manager = new KeyManager;
    manager->setProperty("profileId", profileId);
    manager->setKeyGenerator([](int) { return KeyManager::generateRsaKey(1024); });
    manager->setMicroAdminHost(QStringLiteral("127.0.0.1"));
    manager->setMicroAdminPort(m_admin->port());
    // Far above the longest wait in these tests, so no repeated upload slips into the request
    // counts.
    manager->setUploadRetryInterval(600000);
    manager->setExistenceCheckTimeout(10000);
    manager->setKeyStore(store, false);
    // Watching comes last. Until then nothing connects the manager to the observer, so signals
    // emitted during the setup cannot reach the scripted prompt.
    KeystoreObserver::instance()->watch(profileId, KeystoreObserver::share(manager));
    return manager;
}

// Managers go first, while the servers they may still talk to exist; the queued deletions have to
// run before the servers are reset. The observer outlives each test, so a manager left in its
// registry would turn up in the next one.
void TestKeystoreObserver::cleanup()
{
    KeystoreObserver::instance()->unwatchAll();
    processDeletions();
    m_feedback.reset();
    m_admin.reset();
    m_registry.reset();
}

void TestKeystoreObserver::singleInstance()
{
    KeystoreObserver *observer = KeystoreObserver::instance();
    QVERIFY(observer);
    QCOMPARE(KeystoreObserver::instance(), observer);
    // Without a parent, no other object's destruction takes the observer with it.
    QVERIFY(!observer->parent());
}

void TestKeystoreObserver::unknownProfileGivesNull()
{
    QVERIFY(KeystoreObserver::instance()->keyManager(42).isNull());
}

// Registering a second manager under an id drops the registry's reference to the first. Nobody
// else holds the first here, so it must go, and on the thread that runs the deletions.
void TestKeystoreObserver::watchReplaces()
{
    KeystoreObserver *observer = KeystoreObserver::instance();
    auto *first = new KeyManager;
    DestructionWatch firstGone(first);
    observer->watch(7, KeystoreObserver::share(first));
    QCOMPARE(observer->keyManager(7).data(), first);

    auto *second = new KeyManager;
    observer->watch(7, KeystoreObserver::share(second));
    QCOMPARE(observer->keyManager(7).data(), second);
    processDeletions();
    QVERIFY(firstGone.destroyed);
    QCOMPARE(firstGone.thread, QThread::currentThread());
}

void TestKeystoreObserver::replacedManagerLivesWhileACopyIsHeld()
{
    KeystoreObserver *observer = KeystoreObserver::instance();
    auto *first = new KeyManager;
    DestructionWatch firstGone(first);
    observer->watch(8, KeystoreObserver::share(first));
    // The copy is taken before the id is reused. After the second watch() it is the last reference
    // to the first manager, which is why the manager has to survive the deletions processed next.
    QSharedPointer<KeyManager> held = observer->keyManager(8);
    observer->watch(8, KeystoreObserver::share(new KeyManager));
    processDeletions();
    QVERIFY(!firstGone.destroyed);

    // Its requests are still connected while it lives.
    QSignalSpy uploads(first, &KeyManager::startActivity);
    held.reset();
    processDeletions();
    QVERIFY(firstGone.destroyed);
}

void TestKeystoreObserver::unwatchRemovesEveryConnection()
{
    KeystoreObserver *observer = KeystoreObserver::instance();
    auto *manager = new KeyManager;
    DestructionWatch gone(manager);
    observer->watch(3, KeystoreObserver::share(manager));
    // Keeps the manager alive across unwatch(), so that the test can still emit its signals and
    // show that nobody receives them.
    QSharedPointer<KeyManager> held = observer->keyManager(3);

    // A connection to some other receiver, as the main window makes.
    QObject mainWindow;
    int statusChanges = 0;
    // The receiver has nothing to do with the observer. The count is 1 before unwatch() and must
    // still be 1 after the second emission, which shows that unwatch() cuts the manager's
    // connections to other receivers too.
    connect(manager, &KeyManager::requestKeystoreSettings, &mainWindow, [&] { ++statusChanges; });
    emit manager->requestKeystoreSettings(3);
    QCOMPARE(statusChanges, 1);

    observer->unwatch(3);
    QVERIFY(observer->keyManager(3).isNull());
    emit manager->requestKeystoreSettings(3);
    QCOMPARE(statusChanges, 1);

    processDeletions();
    QVERIFY(!gone.destroyed);
    held.reset();
    processDeletions();
    QVERIFY(gone.destroyed);
}

void TestKeystoreObserver::unwatchOfUnknownIdChangesNothing()
{
    KeystoreObserver *observer = KeystoreObserver::instance();
    auto *manager = new KeyManager;
    observer->watch(4, KeystoreObserver::share(manager));
    observer->unwatch(5);
    QCOMPARE(observer->keyManager(4).data(), manager);
}

// One of the two managers is also held outside the registry and the other is not. After
// unwatchAll() both ids give null and foreign connections are cut, but just the manager without a
// holder is destroyed; the held one follows once its copy is released.
void TestKeystoreObserver::unwatchAllEmptiesTheRegistry()
{
    KeystoreObserver *observer = KeystoreObserver::instance();
    auto *a = new KeyManager;
    auto *b = new KeyManager;
    DestructionWatch aGone(a);
    DestructionWatch bGone(b);
    observer->watch(1, KeystoreObserver::share(a));
    observer->watch(2, KeystoreObserver::share(b));
    int received = 0;
    QObject other;
    connect(a, &KeyManager::endActivity, &other, [&] { ++received; });
    QSharedPointer<KeyManager> held = observer->keyManager(1);

    observer->unwatchAll();
    QVERIFY(observer->keyManager(1).isNull());
    QVERIFY(observer->keyManager(2).isNull());
    emit a->endActivity();
    QCOMPARE(received, 0);
    processDeletions();
    QVERIFY(!aGone.destroyed);
    QVERIFY(bGone.destroyed);
    held.reset();
    processDeletions();
    QVERIFY(aGone.destroyed);
}

// Moves the final release of a manager to a worker thread and checks that the destructor still
// runs on the main thread, as a QObject that lives there needs.
void TestKeystoreObserver::lastCopyDroppedOnAWorkerDeletesOnTheGuiThread()
{
    KeystoreObserver *observer = KeystoreObserver::instance();
    auto *manager = new KeyManager;
    DestructionWatch gone(manager);
    observer->watch(11, KeystoreObserver::share(manager));

    std::atomic<bool> taken { false };
    std::atomic<bool> release { false };
    std::thread worker([&] {
        // Two flags fix the order: the worker takes its copy, the main thread then removes the
        // registry's reference, and after that the worker lets go. If the main thread did not wait
        // for the first flag, unwatch() could win and the worker would receive a null pointer.
        QSharedPointer<KeyManager> copy = observer->keyManager(11);
        taken = true;
        while (!release)
            std::this_thread::yield();
        copy.reset(); // the last copy goes on this thread
    });
    while (!taken)
        std::this_thread::yield();
    observer->unwatch(11);
    release = true;
    worker.join();

    // The worker has been joined, so its release is over. That the manager still exists proves the
    // release merely queued the deletion; the next call carries it out on this thread.
    QVERIFY(!gone.destroyed);
    processDeletions();
    QVERIFY(gone.destroyed);
    QCOMPARE(gone.thread, QThread::currentThread());
}

// Eight threads look managers up while the main thread keeps replacing and removing them. The test
// shows that a lookup gives either null or a manager that stays usable for as long as the copy is
// held.
void TestKeystoreObserver::concurrentLookupsDuringWatchAndUnwatch()
{
    KeystoreObserver *observer = KeystoreObserver::instance();
    std::atomic<bool> stop { false };
    std::atomic<int> found { 0 };
    std::vector<std::thread> workers;
    for (int i = 0; i < 8; ++i) {
        workers.emplace_back([&, i] {
            while (!stop) {
                // The remainder spreads the workers over the ids 20 to 22: workers 0, 3 and 6 ask
                // for 20, workers 1, 4 and 7 for 21, and workers 2 and 5 for 22.
                const QSharedPointer<KeyManager> manager = observer->keyManager(20 + i % 3);
                if (manager) {
                    // Use the copy as a worker would.
                    if (manager->syncStatus() == KeyManager::NoKey)
                        ++found;
                }
            }
        });
    }
    for (int round = 0; round < 300; ++round) {
        for (int id = 20; id < 23; ++id)
            observer->watch(id, KeystoreObserver::share(new KeyManager));
        // Odd rounds remove one id and leave two for the next round to replace: round 1 removes
        // 21, round 3 removes 20, round 5 removes 22. Even rounds empty the registry. Removal,
        // replacement and clearing thus all run against the lookups.
        if (round % 2)
            observer->unwatch(20 + round % 3);
        else
            observer->unwatchAll();
        processDeletions();
    }
    stop = true;
    for (std::thread &worker : workers)
        worker.join();
    // A worker may have held the last copy of a manager past the loop's final deletions, so those
    // still queued are run once the threads are joined. The last round, 299, removes 22; ids 20
    // and 21 stay registered until cleanup().
    processDeletions();
    // Guards against a run in which the workers never met a live manager, which would pass without
    // testing anything.
    QVERIFY(found > 0);
}

// Each row names a slot by its signature and lists what the user may see when the sender is no key
// manager. The last row differs: its message needs nothing from the sender, so the box is expected
// in spite of the logged error.
void TestKeystoreObserver::slotsAnswerOnlyKeyManagers_data()
{
    QTest::addColumn<QByteArray>("slot");
    QTest::addColumn<QStringList>("asked");
    QTest::newRow("getNewPassword") << QByteArray("getNewPassword(QString)") << QStringList();
    QTest::newRow("requestKeyAction") << QByteArray("requestKeyAction()") << QStringList();
    QTest::newRow("requestSendReportAction") << QByteArray("requestSendReportAction(QString)") << QStringList();
    QTest::newRow("onPublicKeyUploaded") << QByteArray("onPublicKeyUploaded()") << QStringList();
    QTest::newRow("empty key store box is still shown") << QByteArray(
        "onSyncEmptyKeystoreOccurred()") << QStringList { QStringLiteral("information|%1|%2").arg(kApp, kEmptyStore) };
}

void TestKeystoreObserver::slotsAnswerOnlyKeyManagers()
{
    QFETCH(QByteArray, slot);
    QFETCH(QStringList, asked);

    // A signal of some other object leads to the slot.
    QObject other;
    QSignalSpy dummy(&other, &QObject::objectNameChanged);
    // The leading digits are the codes that the SIGNAL and SLOT macros put in front of a
    // signature, 2 for a signal and 1 for a slot. Connecting by string lets the data row choose
    // the slot. The signal must supply the arguments the slot takes, hence one signal with a
    // string and one without.
    const QByteArray signal
        = slot.contains("QString") ? QByteArray("2objectNameChanged(QString)") : QByteArray("2destroyed()");
    LogCapture log;
    if (slot.contains("QString")) {
        QVERIFY(connect(&other, signal.constData(), KeystoreObserver::instance(), ("1" + slot).constData()));
        other.setObjectName(QStringLiteral("https://example/"));
        disconnect(&other, nullptr, KeystoreObserver::instance(), nullptr);
    } else {
        // Deleting this object emits destroyed(), so the slot runs exactly once with a plain
        // QObject as sender. That matches the single log line expected below.
        auto *temporary = new QObject;
        QVERIFY(connect(temporary, signal.constData(), KeystoreObserver::instance(), ("1" + slot).constData()));
        delete temporary;
    }
    QCOMPARE(log.linesWith(QtCriticalMsg, QStringLiteral("Cannot cast sender() to KeyManager")).size(), 1);
    QCOMPARE(m_prompt.asked, asked);
}

void TestKeystoreObserver::keyAction_data()
{
    QTest::addColumn<bool>("withKey");
    QTest::addColumn<int>("action");
    QTest::addColumn<QStringList>("asked");
    QTest::addColumn<QStringList>("activities");

    const QString withUpload = QStringLiteral("keyAction|%1|upload").arg(kAccount);
    QTest::newRow("no action does nothing")
        << true << int(KeystorePrompt::NoAction) << QStringList { withUpload } << QStringList();
    QTest::newRow("synchronise asks for the location")
        << true << int(KeystorePrompt::SyncKeystore) << QStringList { withUpload, "selectLocation" } << QStringList();
    QTest::newRow("generate asks for entropy")
        << true << int(KeystorePrompt::GenerateKeyPair) << QStringList { withUpload, "keyGeneration" } << QStringList();
    QTest::newRow("upload publishes the public key")
        << true << int(KeystorePrompt::UploadPublicKey) << QStringList { withUpload }
        << QStringList { "Uploading public key to server..." };
    QTest::newRow("cancel warns") << true << int(KeystorePrompt::Cancel)
                                  << QStringList { withUpload,
                                         QStringLiteral("information|%1|%2").arg(kApp, kAttention) }
                                  << QStringList();
    // The value 7 is cast to KeyAction further down and must be treated like a cancelled dialog,
    // with the same warning.
    QTest::newRow("any other answer warns")
        << true << 7 << QStringList { withUpload, QStringLiteral("information|%1|%2").arg(kApp, kAttention) }
        << QStringList();
    QTest::newRow("without a key no upload is offered")
        << false << int(KeystorePrompt::NoAction)
        << QStringList { QStringLiteral("keyAction|%1|no upload").arg(kAccount) } << QStringList();
}

void TestKeystoreObserver::keyAction()
{
    QFETCH(bool, withKey);
    QFETCH(int, action);
    QFETCH(QStringList, asked);
    QFETCH(QStringList, activities);

    KeyManager *manager = makeManager(withKey);
    QVERIFY(manager);
    m_prompt.action = KeystorePrompt::KeyAction(action);
    QSignalSpy started(manager, &KeyManager::startActivity);
    // The slot runs inside the emission, as sender and observer share a thread, so the questions
    // can be compared directly afterwards without waiting.
    emit manager->requestKeyAction();
    QCOMPARE(m_prompt.asked, asked);
    QCOMPARE(m_prompt.parents.first(), kParent);
    // The leading colons pick the helper function; the local variable from the data row has the
    // same name and hides it.
    QCOMPARE(::activities(started), activities);
    if (!activities.isEmpty())
        QVERIFY(m_admin->waitForRequests(1));
}

void TestKeystoreObserver::watchingTwiceAnswersOnce()
{
    KeyManager *manager = makeManager(true);
    QVERIFY(manager);
    // The same manager is registered again under its own id and then under a second one. Were each
    // watch() to add another connection, a single request would open several dialogs.
    KeystoreObserver::instance()->watch(9, KeystoreObserver::instance()->keyManager(9));
    KeystoreObserver::instance()->watch(12, KeystoreObserver::instance()->keyManager(9));
    emit manager->requestKeyAction();
    QCOMPARE(m_prompt.asked.size(), 1);
}

void TestKeystoreObserver::turnedDownKeyQuestionIsNotAskedAgain_data()
{
    // The last column is the number of extra questions at the second start. The test adds it to
    // the one question of the first start, so the row with a changed server key expects 1 + 1 = 2
    // in total.
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("otherKeyNext"); // the server holds another key at the next start
    QTest::addColumn<int>("askedNext");
    QTest::newRow("turned down: not asked at the next start") << int(KeystorePrompt::Cancel) << false << 0;
    QTest::newRow("turned down, then the server's key changed: asked again")
        << int(KeystorePrompt::Cancel) << true << 1;
    QTest::newRow("not turned down: asked again while the keys differ") << int(KeystorePrompt::NoAction) << false << 1;
}

// A device without the account's keys asks what to do at the server's check;
// the answer "Cancel" is kept, so the next start (a new manager of the
// account, the same key on the server) does not ask again.
void TestKeystoreObserver::turnedDownKeyQuestionIsNotAskedAgain()
{
    QFETCH(int, answer);
    QFETCH(bool, otherKeyNext);
    QFETCH(int, askedNext);
    const QString asked = QStringLiteral("keyAction|%1|no upload").arg(kAccount);
    // The server reports a key that this device does not have, so the check ends in a mismatch and
    // the manager asks for an action.
    m_registry->answerLine(kCheckLine, registryKeyLine(m_cloudPair.publicKey));
    m_prompt.action = KeystorePrompt::KeyAction(answer);
    KeyManager *first = makeManager(false);
    QVERIFY(first);
    QSignalSpy firstAsks(first, &KeyManager::requestKeyAction);
    first->checkTheKeyOnServer();
    QTRY_COMPARE_WITH_TIMEOUT(firstAsks.count(), 1, 10000);
    QCOMPARE(m_prompt.asked.count(asked), 1);

    if (otherKeyNext)
        m_registry->answerLine(kCheckLine, registryKeyLine(newPair().publicKey));
    // Dropping the manager plays the end of the program. The prompt object is kept, and with it
    // the refusals that a real prompt would have stored.
    KeystoreObserver::instance()->unwatchAll();
    processDeletions();
    KeyManager *next = makeManager(false);
    QVERIFY(next);
    QSignalSpy nextAsks(next, &KeyManager::requestKeyAction);
    next->checkTheKeyOnServer();
    // The signal is expected in each row, also where the user sees nothing. The manager goes on
    // reporting the mismatch; leaving out the dialog is decided after the signal, on the
    // observer's side.
    QTRY_COMPARE_WITH_TIMEOUT(nextAsks.count(), 1, 10000);
    QCOMPARE(next->syncStatus(), KeyManager::KeysDontMatch);
    QCOMPARE(m_prompt.asked.count(asked), 1 + askedNext);
}

void TestKeystoreObserver::generateKeyPair_data()
{
    QTest::addColumn<bool>("accepted");
    QTest::newRow("accepted dialog generates") << true;
    QTest::newRow("cancelled dialog does not") << false;
}

void TestKeystoreObserver::generateKeyPair()
{
    QFETCH(bool, accepted);
    KeyManager *manager = makeManager(true);
    QVERIFY(manager);
    int generated = 0;
    // Replaces the generator from makeManager() with one that counts its calls and yields no key.
    // An accepted dialog then ends in a quick uploadFailure signal, and nothing is really
    // generated.
    manager->setKeyGenerator([&generated](int) {
        ++generated;
        return static_cast<EVP_PKEY *>(nullptr);
    });
    m_prompt.generate = accepted;
    QSignalSpy failure(manager, &KeyManager::uploadFailure);
    QCOMPARE(KeystoreObserver::instance()->generateKeyPair(manager), accepted);
    QCOMPARE(m_prompt.asked, QStringList { "keyGeneration" });
    QCOMPARE(m_prompt.parents.first(), kParent);
    if (accepted)
        QTRY_COMPARE(failure.count(), 1); // the seam yields no key
    QCOMPARE(generated, accepted ? 1 : 0);
}

// The extension test is case-sensitive: "backup.KST" does not count as having the extension and
// becomes "backup.KST.kst".
void TestKeystoreObserver::localFileSync_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("written");
    QTest::newRow("extension appended") << "backup"
                                        << "backup.kst";
    QTest::newRow("extension kept") << "backup.kst"
                                    << "backup.kst";
    QTest::newRow("capital extension gets one more") << "backup.KST"
                                                     << "backup.KST.kst";
}

void TestKeystoreObserver::localFileSync()
{
    QFETCH(QString, chosen);
    QFETCH(QString, written);

    const QString dir = TestEnv::freshDir(QStringLiteral("exchange"));
    // The file on the other device holds the cloud pair; the local store the local one.
    QFile other(QDir(dir).filePath(written));
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.write(keystoreXml({ m_cloudPair.privateKey }));
    other.close();

    KeyManager *manager = makeManager(true);
    QVERIFY(manager);
    m_prompt.location = KeystorePrompt::LocalFile;
    m_prompt.fileName = QDir(dir).filePath(chosen);
    QSignalSpy started(manager, &KeyManager::startActivity);
    QSignalSpy matched(manager, &KeyManager::importFinished);
    KeystoreObserver::instance()->synchronizeKeystore(manager);

    QCOMPARE(m_prompt.asked,
        QStringList({ "selectLocation",
            QStringLiteral("saveFileName|Select Key Store File|%1|Key Store Files (*.kst)")
                .arg(startFolder(StartFolder::Documents)) }));
    // The file dialog is the second entry; the location question before it takes no parent and has
    // recorded null.
    QCOMPARE(m_prompt.parents.at(1), kParent);
    // One key from each side makes two, and both the local store and the file must hold the union.
    // These checks need no waiting, whereas the check on the registry that follows is awaited
    // below.
    QCOMPARE(manager->keyStore().privateKeys().size(), 2);
    QCOMPARE(keyCount(readAll(QDir(dir).filePath(written))), 2);
    QCOMPARE(::activities(started), QStringList { "Trying to verify the key on server" });
    QTRY_COMPARE_WITH_TIMEOUT(matched.count(), 1, 10000);
    QCOMPARE(m_registry->requestCount(kCheckLine), 1);
}

void TestKeystoreObserver::cloudSyncMergesAndUploadsWithTheSamePassword()
{
    const QString password = QStringLiteral("sync password");
    // The cloud starts with one key of another device, sealed with the password the script will
    // enter.
    m_admin->setStoredKeystore(makeCopy(keystoreXml({ m_cloudPair.privateKey }), password));
    KeyManager *manager = makeManager(true);
    QVERIFY(manager);
    m_prompt.location = KeystorePrompt::Cloud;
    m_prompt.password.accepted = true;
    m_prompt.password.password = password;
    QSignalSpy matched(manager, &KeyManager::importFinished);
    KeystoreObserver::instance()->synchronizeKeystore(manager);

    QTRY_COMPARE_WITH_TIMEOUT(matched.count(), 1, 20000);
    QCOMPARE(m_prompt.asked, QStringList({ "selectLocation", "keystorePassword|forgot|change" }));
    QStringList calls;
    for (const FakeAdminService::Request &request : m_admin->requests())
        calls << QString::fromLatin1(request.method + ' ' + request.path);
    // The first download finds out whether a copy exists, which has to be known before the
    // password dialog can offer its choices. The second fetches the copy to be merged, and the
    // upload sends the result back.
    QCOMPARE(calls,
        QStringList(
            { "GET /microadmin/get-keystore", "GET /microadmin/get-keystore", "PUT /microadmin/upload-keystore" }));
    // Both sides now hold the union, under the same password.
    QCOMPARE(manager->keyStore().privateKeys().size(), 2);
    QCOMPARE(keyCount(openCopy(m_admin->storedKeystore(), password)), 2);
    QVERIFY(!m_prompt.asked.contains("newPassword"));
}

void TestKeystoreObserver::cloudSyncWithAPasswordChange_data()
{
    // An empty text makes the scripted dialog report a refusal, so the upload must fall back to
    // the password that opened the copy.
    QTest::addColumn<QString>("newPassword");
    QTest::addColumn<QString>("uploadedWith");
    QTest::newRow("new password given") << "new password"
                                        << "new password";
    QTest::newRow("new password declined keeps the old one") << ""
                                                             << "old password";
}

void TestKeystoreObserver::cloudSyncWithAPasswordChange()
{
    QFETCH(QString, newPassword);
    QFETCH(QString, uploadedWith);

    m_admin->setStoredKeystore(makeCopy(keystoreXml({ m_cloudPair.privateKey }), QStringLiteral("old password")));
    KeyManager *manager = makeManager(true);
    QVERIFY(manager);
    m_prompt.location = KeystorePrompt::Cloud;
    m_prompt.password.accepted = true;
    m_prompt.password.password = QStringLiteral("old password");
    m_prompt.password.changePassword = true;
    m_prompt.newPasswordText = newPassword;
    QSignalSpy uploaded(manager, &KeyManager::uploadFinished);
    KeystoreObserver::instance()->synchronizeKeystore(manager);

    QTRY_COMPARE_WITH_TIMEOUT(uploaded.count(), 1, 20000);
    QCOMPARE(m_prompt.asked, QStringList({ "selectLocation", "keystorePassword|forgot|change", "newPassword" }));
    // Both facts are checked at once: with any password but the expected one openCopy() returns
    // nothing and the count is 0 instead of 2.
    QCOMPARE(keyCount(openCopy(m_admin->storedKeystore(), uploadedWith)), 2);
}

void TestKeystoreObserver::cloudSyncWithAForgottenPassword()
{
    m_admin->setStoredKeystore(makeCopy(keystoreXml({ m_cloudPair.privateKey }), QStringLiteral("lost")));
    KeyManager *manager = makeManager(true);
    QVERIFY(manager);
    m_prompt.location = KeystorePrompt::Cloud;
    m_prompt.password.accepted = true;
    m_prompt.password.forgotPassword = true;
    m_prompt.password.newPassword = QStringLiteral("replacement");
    QSignalSpy uploaded(manager, &KeyManager::uploadFinished);
    KeystoreObserver::instance()->synchronizeKeystore(manager);

    QTRY_COMPARE_WITH_TIMEOUT(uploaded.count(), 1, 20000);
    // No download: the local keys replace the cloud copy.
    QCOMPARE(m_admin->requests().at(1).path, QByteArray("/microadmin/upload-keystore"));
    QCOMPARE(manager->keyStore().privateKeys().size(), 1);
    // A count of 1 shows that the other device's key is gone from the cloud: a copy that cannot be
    // opened cannot be merged, so it is replaced.
    QCOMPARE(keyCount(openCopy(m_admin->storedKeystore(), QStringLiteral("replacement"))), 1);
}

// Changing a password takes a copy on the server. Declaring it forgotten also takes a local key,
// because the local keys are what replaces the lost copy.
void TestKeystoreObserver::passwordChoices_data()
{
    QTest::addColumn<bool>("onServer");
    QTest::addColumn<bool>("localKey");
    QTest::addColumn<QString>("choices");
    QTest::newRow("copy on the server and a local key: both") << true << true << "forgot|change";
    QTest::newRow("copy on the server, no local key: only change") << true << false << "no forgot|change";
    QTest::newRow("no copy on the server: neither") << false << true << "no forgot|no change";
}

void TestKeystoreObserver::passwordChoices()
{
    QFETCH(bool, onServer);
    QFETCH(bool, localKey);
    QFETCH(QString, choices);

    if (onServer)
        m_admin->setStoredKeystore(makeCopy(keystoreXml({ m_cloudPair.privateKey }), QStringLiteral("p")));
    KeyManager *manager = makeManager(localKey);
    QVERIFY(manager);
    m_prompt.location = KeystorePrompt::Cloud;
    // The password answer is left unaccepted, so the run stops at the dialog. The choices depend
    // on the server's answer, so the existence check has to be complete before this call returns.
    KeystoreObserver::instance()->synchronizeKeystore(manager);
    QCOMPARE(m_prompt.asked, QStringList({ "selectLocation", "keystorePassword|" + choices }));
    QCOMPARE(m_admin->requestCount(), 1); // the existence check only
}

void TestKeystoreObserver::cancelledDialogsCallNothing_data()
{
    QTest::addColumn<int>("location");
    QTest::addColumn<QStringList>("asked");
    QTest::newRow("location cancelled") << int(KeystorePrompt::NoLocation) << QStringList { "selectLocation" };
    QTest::newRow("file dialog cancelled")
        << int(KeystorePrompt::LocalFile)
        << QStringList { "selectLocation",
               QStringLiteral("saveFileName|Select Key Store File|%1|Key Store Files (*.kst)")
                   .arg(startFolder(StartFolder::Documents)) };
    QTest::newRow("password dialog cancelled")
        << int(KeystorePrompt::Cloud) << QStringList { "selectLocation", "keystorePassword|no forgot|no change" };
}

void TestKeystoreObserver::cancelledDialogsCallNothing()
{
    QFETCH(int, location);
    QFETCH(QStringList, asked);
    KeyManager *manager = makeManager(true);
    QVERIFY(manager);
    m_prompt.location = KeystorePrompt::Location(location);
    QSignalSpy status(manager, &KeyManager::syncStatusChanged);
    QSignalSpy started(manager, &KeyManager::startActivity);
    KeystoreObserver::instance()->synchronizeKeystore(manager);
    QCOMPARE(m_prompt.asked, asked);
    // Leaves time for anything started in the background to appear before the counts are compared
    // with zero.
    QTest::qWait(50);
    QCOMPARE(status.count(), 0);
    QCOMPARE(started.count(), 0);
    // The cloud case has already asked whether a copy exists before its password dialog opens, so
    // one request is expected there even though the user cancels.
    QCOMPARE(m_admin->requestCount(), location == KeystorePrompt::Cloud ? 1 : 0);
    QCOMPARE(m_registry->requestCount(kCheckLine), 0);
}

// A profile id of 0 stands for an account that is not registered yet: the message still appears,
// but there is no key page to open.
void TestKeystoreObserver::emptyKeystoreUploadOpensTheKeyPage_data()
{
    QTest::addColumn<int>("profileId");
    QTest::addColumn<int>("requests");
    QTest::newRow("registered account opens its key page") << 5 << 1;
    QTest::newRow("no profile id, no page") << 0 << 0;
}

void TestKeystoreObserver::emptyKeystoreUploadOpensTheKeyPage()
{
    QFETCH(int, profileId);
    QFETCH(int, requests);
    KeyManager *manager = makeManager(false, profileId);
    QVERIFY(manager);
    QSignalSpy settings(manager, &KeyManager::requestKeystoreSettings);
    // The store has no keys, so the upload stops before any request goes out and the password
    // given here plays no part.
    manager->uploadKeystoreToServer(QStringLiteral("any"));
    QCOMPARE(m_prompt.asked, QStringList { QStringLiteral("information|%1|%2").arg(kApp, kEmptyStore) });
    QCOMPARE(m_prompt.parents.first(), kParent);
    QCOMPARE(settings.count(), requests);
    if (requests)
        QCOMPARE(settings.first().first().toInt(), profileId);
    QCOMPARE(m_admin->requestCount(), 0);
}

void TestKeystoreObserver::newKeyPrompt_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("yes synchronises") << true;
    QTest::newRow("no leaves it") << false;
}

void TestKeystoreObserver::newKeyPrompt()
{
    QFETCH(bool, yes);
    KeyManager *manager = makeManager(true);
    QVERIFY(manager);
    m_prompt.answerYes = yes;
    emit manager->publicKeyUploaded();
    QStringList asked { QStringLiteral("questionDefaultYes|%1|Newly generated key is not synced. Do you want to sync "
                                       "it now?|If keys are not synced you can lose your last generated keys.")
                            .arg(kApp) };
    // The script still answers the location question with NoLocation, so accepting leads one
    // dialog further and ends there.
    if (yes)
        asked << "selectLocation";
    QCOMPARE(m_prompt.asked, asked);
    // Unlike the other questions about keys, this one is expected without a parent widget.
    QCOMPARE(m_prompt.parents.first(), nullptr);
    QCOMPARE(manager->keystoreExistsOnServer(), !yes);
}

void TestKeystoreObserver::problemReport()
{
    // Puts an older log into the folder. Its name and exact bytes, line ending included, are
    // looked for in the archive later, so the file is written in binary mode.
    QFile log(QDir(m_logDir).filePath("norvanemailclient_260101.log"));
    QVERIFY(log.open(QIODevice::WriteOnly));
    log.write("an old log line\r\n");
    log.close();
    KeyManager *manager = makeManager(true);
    QVERIFY(manager);
    QSignalSpy started(manager, &KeyManager::startActivity);
    QSignalSpy ended(manager, &KeyManager::endActivity);
    // The address is merely quoted in the text of the report, which is compared below; the report
    // itself goes to the fake feedback server.
    const QString url = QStringLiteral("https://127.0.0.1:1/microadmin/update-public-key");
    emit manager->requestSendReportAction(url);

    QCOMPARE(m_prompt.asked, QStringList { QStringLiteral("question|%1|%2").arg(kApp, kReportQuestion) });
    QCOMPARE(::activities(started), QStringList { "Submitting bug report..." });
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 20000);

    QCOMPARE(m_feedback->requestCount(), 1);
    const FakeAdminService::Request request = m_feedback->requests().first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.path, QByteArray("/collectFeedback"));
    QCOMPARE(request.parts.size(), 3);
    // The first part names the account in its reduced form between semicolons:
    // ";;janedoe@localhost;".
    QCOMPARE(request.parts.at(0).body, (";;" + kUser + ";").toUtf8());
    QCOMPARE(request.parts.at(1).body, ("Failed to upload the public key to registry using url - " + url).toUtf8());
    const FakeAdminService::Part &archive = request.parts.at(2);
    QCOMPARE(archive.contentType, QByteArray("application/octet-stream"));
    QVERIFY(QRegularExpression(QStringLiteral("^archive\\d+\\.zip$")).match(archive.fileName).hasMatch());

    // The zip reader works on a path, so the received bytes are saved before they are opened.
    const QString received = QDir(TestEnv::freshDir(QStringLiteral("received"))).filePath("archive.zip");
    QFile file(received);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(archive.body);
    file.close();
    bool ok = false;
    const QList<PythonZip::Entry> entries = PythonZip::read(received, &ok);
    QVERIFY(ok);
    QVERIFY(!entries.isEmpty());
    bool oldLogFound = false;
    for (const PythonZip::Entry &entry : entries) {
        QVERIFY(entry.rawName.startsWith("logs/") && entry.rawName.endsWith(".log"));
        // Once the old log has been found, the flag stays set through the remaining entries. Other
        // logs may be in the archive too, as long as they lie under "logs/" and end in ".log".
        oldLogFound |= entry.rawName == "logs/norvanemailclient_260101.log" && entry.content == "an old log line\r\n";
    }
    QVERIFY(oldLogFound);
    // The archive is a temporary file and must be gone from its folder when the report has been
    // sent.
    QVERIFY(QDir(KeystoreObserver::instance()->report()->zipTool()->archiveDir())
                .entryList({ QStringLiteral("archive*.zip") }, QDir::Files)
                .isEmpty());
}

void TestKeystoreObserver::problemReportDeclined()
{
    KeyManager *manager = makeManager(true);
    QVERIFY(manager);
    m_prompt.answerYes = false;
    QSignalSpy started(manager, &KeyManager::startActivity);
    emit manager->requestSendReportAction(QStringLiteral("https://x/"));
    QTest::qWait(100);
    QCOMPARE(started.count(), 0);
    QCOMPARE(m_feedback->requestCount(), 0);
    // Nothing may have been collected either: the files are gathered after the user agrees, not
    // before.
    QCOMPARE(KeystoreObserver::instance()->report()->zipTool()->files.size(), 0);
}

void TestKeystoreObserver::secondReportWhileOneIsOnItsWay()
{
    // The feedback server takes the request but does not answer, which keeps the first report
    // under way for the rest of the test.
    m_feedback->answer("POST", "/collectFeedback", { FakeAdminService::Answer::hang() });
    KeyManager *first = makeManager(true, 9);
    QVERIFY(first);
    auto *second = new KeyManager;
    KeystoreObserver::instance()->watch(10, KeystoreObserver::share(second));
    QSignalSpy firstStarted(first, &KeyManager::startActivity);
    QSignalSpy secondStarted(second, &KeyManager::startActivity);
    emit first->requestSendReportAction(QStringLiteral("https://first/"));
    // Waits until the first report has reached the server. Otherwise the second request could
    // arrive while the first was still being prepared.
    QVERIFY(m_feedback->waitForRequests(1, 20000));

    LogCapture log;
    emit second->requestSendReportAction(QStringLiteral("https://second/"));
    // The user is asked before the running report is noticed, so the second request costs a
    // question but starts no activity, adds no files and sends nothing.
    QCOMPARE(m_prompt.asked.size(), 2); // asked again
    QCOMPARE(log.linesWith(QtCriticalMsg, QStringLiteral("Already in progress exiting")).size(), 1);
    QCOMPARE(secondStarted.count(), 0);
    QCOMPARE(KeystoreObserver::instance()->report()->zipTool()->files.size(), 0);
    QTest::qWait(200);
    QCOMPARE(m_feedback->requestCount(), 1);
    // The report object belongs to the observer and outlives the test, so the hanging upload has
    // to be ended here or the next report would be refused as already in progress.
    KeystoreObserver::instance()->report()->cancel();
}

// A server error must still end the activity, or the progress text would stay on screen. The
// failure goes to the log, and the one recorded question is the initial request for consent.
void TestKeystoreObserver::failedReportEndsTheActivity()
{
    m_feedback->answer("POST", "/collectFeedback", { FakeAdminService::Answer::text("no", 500) });
    KeyManager *manager = makeManager(true);
    QVERIFY(manager);
    QSignalSpy ended(manager, &KeyManager::endActivity);
    LogCapture log;
    emit manager->requestSendReportAction(QStringLiteral("https://x/"));
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 20000);
    QCOMPARE(log.linesWith(QtCriticalMsg, QStringLiteral("send report finished with error errorString=")).size(), 1);
    QCOMPARE(m_prompt.asked.size(), 1); // the user is not told
}

// Generates main() with an application object and the test run. The moc output is included below
// because the class with Q_OBJECT is defined in a source file, not in a header.
QTEST_MAIN(TestKeystoreObserver)
#include "tst_keystoreobserver.moc"
