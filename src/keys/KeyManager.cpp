/*
 * Drives an account's key checks and key generation as asynchronous steps joined by signals.
 * checkTheKeyOnServer() asks the registry and handleRegistryReply() sorts the answer: a key found
 * in the store ends in Ok, a foreign one raises requestKeyAction(), and a missing user or key
 * leads to generateKeyPair(). Generation runs on a pool thread and comes back through a future
 * watcher to generateKeyPairFinished(), which fills the pending pair and starts the upload. The
 * pending pair, the sync status and the try counter tie these steps together.
 */
#include "KeyManager.h"

#include "KeyPem_p.h"
#include "MultipartForm.h"
#include "NamedLogger.h"
#include "RandomBytes.h"
#include "RegistryAccessManager.h"
#include "RegistryReply.h"
#include "RegistryReplyParser.h"
#include "RegistryRequest.h"

#include <QFile>
#include <QFutureWatcher>
#include <QMutexLocker>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>

static NamedLogger logger("KeyManager");

namespace {

using PkeyHandle = std::shared_ptr<EVP_PKEY>;
using KeyWatcher = QFutureWatcher<PkeyHandle>;

// Empties the calling thread's OpenSSL error queue into one text, oldest error first. The queue is
// per thread, so call it on the thread where the failure happened; emptying it keeps old errors
// out of the next report.
QString openSslErrors()
{
    QStringList texts;
    while (const unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        texts.append(QString::fromLatin1(buffer));
    }
    return texts.join(QLatin1String("; "));
}

} // namespace

KeyManager::KeyManager(QObject *parent)
    : QObject(parent)
    , m_form(new MultipartForm(this))
    , m_retryTimer(new QTimer(this))
{
    // Both enums are signal arguments; registering them lets these signals cross threads through
    // queued connections.
    qRegisterMetaType<KeyManager::KeySyncStatus>();
    qRegisterMetaType<KeyManager::ImportError>();
    // The handlers run first, then endActivity() follows.
    connect(m_form, &MultipartForm::fail, this, &KeyManager::onMultiPartFormFailed);
    connect(m_form, &MultipartForm::success, this, &KeyManager::onMultiPartFormSuccess);
    connect(m_form, &MultipartForm::fail, this, &KeyManager::endActivity);
    connect(m_form, &MultipartForm::success, this, &KeyManager::endActivity);
    connect(m_retryTimer, &QTimer::timeout, this, &KeyManager::sendPublicKeyToServer);
    // One start() gives one further upload try, so each failed try has to start the timer again.
    m_retryTimer->setSingleShot(true);
    m_retryTimer->setInterval(10000);
    logger.debug(this) << Q_FUNC_INFO;
}

KeyManager::~KeyManager()
{
    logger.warn(this) << "Remove KeyManager";
    // The form is a child object and still alive here; the upload is aborted before the file it
    // was given is removed.
    m_form->abort();
    removeUploadFile();
}

void KeyManager::setUploadRetryInterval(int ms)
{
    m_retryTimer->setInterval(ms);
}

void KeyManager::setKeyGenerator(const KeyGenerator &generator)
{
    m_keyGenerator = generator;
}

void KeyManager::setSyncStatus(KeySyncStatus status)
{
    // A repeated status emits nothing and keeps the previous one. Going from Ok to Verifying
    // stores Ok as previous, and a second Verifying during a retry leaves it so.
    if (status == m_syncStatus)
        return;
    m_previousSyncStatus = m_syncStatus;
    m_syncStatus = status;
    emit syncStatusChanged(m_previousSyncStatus, m_syncStatus);
}

// Relies on the store listing its newest private key first, with publicKey() belonging to the same
// pair. An empty store leaves the pending pair as it was.
void KeyManager::takeNewestPairAsPending()
{
    const QList<QSslKey> privateKeys = m_store.privateKeys();
    if (privateKeys.isEmpty())
        return;
    m_pendingPublicKey = m_store.publicKey();
    m_pendingPrivateKey = privateKeys.first();
}

void KeyManager::setKeyStore(const KeyStore &store, bool check)
{
    QMutexLocker locker(&m_mutex);
    logger.debug(this) << Q_FUNC_INFO;
    // A store that is not loaded still replaces the old one, but the pending pair stays and
    // neither a check nor newKey() follows.
    m_store = store;
    if (!m_store.isLoaded())
        return;
    takeNewestPairAsPending();
    if (check) {
        // Mail workers hand the store over from their own threads; the check
        // talks to the network on the manager's thread.
        if (QThread::currentThread() == thread())
            checkTheKeyOnServer();
        else
            QMetaObject::invokeMethod(this, &KeyManager::checkTheKeyOnServer, Qt::QueuedConnection);
    }
    emit newKey();
}

