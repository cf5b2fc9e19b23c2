/*
 * Runs a KeyManager against two scripted local servers, a registry that answers text lines and an
 * HTTPS admin service, and compares the statuses, signals, requests and files that result. The
 * usual path of a test is to script the answers, attach the spies, let makeManager hand over the
 * key store, trigger one action and wait in the event loop for the closing signal. Scripts come
 * before the hand-over because with the check switched on the registry is asked from there. The
 * key pair and the configuration folder last for the whole run, while the servers, the settings
 * and the keys folder are set up again before each test. Helpers at the top rebuild the keystore
 * copy format independently, so uploads can be opened and downloads forged.
 */
#include "FakeAdminService.h"
#include "FakeRegistry.h"
#include "KeyManager.h"
#include "KeyStore.h"
#include "KeystoreCipher.h"
#include "LogCapture.h"
#include "MultipartForm.h"
#include "NamedLogger.h"
#include "RegistryReply.h"
#include "RegistryRequest.h"
#include "SettingsProvider.h"
#include "TestCa.h"
#include "TestEnv.h"
#include "TestKeys.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

namespace {

// The store is loaded under this spelling, while the registry line and the Basic credentials are
// expected with kUser. That covers the normalization: Jane.Doe@LocalHost loses its dot and its
// capitals and becomes janedoe@localhost.
const QString kAccount = QStringLiteral("Jane.Doe@LocalHost");
const QString kUser = QStringLiteral("janedoe@localhost");
// The character U+00E4 is one byte in Latin-1 (E4) but two in UTF-8 (C3 A4), so the comparisons of
// the authorization header also pin down which encoding the credentials use.
const QString kAccountPassword = QStringLiteral("account p\xe4ss");
// The exact request line of the key check. Answers are scripted and requests counted under this
// text, so a change to the request's wording has to be made here too.
const QString kCheckLine = QStringLiteral("GET_DOMAIN_USER_INFO: EMAIL=janedoe@localhost");

// A reply that fails at once as if the host's name did not resolve.
class HostNotFoundReply : public QNetworkReply
{
public:
    HostNotFoundReply(const QNetworkRequest &request, QObject *parent)
        : QNetworkReply(parent)
    {
        setRequest(request);
        setUrl(request.url());
        open(QIODevice::ReadOnly);
        // The zero timer puts the failure off until the event loop runs. Emitted from the
        // constructor, the signals would be lost, since nobody can have connected to a reply that
        // createRequest has not yet returned.
        QTimer::singleShot(0, this, [this] {
            setError(HostNotFoundError, QStringLiteral("Host not found"));
            emit errorOccurred(HostNotFoundError);
            // Marked finished before the signal goes out, so that a slot asking isFinished() gets
            // true.
            setFinished(true);
            emit finished();
        });
    }
    // Pure virtual in the base class; there is no transfer that would have to be stopped.
    void abort() override { }

protected:
    // Minus one means that no body data will come.
    qint64 readData(char *, qint64) override { return -1; }
};

// Ignores the operation and the body, so a PUT fails just like a GET and nothing goes onto the
// network.
class UnresolvableNetwork : public QNetworkAccessManager
{
protected:
    QNetworkReply *createRequest(Operation, const QNetworkRequest &request, QIODevice *) override
    {
        // The manager becomes the parent, so a reply that nobody deletes goes away with it at the
        // latest.
        return new HostNotFoundReply(request, this);
    }
};

struct Pair
{
    QSslKey publicKey;
    QSslKey privateKey;
};

// Two calls give two different pairs, which the tests use for a key that must not match. RSA with
// 1024 bits is generated far faster than with 4096.
Pair newPair()
{
    const TestKeys::KeyPair pems = TestKeys::generateKeyPair(1024);
    return { QSslKey(pems.publicPem, QSsl::Rsa, QSsl::Pem, QSsl::PublicKey),
        QSslKey(pems.privatePem, QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey) };
}

// The registry's answer for a user with a published key. Whether this key equals the one in the
// store decides between Ok and KeysDontMatch.
QString registryKeyLine(const QSslKey &key)
{
    return QStringLiteral("OK KEY=") + RegistryRequest::underscoreBase64(QString::fromLatin1(key.toPem()));
}

QByteArray keccak(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Keccak_256);
}

// Builds a server-side keystore copy: the encrypted XML, then the 32-byte Keccak-256 digest of the
// plain XML, the whole in base64 with the padding '=' written as '_'. Standard base64 has no '_'
// of its own, so the swap can be undone. The digest lies outside the encryption and is what shows
// up a wrong password.
QByteArray makeCopy(const QByteArray &xml, const QByteArray &password)
{
    QByteArray copy = (encryptKeystoreData(xml, password) + keccak(xml)).toBase64();
    copy.replace('=', '_');
    return copy;
}

// The plaintext of a copy, or empty when its digest does not match.
QByteArray openCopy(QByteArray copy, const QByteArray &password)
{
    copy.replace('_', '=');
    const QByteArray raw = QByteArray::fromBase64(copy);
    // The last 32 bytes are the digest and the rest is the ciphertext. With a wrong password the
    // digest of what comes out differs and the result is empty, so callers test for emptiness
    // before they use the text.
    const QByteArray plain = decryptKeystoreData(raw.left(raw.size() - 32), password);
    return keccak(plain) == raw.right(32) ? plain : QByteArray();
}

QByteArray keystoreXml(const QList<QPair<QDateTime, QSslKey>> &keys)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<keystore>\n<private-keys>\n";
    for (const auto &key : keys) {
        // The time is turned into UTC first, so the ISO text ends in Z and does not depend on the
        // machine's time zone. Qt::ISODate drops the milliseconds, so keys made within one second
        // get equal times.
        xml += "<private-key generated-time=\"" + key.first.toUTC().toString(Qt::ISODate).toLatin1() + "\">\n"
            + key.second.toPem() + "\n</private-key>\n";
    }
    return xml + "</private-keys>\n</keystore>";
}