void KeyManager::setMicroAdminHost(const QString &host)
{
    logger.debug(this) << Q_FUNC_INFO << host;
    m_microAdminHost = host;
}

void KeyManager::setMicroAdminPort(unsigned short port)
{
    logger.debug(this) << Q_FUNC_INFO << port;
    m_microAdminPort = port;
}

void KeyManager::setHomeBridgeCertificate(const QSslCertificate &certificate)
{
    logger.debug(this) << Q_FUNC_INFO << certificate.subjectDisplayName();
    m_homeBridgeCertificate = certificate;
}

bool KeyManager::hasPrivateKeys() const
{
    return !m_store.privateKeys().isEmpty();
}

void KeyManager::setKeystoreExistsOnServer(bool value)
{
    // Once the server check is done its result stands, and values set from outside are ignored.
    if (!m_keystoreCheckDone)
        m_keystoreExistsOnServer = value;
}

bool KeyManager::deleteKeys(const QString &fileName, const QString &keysDir)
{
    logger.debug(this) << Q_FUNC_INFO;
    // The running upload is stopped and its file copy removed before the store deletes its own
    // files.
    m_form->abort();
    removeUploadFile();
    return m_store.deleteKeys(fileName, keysDir);
}

bool KeyManager::exportTo(const QString &fileName)
{
    logger.debug(this) << Q_FUNC_INFO << ", fileName=" << fileName;
    return m_store.exportTo(fileName);
}

bool KeyManager::importFrom(const QString &fileName)
{
    logger.debug(this) << Q_FUNC_INFO << ", fileName=" << fileName;
    const bool imported = m_store.importFrom(fileName);
    takeNewestPairAsPending();
    logger.debug(this) << "keystore size after import: " << m_store.privateKeys().size();
    return imported;
}

void KeyManager::checkTheKeyOnServer()
{
    logger.debug(this) << Q_FUNC_INFO;
    // Counts tries, not extra retries: failures take it to 3, 2, 1 and 0, so the fourth failed
    // request is the final one.
    m_retriesLeft = 4;
    emit startActivity(QStringLiteral("Trying to verify the key on server"));
    tryCheckTheKeyOnServer();
}

void KeyManager::tryCheckTheKeyOnServer()
{
    logger.debug(this) << Q_FUNC_INFO;
    // On a retry the status is Verifying already, so listeners see no second change.
    setSyncStatus(Verifying);
    QVariantMap fields;
    fields.insert(QStringLiteral("EMAIL"), m_store.normalizedUserName());
    NorvaneMail::RegistryReply *reply = NorvaneMail::RegistryAccessManager::post(
        RegistryRequest(RegistryRequest::GET_DOMAIN_USER_INFO, fields), false);
    // Owned here until answered, so a manager that goes away takes it along.
    reply->setParent(this);
    // Success and error share one slot, which tells them apart by the reply's status.
    connect(reply, &NorvaneMail::RegistryReply::finished, this, &KeyManager::handleRegistryReply);
    connect(reply, &NorvaneMail::RegistryReply::error, this, &KeyManager::handleRegistryReply);
}

void KeyManager::handleRegistryReply()
{
    logger.debug(this) << Q_FUNC_INFO;
    // Works only when invoked by a reply's signal; a direct call finds no sender and does nothing.
    auto *reply = qobject_cast<NorvaneMail::RegistryReply *>(sender());
    if (!reply)
        return;
    const int type = reply->requestType();
    const int status = reply->status();
    const QString text = reply->response();
    // The slot runs inside the reply's own signal, so deletion waits for the event loop.
    // Everything needed has been read by now.
    reply->deleteLater();
    if (type != RegistryRequest::GET_DOMAIN_USER_INFO)
        return;

    // The registry does not know the user, which is a final answer and not a failed try: no retry
    // is used up and a first pair is made.
    if (status == NorvaneMail::RegistryReplyStatus::FailedNotExists) {
        setSyncStatus(UserNotExist);
        generateKeyPair();
        return;
    }
    if (status == NorvaneMail::RegistryReplyStatus::Ok) {
        QSslKey serverKey;
        const QByteArray pem = NorvaneMail::RegistryReplyParser::parseKey(text);
        if (!pem.isEmpty())
            serverKey = QSslKey(pem, QSsl::Rsa, QSsl::Pem, QSsl::PublicKey);
        // Kept even when null, so serverPublicKey() reflects the latest successful answer and not
        // an older key.
        m_serverPublicKey = serverKey;
        emit endActivity();
        // An empty answer and a key that does not parse look alike here: both are null and lead to
        // a new pair.
        if (serverKey.isNull()) {
            logger.info(this) << "No key on server generating new key pair";
            emit importFailure(NoKeyOnServer);
            generateKeyPair();
        } else if (m_store.containsPublicKey(serverKey)) {
            setSyncStatus(Ok);
            logger.info(this) << "Public key matches the one on server";
            emit importFinished();
        } else {
            logger.debug(this) << "Key mismatch";
            logger.trace(this) << "The key on server" << serverKey.toPem();
            setSyncStatus(KeysDontMatch);
            emit importFailure(KeyMismatch);
            emit requestKeyAction();
            logger.debug(this) << "requestKeyAction signal generated";
        }
        return;
    }
    // The counter is unsigned, so taking 1 from 0 would wrap to 65535. With 0 left, as when
    // tryCheckTheKeyOnServer() is called on its own at first, one failure is final.
    if (m_retriesLeft > 0)
        --m_retriesLeft;
    if (m_retriesLeft == 0) {
        setSyncStatus(FailedToVerify);
        emit importFailure(CheckFailed);
    } else {
        tryCheckTheKeyOnServer();
    }
}