// A file that cannot be opened reads as empty, so a comparison of before and after also holds when
// the file is missing both times.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The signal carries the old status and then the new one; index 1 picks the new. The status before
// the first change is therefore not in the list: a check that succeeds gives Verifying, Ok.
QList<int> statuses(const QSignalSpy &spy)
{
    QList<int> result;
    for (const QVariantList &args : spy)
        result.append(args.at(1).toInt());
    return result;
}

} // namespace

// m_configDir and m_localPair are set once in initTestCase(); the servers and m_keysDir are
// replaced by init(), so a test may change them freely.
class TestKeyManager : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void registryKeyCheck_data();
    void registryKeyCheck();
    void threeFailedChecksThenOk();
    void refusedUploadStartsTheRetryWithoutFollowUps();
    void unknownHostAsksForNoReport();
    void reportIsOfferedOncePerFailureStreak();
    void generationWithoutKeyFailsTheUpload();
    void defaultGenerationMakesRsa4096();
    void adminAddress_data();
    void adminAddress();
    void keystoreUploadRequest();
    void uploadFileIsRemovedInEveryOutcome_data();
    void uploadFileIsRemovedInEveryOutcome();
    void mergeOfTheDownloadedKeystore();
    void download_data();
    void download();
    void synchronousExistenceCheckGivesUpAfterItsTimeout();
    void secretsStayOutOfTheLog();

private:
    // With check set, handing over the store also starts the registry key check, so the registry's
    // answer and the spies must be ready before the call.
    void makeManager(KeyManager *manager, bool withKey, bool check = false);
    QString kstPath() const { return QDir(m_keysDir).filePath(KeyStore::fileNameFor(kAccount)); }
    // Lists files of any name, so an upload copy left behind shows up as an extra entry next to
    // the store's own file.
    QStringList keysDirEntries() const { return QDir(m_keysDir).entryList(QDir::Files); }

    QString m_configDir;
    QString m_keysDir;
    std::unique_ptr<FakeRegistry> m_registry;
    std::unique_ptr<FakeAdminService> m_admin;
    // Made once for the whole run. Tests pass it by value into their stores and must not change
    // it, as later tests compare against it.
    Pair m_localPair;
};

void TestKeyManager::initTestCase()
{
    NorvaneMail::RegistryReply::Timeouts timeouts;
    // The timeouts are set through a static function and so hold for the whole run: a registry
    // reply that stays out counts as failed after two seconds, within the waits used below.
    timeouts.replyMs = 2000;
    NorvaneMail::RegistryReply::setTimeouts(timeouts);
    m_configDir = TestEnv::freshDir(QStringLiteral("installation"));
    QFile root(QDir(m_configDir).filePath("root-ca.pem"));
    QVERIFY(root.open(QIODevice::WriteOnly));
    root.write(TestCa::instance().caPem);
    // Closing writes out the buffered text; the configuration written in init() names this file as
    // the root certificate.
    root.close();
    m_localPair = newPair();
}

void TestKeyManager::init()
{
    // The order matters: the registry runs before it writes the configuration, and the
    // configuration is complete before reload() reads it.
    m_registry = std::make_unique<FakeRegistry>();
    QVERIFY(m_registry->start());
    // The admin calls trust the test CA in place of the built-in root.
    QVERIFY(m_registry->writeConfig(m_configDir, { { "root_ca_file", QDir(m_configDir).filePath("root-ca.pem") } }));
    SettingsProvider::setConfigDir(m_configDir);
    SettingsProvider::instance()->reload();
    // Created but not started, so a test can still script answers or change the certificate. Its
    // port stays 0 until start(), which makeManager uses to tell the two states apart.
    m_admin = std::make_unique<FakeAdminService>();
    m_keysDir = TestEnv::freshDir(QStringLiteral("keys"));
    KeyStore::setKeysDir(m_keysDir);
}

void TestKeyManager::cleanup()
{
    // Loaded stores are kept in memory beyond a single KeyStore object. Dropping them here makes
    // the next test read from its own folder instead of meeting this test's keys.
    KeyStore::unloadAll();
    m_admin.reset();
    m_registry.reset();
}

// A manager on the test account's store, pointed at the fake admin service
// (started here unless it already is).
void TestKeyManager::makeManager(KeyManager *manager, bool withKey, bool check)
{
    if (m_admin->port() == 0)
        QVERIFY(m_admin->start());
    KeyStore store;
    QVERIFY(store.load(kAccount, kAccountPassword));
    if (withKey)
        QVERIFY(store.addKeyPair(m_localPair.publicKey, m_localPair.privateKey));
    // The requested size is ignored in favour of 1024 bits. A test that needs another generator
    // must set it after makeManager, or this line overwrites it.
    manager->setKeyGenerator([](int) { return KeyManager::generateRsaKey(1024); });
    manager->setMicroAdminHost("127.0.0.1");
    manager->setMicroAdminPort(m_admin->port());
    // A minute is longer than the waits in these tests, so no retry adds requests or signals to
    // the counts. Tests about the retry set a shorter interval afterwards.
    manager->setUploadRetryInterval(60000);
    // Last, because this call emits newKey and may start the key check; generator, host, port and
    // interval must already be in place when that leads to an upload.
    manager->setKeyStore(store, check);
}

void TestKeyManager::registryKeyCheck_data()
{
    QTest::addColumn<bool>("withKey");
    QTest::addColumn<QString>("answer"); // "match", "other" or a literal reply line
    QTest::addColumn<QList<int>>("expectedStatuses");
    QTest::addColumn<QString>("expectedSignal");
    QTest::addColumn<int>("importError"); // -1: no importFailure
    QTest::addColumn<bool>("pairStored");

    using K = KeyManager;
    QTest::newRow("key match ends Ok with importFinished")
        << true << "match" << QList<int> { K::Verifying, K::Ok } << "importFinished" << -1 << false;
    QTest::newRow("key mismatch asks for a key action")
        << true << "other" << QList<int> { K::Verifying, K::KeysDontMatch } << "requestKeyAction" << int(K::KeyMismatch)
        << false;
    // Being unknown to the registry is no import failure, hence -1. The manager passes through
    // UserNotExist, generates a pair and stores it once the admin service has accepted it.
    QTest::newRow("unknown user gets a new pair stored after acceptance")
        << false << "FAILED_NOT_EXISTS" << QList<int> { K::Verifying, K::UserNotExist, K::Uploading, K::Ok }
        << "publicKeyUploaded" << -1 << true;
    // Here the user exists but has no key: NoKeyOnServer is reported through importFailure, and
    // yet the sequence goes on to an upload and ends in Ok. This is the row in which two of the
    // watched signals fire.
    QTest::newRow("OK without KEY generates and publishes a pair")
        << false << "OK FIRST_NAME=Jane, LAST_NAME=Doe, " << QList<int> { K::Verifying, K::Uploading, K::Ok }
        << "publicKeyUploaded" << int(K::NoKeyOnServer) << true;
    // The first request and three repeats all fail, but there is a single importFailure and no
    // status change between Verifying and FailedToVerify.
    QTest::newRow("four failed requests end in FailedToVerify")
        << true << "FAILED_SERVER_ERROR" << QList<int> { K::Verifying, K::FailedToVerify } << "importFailure"
        << int(K::CheckFailed) << false;
}