EVP_PKEY *KeyManager::generateRsaKey(int bits)
{
    EVP_PKEY_CTX *context = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    BIGNUM *exponent = BN_new();
    EVP_PKEY *key = nullptr;
    // The chain stops at the first failure, so a null context or exponent never reaches the calls
    // after it. The EVP calls report failure as 0 or less, BN_set_word() as 0.
    if (!context || !exponent || !BN_set_word(exponent, RSA_F4) || EVP_PKEY_keygen_init(context) <= 0
        || EVP_PKEY_CTX_set_rsa_keygen_bits(context, bits) <= 0
        || EVP_PKEY_CTX_set1_rsa_keygen_pubexp(context, exponent) <= 0 || EVP_PKEY_generate(context, &key) <= 0) {
        logger.error() << "RSA key generation failed:" << openSslErrors();
        EVP_PKEY_free(key);
        key = nullptr;
    }
    // The set1 call copied the exponent, so it is still owned here and is freed on success and
    // failure alike. The key passes to the caller.
    BN_free(exponent);
    EVP_PKEY_CTX_free(context);
    return key;
}

void KeyManager::generateKeyPair()
{
    logger.debug(this) << Q_FUNC_INFO;
    seedOpenSslRandom();
    auto *watcher = new KeyWatcher(this);
    connect(watcher, &KeyWatcher::finished, this, &KeyManager::generateKeyPairFinished);
    // The job gets copies of the generator and the size and never touches the manager, which may
    // be gone before a long generation ends.
    const KeyGenerator generator = m_keyGenerator ? m_keyGenerator : KeyGenerator(&KeyManager::generateRsaKey);
    const int bits = m_keyBits;
    // The shared handle frees the key with EVP_PKEY_free even if nobody collects the result; a
    // null key is harmless to it.
    const QFuture<PkeyHandle> future = QtConcurrent::run(
        QThreadPool::globalInstance(), [generator, bits] { return PkeyHandle(generator(bits), EVP_PKEY_free); });
    logger.warn(this) << "set future";
    // Set after the connection was made, so that a very quick job cannot finish unnoticed.
    watcher->setFuture(future);
}

void KeyManager::generateKeyPairFinished()
{
    logger.warn(this) << "future finished";
    // Each generation has its own watcher, so the sender identifies the run whose result is read.
    auto *watcher = dynamic_cast<KeyWatcher *>(sender());
    if (!watcher)
        return;
    const PkeyHandle key = watcher->result();
    watcher->deleteLater();
    QSslKey publicKey;
    QSslKey privateKey;
    // A failed generation arrives as a null key and ends here as a failed upload, with the earlier
    // pending pair untouched.
    if (!KeyPem::splitPair(key.get(), &publicKey, &privateKey)) {
        logger.error(this) << "RSA key generation yielded no usable key";
        setSyncStatus(FailedToUpload);
        emit uploadFailure();
        return;
    }
    // The pair is only pending: the store is not changed here, and the flag marks the pair as new
    // for the steps after the upload.
    m_pendingPublicKey = publicKey;
    m_pendingPrivateKey = privateKey;
    m_newKeyPending = true;
    sendPublicKeyToServer();
}

void KeyManager::uploadKey()
{
    logger.debug(this) << Q_FUNC_INFO;
    // A pending key, perhaps a newly generated one, goes before the store's. Only the public half
    // is filled in from the store; with neither available the upload fails at once, without a
    // request.
    if (m_pendingPublicKey.isNull())
        m_pendingPublicKey = m_store.publicKey();
    if (m_pendingPublicKey.isNull())
        emit uploadFailure();
    else
        sendPublicKeyToServer();
}