void TestKeyManager::registryKeyCheck()
{
    QFETCH(bool, withKey);
    QFETCH(QString, answer);
    QFETCH(QList<int>, expectedStatuses);
    QFETCH(QString, expectedSignal);
    QFETCH(int, importError);
    QFETCH(bool, pairStored);

    // The words "match" and "other" are replaced by full reply lines, because the keys exist only
    // at run time. Other texts go to the registry as they stand.
    if (answer == "match")
        answer = registryKeyLine(m_localPair.publicKey);
    else if (answer == "other")
        answer = registryKeyLine(newPair().publicKey);
    m_registry->answerLine(kCheckLine, answer);

    KeyManager manager;
    QSignalSpy status(&manager, &KeyManager::syncStatusChanged);
    QSignalSpy importFailure(&manager, &KeyManager::importFailure);
    QSignalSpy newKey(&manager, &KeyManager::newKey);
    QSignalSpy uploadFinished(&manager, &KeyManager::uploadFinished);
    QSignalSpy importFinished(&manager, &KeyManager::importFinished);
    QSignalSpy keyAction(&manager, &KeyManager::requestKeyAction);
    QSignalSpy publicKeyUploaded(&manager, &KeyManager::publicKeyUploaded);
    const QHash<QString, QSignalSpy *> spies { { "importFinished", &importFinished },
        { "requestKeyAction", &keyAction }, { "publicKeyUploaded", &publicKeyUploaded },
        { "importFailure", &importFailure } };
    // expectedSignal has to be one of the four names above, since a missing name would give a null
    // pointer here.
    QSignalSpy &expected = *spies.value(expectedSignal);
    // Minus one stands for "Uploading was not reached", so the later comparison with 0 also proves
    // that the store was looked at during the upload.
    int keysWhileUploading = -1;
    // The store is sampled inside the status signal, as a look after the waiting would already
    // find the accepted pair in it.
    connect(
        &manager, &KeyManager::syncStatusChanged, this, [&](KeyManager::KeySyncStatus, KeyManager::KeySyncStatus now) {
            if (now == KeyManager::Uploading)
                keysWhileUploading = manager.keyStore().privateKeys().size();
        });
    makeManager(&manager, withKey, true);
    // The first newKey comes from handing over the store, before the event loop runs. A generated
    // pair brings the count to 2 further down.
    QCOMPARE(newKey.count(), 1);

    QTRY_COMPARE_WITH_TIMEOUT(statuses(status), expectedStatuses, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(expected.count(), 1, 5000);
    // The waits above stop at the first match. This pause gives a surplus status or signal time to
    // arrive before the sequence is compared again.
    QTest::qWait(50);
    QCOMPARE(statuses(status), expectedStatuses);
    for (auto it = spies.constBegin(); it != spies.constEnd(); ++it) {
        // importFailure is left out because it may accompany another expected signal, as in the
        // row of an OK without KEY; it has its own check below.
        if (it.key() != expectedSignal && it.key() != "importFailure")
            QVERIFY2(it.value()->isEmpty(), qPrintable(it.key()));
    }
    if (importError < 0) {
        QCOMPARE(importFailure.count(), 0);
    } else {
        QCOMPARE(importFailure.count(), 1);
        QCOMPARE(importFailure.first().first().toInt(), importError);
    }
    const int requests = m_registry->requestCount(kCheckLine);
    // A server error is asked again three times, which makes 1 + 3 = 4 requests. The other answers
    // are final after one.
    QCOMPARE(requests, answer.startsWith("FAILED_SERVER") ? 4 : 1);

    const QList<QSslKey> privateKeys = manager.keyStore().privateKeys();
    if (pairStored) {
        QCOMPARE(keysWhileUploading, 0); // not before the home server took it
        // Rows that store a pair start without a key, so the single key found here is the
        // generated one.
        QCOMPARE(privateKeys.size(), 1);
        QCOMPARE(uploadFinished.count(), 1);
        QCOMPARE(newKey.count(), 2);
        // What was published is the stored pair's public key.
        QByteArray published = manager.keyStore().publicKey().toPem().toBase64();
        published.replace('=', '_');
        QCOMPARE(m_admin->storedPublicKey(), published);
        // The generated key waits as pending until the server has accepted it; after that nothing
        // may remain pending.
        QVERIFY(manager.pendingPublicKey().isNull());
    } else {
        QCOMPARE(privateKeys.size(), withKey ? 1 : 0);
        // Without an accepted upload the store keeps exactly what it had, and the admin service is
        // not contacted at all.
        QCOMPARE(m_admin->requestCount(), 0);
    }
}

void TestKeyManager::threeFailedChecksThenOk()
{
    // Each failure comes a little late, so the script can change before the fourth request.
    m_registry->answer(kCheckLine, { "!pause 150", "!close" });
    KeyManager manager;
    QSignalSpy status(&manager, &KeyManager::syncStatusChanged);
    QSignalSpy finished(&manager, &KeyManager::importFinished);
    makeManager(&manager, true, true);
    // The third request has arrived, but its failure is still held back by the 150 ms pause, which
    // leaves time to swap the script before the repeat.
    QVERIFY(m_registry->waitForRequests(3));
    m_registry->answerLine(kCheckLine, registryKeyLine(m_localPair.publicKey));
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
    QCOMPARE(m_registry->requestCount(kCheckLine), 4);
    // The failed attempts leave no trace in the status: the manager stays in Verifying until the
    // fourth answer settles it.
    QCOMPARE(statuses(status), (QList<int> { KeyManager::Verifying, KeyManager::Ok }));
}

void TestKeyManager::refusedUploadStartsTheRetryWithoutFollowUps()
{
    QVERIFY(m_admin->start());
    // The text begins with 200 but is not the JSON object an accepted upload gets, so it has to
    // count as a refusal.
    m_admin->answer("PUT", "/microadmin/upload-keystore", { FakeAdminService::Answer::text("200 stored, maybe") });
    // Left without an answer, the retry stays open and cannot add a status or a further retry
    // while the test checks its timing.
    m_admin->answer("PUT", "/microadmin/update-public-key", { FakeAdminService::Answer::hang() });
    KeyManager manager;
    makeManager(&manager, true);
    // Must follow makeManager, which sets a minute.
    manager.setUploadRetryInterval(300);
    QSignalSpy status(&manager, &KeyManager::syncStatusChanged);
    QSignalSpy report(&manager, &KeyManager::requestSendReportAction);
    QSignalSpy failure(&manager, &KeyManager::uploadFailure);
    QSignalSpy finished(&manager, &KeyManager::uploadFinished);

    manager.uploadKeystoreToServer("sync password");
    QTRY_COMPARE_WITH_TIMEOUT(failure.count(), 1, 10000);
    QElapsedTimer sinceFailure;
    sinceFailure.start();
    QCOMPARE(statuses(status), (QList<int> { KeyManager::Uploading, KeyManager::FailedToUpload }));
    QCOMPARE(finished.count(), 0);
    QCOMPARE(report.count(), 1);
    QCOMPARE(report.first().first().toString(),
        QStringLiteral("https://127.0.0.1:%1/microadmin/upload-keystore").arg(m_admin->port()));
    QVERIFY(manager.keystoreExistsOnServer()); // untouched default

    // The retry publishes the public key after the set interval; no key check follows the refusal.
    QVERIFY(m_admin->waitForRequests(2, 5000));
    // The margin below 300 ms has two sources: a coarse timer may fire 5% early, at 285 ms, and
    // the stopwatch starts a little after the failure that started the retry timer.
    QVERIFY(sinceFailure.elapsed() >= 250);
    QCOMPARE(m_admin->requests().at(1).path, QByteArray("/microadmin/update-public-key"));
    QCOMPARE(m_registry->requests().size(), 0);
}

void TestKeyManager::unknownHostAsksForNoReport()
{
    // Declared before the manager and so destroyed after it; the manager does not outlive the
    // network object it was given.
    UnresolvableNetwork network;
    KeyManager manager;
    makeManager(&manager, true);
    // Replaces the network access after the normal set-up, so the upload fails in name resolution
    // although the fake service is running.
    manager.multipartForm()->setNetworkAccessManager(&network);
    QSignalSpy report(&manager, &KeyManager::requestSendReportAction);
    QSignalSpy failure(&manager, &KeyManager::uploadFailure);
    LogCapture log;
    manager.uploadKey();
    QTRY_COMPARE_WITH_TIMEOUT(failure.count(), 1, 5000);
    QCOMPARE(report.count(), 0);
    QCOMPARE(manager.syncStatus(), KeyManager::FailedToUpload);
    QCOMPARE(log.linesWith(QtCriticalMsg, "Host not Found. Failed to upload public key to the server.").size(), 1);
    manager.multipartForm()->setNetworkAccessManager(nullptr);
}

void TestKeyManager::reportIsOfferedOncePerFailureStreak()
{
    // The home server refuses three uploads, accepts the fourth, then refuses again.
    QVERIFY(m_admin->start());
    const FakeAdminService::Answer refused = FakeAdminService::Answer::text("refused", 500);
    // The script relies on its last answer being repeated: failures 1 to 3 come from the first
    // three entries, the fourth is accepted, and failures 4, 5 and 6 are all served by the final
    // entry.
    m_admin->answer("PUT", "/microadmin/update-public-key",
        { refused, refused, refused, FakeAdminService::Answer::json("{\"code\":200,\"status\":\"OK\"}"), refused });
    KeyManager manager;
    makeManager(&manager, true);
    manager.setUploadRetryInterval(50);
    QSignalSpy report(&manager, &KeyManager::requestSendReportAction);
    QSignalSpy failure(&manager, &KeyManager::uploadFailure);
    QSignalSpy finished(&manager, &KeyManager::uploadFinished);

    manager.uploadKey();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
    QCOMPARE(failure.count(), 3);
    QCOMPARE(report.count(), 1);

    // A failure after an accepted upload starts a new streak: asked again, once.
    manager.uploadKey();
    // At least six, not exactly six, because a new retry follows every 50 ms and may slip in
    // before the count is read.
    QTRY_VERIFY_WITH_TIMEOUT(failure.count() >= 6, 20000);
    QCOMPARE(report.count(), 2);
}

void TestKeyManager::generationWithoutKeyFailsTheUpload()
{
    m_registry->answerLine(kCheckLine, "FAILED_NOT_EXISTS");
    KeyManager manager;
    // The check is not started here but by checkTheKeyOnServer() below, because the failing
    // generator can replace makeManager's own only after this call.
    makeManager(&manager, false);
    manager.setKeyGenerator([](int) -> EVP_PKEY * { return nullptr; });
    QSignalSpy status(&manager, &KeyManager::syncStatusChanged);
    QSignalSpy failure(&manager, &KeyManager::uploadFailure);
    LogCapture log;
    manager.checkTheKeyOnServer();
    QTRY_COMPARE_WITH_TIMEOUT(failure.count(), 1, 10000);
    // Uploading is missing from the sequence: without a key there is nothing to send, so the
    // manager goes from UserNotExist straight to FailedToUpload.
    QCOMPARE(
        statuses(status), (QList<int> { KeyManager::Verifying, KeyManager::UserNotExist, KeyManager::FailedToUpload }));
    QCOMPARE(log.linesWith(QtCriticalMsg, "RSA key generation yielded no usable key").size(), 1);
    QVERIFY(manager.pendingPublicKey().isNull());
    QCOMPARE(m_admin->requestCount(), 0);
    QVERIFY(manager.keyStore().privateKeys().isEmpty());
}

void TestKeyManager::defaultGenerationMakesRsa4096()
{
    EVP_PKEY *key = KeyManager::generateRsaKey(4096);
    QVERIFY(key);
    QCOMPARE(EVP_PKEY_get_bits(key), 4096);
    // Starting from null makes EVP_PKEY_get_bn_param allocate the number, which then belongs to
    // the caller. The expected exponent RSA_F4 is 65537.
    BIGNUM *exponent = nullptr;
    QVERIFY(EVP_PKEY_get_bn_param(key, "e", &exponent));
    QCOMPARE(quint64(BN_get_word(exponent)), quint64(RSA_F4));
    BN_free(exponent);
    EVP_PKEY_free(key);
}

void TestKeyManager::adminAddress_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port"); // 0: left at its default
    QTest::addColumn<QString>("url");

    // An empty host and a port of 0 mean that the setter is not called, so the row shows the
    // manager's own defaults.
    QTest::newRow("empty host means the lower-case domain on port 446")
        << "" << 0 << "https://localhost:446/microadmin/update-public-key";
    QTest::newRow("a set port is used") << "" << 8446 << "https://localhost:8446/microadmin/update-public-key";
    QTest::newRow("a set host is used") << "hb.example.org" << 0
                                        << "https://hb.example.org:446/microadmin/update-public-key";
}

void TestKeyManager::adminAddress()
{
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, url);
    KeyStore store;
    QVERIFY(store.load(kAccount, kAccountPassword));
    KeyManager manager;
    manager.setKeyStore(store, false);
    if (!host.isEmpty())
        manager.setMicroAdminHost(host);
    if (port)
        manager.setMicroAdminPort(port);
    QCOMPARE(manager.adminUrl("update-public-key"), url);

    // And the request really goes there: the domain of the upper-case address, lower-cased.
    if (host.isEmpty() && port == 0) {
        QVERIFY(m_admin->start());
        KeyManager live;
        makeManager(&live, true);
        live.setMicroAdminHost(QString());
        QSignalSpy finished(&live, &KeyManager::uploadFinished);
        live.uploadKey();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
        // The Host header shows the name the client really used: LocalHost of the address must
        // arrive as localhost.
        QCOMPARE(
            m_admin->requests().first().header("host"), QStringLiteral("localhost:%1").arg(m_admin->port()).toLatin1());
    }
}

void TestKeyManager::keystoreUploadRequest()
{
    // Needed although makeManager starts no check, because an accepted keystore upload is followed
    // by one.
    m_registry->answerLine(kCheckLine, registryKeyLine(m_localPair.publicKey));
    KeyManager manager;
    makeManager(&manager, true);
    QSignalSpy status(&manager, &KeyManager::syncStatusChanged);
    QSignalSpy finished(&manager, &KeyManager::uploadFinished);
    QSignalSpy importFinished(&manager, &KeyManager::importFinished);
    // The bytes C3 A9 are the UTF-8 form of one character. The copy is opened with these bytes
    // below, so the sync password must go into the encryption as UTF-8, unlike the credentials,
    // which are sent as Latin-1.
    const QByteArray syncPassword = "sync \xc3\xa9 password";
    manager.uploadKeystoreToServer(QString::fromUtf8(syncPassword));
    QTRY_COMPARE_WITH_TIMEOUT(importFinished.count(), 1, 10000);
    QCOMPARE(finished.count(), 1);
    // Accepted, then the key check follows.
    QCOMPARE(statuses(status),
        (QList<int> { KeyManager::Uploading, KeyManager::Ok, KeyManager::Verifying, KeyManager::Ok }));
    QCOMPARE(m_registry->requestCount(kCheckLine), 1);

    QCOMPARE(m_admin->requestCount(), 1);
    const FakeAdminService::Request request = m_admin->requests().first();
    QCOMPARE(request.method, QByteArray("PUT"));
    QCOMPARE(request.path, QByteArray("/microadmin/upload-keystore"));
    QCOMPARE(request.header("authorization"), "Basic " + (kUser + ":" + kAccountPassword).toLatin1().toBase64());
    QCOMPARE(request.parts.size(), 1);
    const FakeAdminService::Part part = request.parts.first();
    QCOMPARE(part.name, QString("keystore"));
    // The part's file name is a UUID in braces with lower-case hex digits, so it tells nothing
    // about the account.
    QVERIFY2(QRegularExpression("^\\{[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\}$")
                 .match(part.fileName)
                 .hasMatch(),
        qPrintable(part.fileName));
    QCOMPARE(part.contentType, QByteArray("application/octet-stream"));
    QVERIFY(!part.body.contains('='));
    // An empty result would mean a wrong password encoding or a digest that does not fit; the
    // comparison with toXml() then shows that the whole store was sent.
    const QByteArray xml = openCopy(part.body, syncPassword);
    QVERIFY(!xml.isEmpty());
    QCOMPARE(QString::fromUtf8(xml), manager.keyStore().toXml());
    // Only the store's own file may remain; the copy written for the upload has to be gone by now.
    QCOMPARE(keysDirEntries(), QStringList { KeyStore::fileNameFor(kAccount) });
}

void TestKeyManager::uploadFileIsRemovedInEveryOutcome_data()
{
    QTest::addColumn<QString>("outcome");
    QTest::newRow("accepted") << "accepted";
    QTest::newRow("refused") << "refused";
    QTest::newRow("connection lost") << "lost";
    QTest::newRow("aborted by deleteKeys") << "abort";
    QTest::newRow("manager destroyed") << "destroyed";
}

void TestKeyManager::uploadFileIsRemovedInEveryOutcome()
{
    QFETCH(QString, outcome);
    QVERIFY(m_admin->start());
    // These three outcomes need a request that is still open when the test steps in, so the
    // service takes it and does not answer.
    const bool hang = outcome == "abort" || outcome == "destroyed" || outcome == "lost";
    m_admin->answer("PUT", "/microadmin/upload-keystore",
        { hang ? FakeAdminService::Answer::hang()
               : FakeAdminService::Answer::json(
                   outcome == "accepted" ? "{\"code\":200,\"status\":\"OK\"}" : "{\"code\":500}") });
    auto manager = std::make_unique<KeyManager>();
    makeManager(manager.get(), true);
    QSignalSpy failure(manager.get(), &KeyManager::uploadFailure);
    QSignalSpy finished(manager.get(), &KeyManager::uploadFinished);
    manager->uploadKeystoreToServer("sync");
    QVERIFY(m_admin->waitForRequests(1));

    const QString kst = KeyStore::fileNameFor(kAccount);
    if (hang) {
        // While it is on its way the copy lies in the keys folder, readable by its owner only.
        QStringList entries = keysDirEntries();
        // With the store's file taken out, the one remaining entry is the upload copy, whatever
        // its name.
        entries.removeAll(kst);
        QCOMPARE(entries.size(), 1);
        // On Unix Qt reports the rights of the current user in addition to those of the owner, so
        // mode 0600 appears as these four flags when both are the same user.
        QCOMPARE(QFile::permissions(QDir(m_keysDir).filePath(entries.first())),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
    }
    if (outcome == "abort") {
        QVERIFY(manager->deleteKeys(QString(), QString()));
        // deleteKeys removes the store's file along with the upload copy, so here the folder ends
        // up empty, while the other outcomes keep the store's file.
        QVERIFY(keysDirEntries().isEmpty());
        return;
    }
    if (outcome == "destroyed") {
        // The folder is checked straight afterwards without running the event loop, so the copy
        // must be removed during the destruction itself and not by a deferred call.
        manager.reset();
        QCOMPARE(keysDirEntries(), QStringList { kst });
        return;
    }
    // Destroying the service cuts the open connection, which the manager must turn into an
    // ordinary upload failure.
    if (outcome == "lost")
        m_admin.reset();
    QTRY_COMPARE_WITH_TIMEOUT(failure.count() + finished.count(), 1, 10000);
    QCOMPARE(finished.count(), outcome == "accepted" ? 1 : 0);
    QCOMPARE(keysDirEntries(), QStringList { kst });
}

void TestKeyManager::mergeOfTheDownloadedKeystore()
{
    QVERIFY(m_admin->start());
    const Pair serverPair = newPair();
    // Thirty days back puts the server's key clearly behind the local one, which was added a
    // moment ago, and so fixes the order expected after the merge.
    const QDateTime older = QDateTime::currentDateTime().addDays(-30);
    const QByteArray password = "sync pass";
    m_admin->setStoredKeystore(makeCopy(keystoreXml({ { older, serverPair.privateKey } }), password));
    KeyManager manager;
    makeManager(&manager, true);
    QSignalSpy status(&manager, &KeyManager::syncStatusChanged);
    QSignalSpy fromServer(&manager, &KeyManager::getKeystoreFromServerFinished);
    QSignalSpy merged(&manager, &KeyManager::getKeystoreFinished);
    // The merge works from memory: with no usable temporary folder at all
    // (TMPDIR names a plain file) it still goes through.
    const QString notADir = QDir(TestEnv::freshDir("tmp")).filePath("not-a-folder");
    // Opening the temporary QFile for writing creates an empty plain file; the object closes it
    // again at the end of the statement.
    QVERIFY(QFile(notADir).open(QIODevice::WriteOnly));
    const QByteArray savedTmpDir = qgetenv("TMPDIR");
    // Set up before the variable changes, so the old value also comes back when a failed
    // comparison leaves the test early.
    const auto restoreTmpDir = qScopeGuard([savedTmpDir] { qputenv("TMPDIR", savedTmpDir); });
    qputenv("TMPDIR", QFile::encodeName(notADir));
    manager.getKeystoreFromServer(QString::fromLatin1(password));
    QTRY_COMPARE_WITH_TIMEOUT(merged.count(), 1, 10000);
    QCOMPARE(fromServer.count(), 1);
    QCOMPARE(fromServer.first().first().toString(), QString::fromLatin1(password));
    // A successful merge leaves the status at Downloading; its end is told by getKeystoreFinished.
    QCOMPARE(statuses(status), QList<int> { KeyManager::Downloading });

    // Both sides' keys, newest first, in memory and in the file.
    const QList<QSslKey> keys = manager.keyStore().privateKeys();
    QCOMPARE(keys.size(), 2);
    QCOMPARE(keys.at(0), m_localPair.privateKey);
    QCOMPARE(keys.at(1), serverPair.privateKey);
    // After the merge the public half of the newest key is pending, and that is the local one.
    QCOMPARE(manager.pendingPublicKey(), m_localPair.publicKey);
    // Without this the load below could be served from memory and would prove nothing about the
    // file.
    KeyStore::unloadAll();
    KeyStore reread;
    QVERIFY(reread.load(kAccount, kAccountPassword));
    QCOMPARE(reread.privateKeys().size(), 2);
    QCOMPARE(reread.privateKeys().at(1), serverPair.privateKey);

    const FakeAdminService::Request request = m_admin->requests().first();
    QCOMPARE(request.method, QByteArray("GET"));
    QCOMPARE(request.path, QByteArray("/microadmin/get-keystore"));
    QCOMPARE(request.header("authorization"), "Basic " + (kUser + ":" + kAccountPassword).toLatin1().toBase64());
}

void TestKeyManager::download_data()
{
    QTest::addColumn<QString>("serve"); // "copy", "error", "garbage", "array"
    QTest::addColumn<QString>("certificate"); // "ca", "untrusted"
    QTest::addColumn<QString>("pinned"); // "" or "untrusted": the HomeBridge certificate handed over
    QTest::addColumn<bool>("needChangePassword");
    QTest::addColumn<int>("status"); // the last status
    QTest::addColumn<int>("failure"); // getKeystoreFailure, -1 none
    QTest::addColumn<QString>("passwordSignal"); // "finished", "newPassword", ""
    QTest::addColumn<bool>("reachesService");

    using K = KeyManager;
    // The failure is HashMismatch because a wrong password shows only in the digest of the
    // decrypted text.
    QTest::newRow("a copy under another password is WrongPassword")
        << "copy"
        << "ca"
        << "" << false << int(K::WrongPassword) << int(K::HashMismatch) << "" << true;
    // The failure signal and the "finished" signal both come: a missing copy is reported but does
    // not stop the sync.
    QTest::newRow("no copy on the server is NoKeysForSync and goes on")
        << "error"
        << "ca"
        << "" << false << int(K::NoKeysForSync) << int(K::NoKeystoreOnServer) << "finished" << true;
    QTest::newRow("no copy with a password change asks for a new password")
        << "error"
        << "ca"
        << "" << true << int(K::NoKeysForSync) << int(K::NoKeystoreOnServer) << "newPassword" << true;
    QTest::newRow("an answer that is not JSON is a ParseError")
        << "garbage"
        << "ca"
        << "" << false << int(K::FailedToDownload) << int(K::ParseError) << "" << true;
    QTest::newRow("a JSON array is a ParseError")
        << "array"
        << "ca"
        << "" << false << int(K::FailedToDownload) << int(K::ParseError) << "" << true;
    // The TLS handshake fails before any HTTP is sent, which is why the service must count no
    // request.
    QTest::newRow("an untrusted certificate is a NetworkError before any request")
        << "error"
        << "untrusted"
        << "" << false << int(K::FailedToDownload) << int(K::NetworkError) << "" << false;
    // Differs from the row before in the handed-over certificate alone, which is enough to make
    // the same server acceptable.
    QTest::newRow("the HomeBridge certificate is accepted when handed over")
        << "error"
        << "untrusted"
        << "untrusted" << false << int(K::NoKeysForSync) << int(K::NoKeystoreOnServer) << "finished" << true;
    // The handed-over certificate takes the place of the CA and is not an addition to it, so a
    // server that passes without it is refused here.
    QTest::newRow("with a HomeBridge certificate a CA-signed one is refused")
        << "error"
        << "ca"
        << "untrusted" << false << int(K::FailedToDownload) << int(K::NetworkError) << "" << false;
}

void TestKeyManager::download()
{
    QFETCH(QString, serve);
    QFETCH(QString, certificate);
    QFETCH(QString, pinned);
    QFETCH(bool, needChangePassword);
    QFETCH(int, status);
    QFETCH(int, failure);
    QFETCH(QString, passwordSignal);
    QFETCH(bool, reachesService);

    const TestCa &ca = TestCa::instance();
    // The certificate has to be chosen before start().
    if (certificate == "untrusted")
        m_admin->setCertificate(ca.untrustedCertificate, ca.untrustedKey);
    QVERIFY(m_admin->start());
    using Answer = FakeAdminService::Answer;
    // "error" has no branch of its own: with no keystore stored, the service's standard answer
    // stands for the missing copy. In the "copy" case the password "other" differs from the "sync
    // pass" used for the download.
    if (serve == "copy")
        m_admin->setStoredKeystore(
            makeCopy(keystoreXml({ { QDateTime::currentDateTime(), newPair().privateKey } }), "other"));
    else if (serve == "garbage")
        m_admin->answer("GET", "/microadmin/get-keystore", { Answer::text("<html>maintenance</html>") });
    else if (serve == "array")
        m_admin->answer("GET", "/microadmin/get-keystore", { Answer::json("[1,2]") });

    KeyManager manager;
    makeManager(&manager, true);
    if (pinned == "untrusted")
        manager.setHomeBridgeCertificate(ca.untrustedCertificate);
    // Taken after makeManager has added the local pair, so the comparison at the end shows that a
    // failed download leaves the file byte for byte as it was.
    const QByteArray kstBefore = readAll(kstPath());
    QSignalSpy statusSpy(&manager, &KeyManager::syncStatusChanged);
    QSignalSpy failureSpy(&manager, &KeyManager::getKeystoreFailure);
    QSignalSpy finishedSpy(&manager, &KeyManager::getKeystoreFromServerFinished);
    QSignalSpy newPasswordSpy(&manager, &KeyManager::requestNewPassword);
    QSignalSpy mergedSpy(&manager, &KeyManager::getKeystoreFinished);
    manager.getKeystoreFromServer("sync pass", needChangePassword);
    // Every row expects a failure, which makes this signal a common end to wait for. The short
    // pause after it lets a surplus signal arrive before the counts are compared.
    QTRY_COMPARE_WITH_TIMEOUT(failureSpy.count(), 1, 10000);
    QTest::qWait(20);

    QCOMPARE(failureSpy.first().first().toInt(), failure);
    QCOMPARE(statuses(statusSpy), (QList<int> { KeyManager::Downloading, status }));
    QCOMPARE(finishedSpy.count(), passwordSignal == "finished" ? 1 : 0);
    QCOMPARE(newPasswordSpy.count(), passwordSignal == "newPassword" ? 1 : 0);
    if (!passwordSignal.isEmpty()) {
        const QSignalSpy &spy = passwordSignal == "finished" ? finishedSpy : newPasswordSpy;
        QCOMPARE(spy.first().first().toString(), QString("sync pass"));
    }
    QCOMPARE(mergedSpy.count(), 0);
    QCOMPARE(m_admin->requestCount(), reachesService ? 1 : 0);
    QCOMPARE(readAll(kstPath()), kstBefore);
}

void TestKeyManager::synchronousExistenceCheckGivesUpAfterItsTimeout()
{
    QVERIFY(m_admin->start());
    // The two answers serve the two calls in turn: the first is left hanging until the timeout,
    // the second says that there is no keystore.
    m_admin->answer("GET", "/microadmin/get-keystore",
        { FakeAdminService::Answer::hang(), FakeAdminService::Answer::json("{\"error\":\"none\"}") });
    KeyManager manager;
    makeManager(&manager, true);
    manager.setExistenceCheckTimeout(300);
    QSignalSpy checked(&manager, &KeyManager::keystoreExistsOnServerChecked);
    QElapsedTimer timer;
    timer.start();
    manager.checkKeystoreExistsOnServerSynchronously();
    QVERIFY(timer.elapsed() >= 270); // a coarse timer may fire 5% early
    QVERIFY(timer.elapsed() < 5000);
    QCOMPARE(checked.count(), 0);
    // A check without an answer changes nothing, so the default stands and the keystore still
    // counts as existing.
    QVERIFY(manager.keystoreExistsOnServer());

    // An answer that comes in time is handled before the call returns, not
    // at the end of a wait long enough that no machine's answer reaches it.
    manager.setExistenceCheckTimeout(60000);
    timer.restart();
    manager.checkKeystoreExistsOnServerSynchronously();
    // Half of the 60-second timeout: a call that sat out its whole wait would exceed it, while a
    // slow machine still has ample room.
    QVERIFY2(timer.elapsed() < 30000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(checked.count(), 1);
    QVERIFY(!manager.keystoreExistsOnServer());
}

void TestKeyManager::secretsStayOutOfTheLog()
{
    // Everything is logged during the upload, as secrets would be likeliest to appear at the most
    // talkative level.
    applyLogSetting("ROOT", "ALL");
    LogCapture log;
    m_registry->answerLine(kCheckLine, registryKeyLine(m_localPair.publicKey));
    KeyManager manager;
    makeManager(&manager, true);
    QSignalSpy importFinished(&manager, &KeyManager::importFinished);
    manager.uploadKeystoreToServer("sync secret");
    QTRY_COMPARE_WITH_TIMEOUT(importFinished.count(), 1, 10000);
    applyLogSetting("ROOT", "ERROR");

    const QByteArray copy = m_admin->requests().first().parts.first().body;
    const QByteArray credentials = (kUser + ":" + kAccountPassword).toLatin1().toBase64();
    // The searches below would also pass on an empty log. This line and the expected size message
    // prove that the capture worked and that the upload was really logged.
    QVERIFY(!log.lines().isEmpty());
    QCOMPARE(log.linesWith("encrypted keystore size: ").size(), 1);
    // Forty characters from the middle of the copy are searched for, so a log line holding just a
    // part around that point is found as well as one with the whole copy.
    QVERIFY(log.linesWith(QString::fromLatin1(copy.mid(copy.size() / 2, 40))).isEmpty());
    QVERIFY(log.linesWith(QString::fromLatin1(credentials)).isEmpty());
    QVERIFY(log.linesWith(kAccountPassword).isEmpty());
    QVERIFY(log.linesWith("sync secret").isEmpty());
    QVERIFY(log.linesWith("PRIVATE KEY").isEmpty());
}

// Runs with a QCoreApplication, so no display is needed. The include after it brings in the
// meta-object code, which a Q_OBJECT class declared in a source file requires.
QTEST_GUILESS_MAIN(TestKeyManager)
#include "tst_keymanager.moc"
