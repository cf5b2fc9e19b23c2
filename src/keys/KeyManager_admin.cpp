// The calls of KeyManager to the home server's admin web service.
#include "KeyManager.h"

#include "HttpsPeerPolicy.h"
#include "KeystoreCipher.h"
#include "MultipartForm.h"
#include "NamedLogger.h"
#include "SslData.h"

#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QTimer>
#include <QUuid>

static NamedLogger logger("KeyManager");

namespace {

// Length in bytes of a Keccak-256 digest. It must stay in step with keccak256, because
// openKeystoreCopy cuts this many bytes from the end of a copy.
const int kDigestSize = 32;

// Keccak_256 uses the original Keccak padding, so its digests differ from those of Sha3_256 for
// the same data. With the other algorithm, copies already on the server would fail the digest
// check.
QByteArray keccak256(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Keccak_256);
}

// Ciphertext + Keccak-256 of the plaintext, in base64 with "_" for "=".
QByteArray makeKeystoreCopy(const QByteArray &xml, const QByteArray &password)
{
    const QByteArray ciphertext = encryptKeystoreData(xml, password);
    // An empty ciphertext is taken as a failure and handed on as an empty copy, which is what
    // uploadKeystoreToServer tests for.
    if (ciphertext.isEmpty())
        return QByteArray();
    // The digest goes last, where its fixed size lets the reader split the two parts. For example,
    // 101 bytes of ciphertext give 133 raw bytes and 180 base64 characters, the last two of them
    // "=" and so sent as "__".
    QByteArray copy = (ciphertext + keccak256(xml)).toBase64();
    copy.replace('=', '_');
    return copy;
}

// The plaintext of a copy when its digest matches; ok false otherwise.
QByteArray openKeystoreCopy(QByteArray copy, const QByteArray &password, bool *ok)
{
    *ok = false;
    // Standard base64 has no underscore of its own, so this undoes the swap without ambiguity.
    copy.replace('_', '=');
    const QByteArray raw = QByteArray::fromBase64(copy);
    // Without at least one byte before the digest there is nothing to decrypt: 32 raw bytes are
    // refused, 33 leave one byte of ciphertext.
    if (raw.size() <= kDigestSize)
        return QByteArray();
    const QByteArray plain = decryptKeystoreData(raw.left(raw.size() - kDigestSize), password);
    // The digest is taken of the decrypted text, so a wrong password and a damaged copy both end
    // here and can't be told apart. An empty plaintext is refused as well.
    if (plain.isEmpty() || keccak256(plain) != raw.right(kDigestSize))
        return QByteArray();
    *ok = true;
    return plain;
}

QString domainOf(const QString &address)
{
    return address.mid(address.indexOf(QLatin1Char('@')) + 1);
}

} // namespace

QString KeyManager::adminUrl(const QString &call) const
{
    // A configured host wins; otherwise the service is looked for on the account's own mail
    // domain. That domain comes from the key store, so the store has to be loaded by then.
    const QString host = m_microAdminHost.isEmpty() ? domainOf(m_store.normalizedUserName()) : m_microAdminHost;
    return QStringLiteral("https://%1:%2/microadmin/%3").arg(host).arg(m_microAdminPort).arg(call);
}

// Decides which server certificate is accepted: the HomeBridge's own when one is known, otherwise
// whatever chains to the root certificates of SslData. Downloads and form uploads both take their
// policy from here, so the rule stays the same for both.
HttpsPeerPolicy KeyManager::adminPeerPolicy() const
{
    HttpsPeerPolicy policy;
    if (!m_homeBridgeCertificate.isNull())
        policy.setPinnedCertificate(m_homeBridgeCertificate);
    else
        policy.setCaCertificates(SslData::instance()->rootCaCertificates());
    return policy;
}

// Signs in with the password held by the key store. The password passed to the download and upload
// calls is used for encrypting the copy and isn't sent here.
QByteArray KeyManager::authorizationHeader() const
{
    const QByteArray credentials
        = QStringLiteral("%1:%2").arg(m_store.normalizedUserName(), m_store.password()).toLatin1();
    return "Basic " + credentials.toBase64();
}

// Shared by the download and the existence check, which differ only in the handler. The handler
// gets the reply from the manager's finished signal and has to release both the reply and its
// manager. The answer is delivered from the event loop, so a caller still has time to attach
// properties to the returned reply.
QNetworkReply *KeyManager::sendGetKeystore(void (KeyManager::*handler)(QNetworkReply *))
{
    // One access manager per request, gone with its answer (or with the manager).
    auto *network = new QNetworkAccessManager(this);
    connect(network, &QNetworkAccessManager::finished, this, handler);
    QNetworkRequest request(QUrl(adminUrl(QStringLiteral("get-keystore"))));
    // A redirect isn't followed, so the Authorization header set below goes to no other address.
    // The redirect answer itself reaches the handler like any other.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    const HttpsPeerPolicy policy = adminPeerPolicy();
    policy.apply(&request);
    request.setRawHeader("Authorization", authorizationHeader());
    QNetworkReply *reply = network->get(request);
    // This slot only writes the errors to the log; the lambda connected next lets the policy
    // decide on them.
    connect(reply, &QNetworkReply::sslErrors, this, &KeyManager::sslErrors);
    // The policy is captured by value because the local one is gone before the handshake starts.
    // With the reply as context, the connection ends together with it.
    connect(reply, &QNetworkReply::sslErrors, reply,
        [reply, policy](const QList<QSslError> &errors) { policy.handleSslErrors(reply, errors); });
    // Runs after the handshake and before the request is transmitted, also when Qt found no
    // certificate error to report. Qt emits encrypted once per connection, and the fresh manager
    // means a fresh connection for each request. An abort still leads to finished, so the handler
    // takes its error path.
    connect(reply, &QNetworkReply::encrypted, reply, [reply, policy] {
        if (!policy.acceptsPeer(reply)) {
            logger.error() << "the admin service's certificate is not the HomeBridge's; request aborted";
            reply->abort();
        }
    });
    return reply;
}

// Takes no decision and ignores nothing; it only leaves a trace of why a handshake failed.
void KeyManager::sslErrors(const QList<QSslError> &errors)
{
    for (const QSslError &error : errors)
        logger.error(this) << "Ssl error: " << int(error.error()) << ":" << error.errorString();
}

void KeyManager::getKeystoreFromServer(const QString &password, bool needChangePassword)
{
    logger.debug(this) << Q_FUNC_INFO;
    setSyncStatus(Downloading);
    logger.debug(this) << "Download keystore from server"
                       << "domain=" << domainOf(m_store.normalizedUserName())
                       << "url=" << adminUrl(QStringLiteral("get-keystore"));
    emit startActivity(tr("Downloading keystore from server..."));
    QNetworkReply *reply = sendGetKeystore(&KeyManager::processDownloadKeystoreFinished);
    // The password and the flag travel on the reply and not in members, so each answer is handled
    // with the values of its own request.
    reply->setProperty("password", password.toUtf8());
    reply->setProperty("need_change_password", needChangePassword);
}

// Ends a download. The checks run from the outside in: transport, JSON, the service's own error,
// the digest, then the merge into the store. A failure at one stage emits getKeystoreFailure with
// its reason and stops there.
void KeyManager::processDownloadKeystoreFinished(QNetworkReply *reply)
{
    logger.debug(this) << Q_FUNC_INFO;
    // The manager is still emitting its signal here, so both objects are deleted later from the
    // event loop and not at once.
    reply->deleteLater();
    reply->manager()->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        logger.error(this) << "Download keystore error: error code - " << reply->error() << " error string - "
                           << reply->errorString();
        setSyncStatus(FailedToDownload);
        emit getKeystoreFailure(NetworkError);
        emit endActivity();
        return;
    }
    const QByteArray body = reply->readAll();
    const QByteArray passwordBytes = reply->property("password").toByteArray();
    const bool needChangePassword = reply->property("need_change_password").toBool();
    const QString password = QString::fromUtf8(passwordBytes);

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    // Valid JSON such as an array passes the parser but has no members to look up, hence the
    // second test.
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        logger.error(this) << "Error occurred while parsing json data: "
                           << (document.isNull() ? parseError.errorString() : QStringLiteral("not an object"));
        setSyncStatus(FailedToDownload);
        emit getKeystoreFailure(ParseError);
        return;
    }
    const QJsonObject object = document.object();
    // An "error" member is taken to mean that no keystore was exported yet. The failure is
    // reported, but the password is still passed on as after a successful download, so a first
    // upload can follow.
    if (object.contains(QLatin1String("error"))) {
        logger.error(this) << "No exported keystore for this user";
        setSyncStatus(NoKeysForSync);
        emit getKeystoreFailure(NoKeystoreOnServer);
        if (needChangePassword)
            emit requestNewPassword(password);
        else
            emit getKeystoreFromServerFinished(password);
        return;
    }

    bool digestMatches = false;
    const QByteArray xml = openKeystoreCopy(
        object.value(QLatin1String("keystore")).toString().toLatin1(), passwordBytes, &digestMatches);
    // A missing or non-text "keystore" member becomes an empty string, which is too short for a
    // copy, so it is also reported as a wrong password.
    if (!digestMatches) {
        logger.error(this) << "Decrypted keystore data hash not equal original keystore data hash";
        setSyncStatus(WrongPassword);
        emit getKeystoreFailure(HashMismatch);
        emit endActivity();
        return;
    }
    // Merged from memory: the plain key store never touches the disk outside
    // the account's own file.
    const bool merged = m_store.importFromData(xml);
    takeNewestPairAsPending();
    logger.debug(this) << "keystore size after import: " << m_store.privateKeys().size();
    // False also covers content that was read only in part. Keys found before the fault stay in
    // the local store even then.
    if (!merged) {
        // Uploading now would replace the server's copy with less than it holds.
        logger.error(this) << "The downloaded keystore could not be merged into the local one";
        setSyncStatus(FailedToDownload);
        emit getKeystoreFailure(ParseError);
        emit endActivity();
        return;
    }
    if (needChangePassword)
        emit requestNewPassword(password);
    else
        emit getKeystoreFromServerFinished(password);
    emit getKeystoreFinished();
}

void KeyManager::checkKeystoreExistsOnServer()
{
    logger.debug(this) << Q_FUNC_INFO << "Downloading keystore from server"
                       << "domain=" << domainOf(m_store.normalizedUserName())
                       << "url=" << adminUrl(QStringLiteral("get-keystore"));
    sendGetKeystore(&KeyManager::onCheckKeystoreExistsOnServerFinished);
}

// Blocks the caller but not its thread's events: the nested loop goes on delivering them, so other
// slots of this object can run before the call returns.
void KeyManager::checkKeystoreExistsOnServerSynchronously()
{
    logger.debug(this) << Q_FUNC_INFO << "Downloading keystore from server"
                       << "domain=" << domainOf(m_store.normalizedUserName())
                       << "url=" << adminUrl(QStringLiteral("get-keystore"));
    QNetworkReply *reply = sendGetKeystore(&KeyManager::onCheckKeystoreExistsOnServerFinished);
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    // Connected after the handler, so the answer is handled before the loop ends.
    connect(reply->manager(), &QNetworkAccessManager::finished, &loop, &QEventLoop::quit);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    // The timeout only ends the wait. The request goes on, and its handler still runs if the
    // answer comes later.
    timer.start(m_existenceCheckTimeoutMs);
    loop.exec();
}

// Sets m_keystoreExistsOnServer and m_keystoreCheckDone from the answer. After a network or parse
// error both keep their values, yet the signal is emitted all the same, so a listener has to look
// at m_keystoreCheckDone.
void KeyManager::onCheckKeystoreExistsOnServerFinished(QNetworkReply *reply)
{
    logger.debug(this) << Q_FUNC_INFO;
    reply->deleteLater();
    reply->manager()->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        logger.error(this) << "Check keystore on server error: error code - " << reply->error() << " error string - "
                           << reply->errorString();
        emit keystoreExistsOnServerChecked();
        return;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(reply->readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        logger.error(this) << Q_FUNC_INFO << "Error occurred while parsing json data: "
                           << (document.isNull() ? parseError.errorString() : QStringLiteral("not an object"));
        emit keystoreExistsOnServerChecked();
        return;
    }
    // Only the presence of "error" counts. The copy isn't decrypted, so this needs no
    // synchronisation password.
    m_keystoreExistsOnServer = !document.object().contains(QLatin1String("error"));
    m_keystoreCheckDone = true;
    emit keystoreExistsOnServerChecked();
}

// Can be called more than once for the same upload: an empty path means there is nothing left to
// do.
void KeyManager::removeUploadFile()
{
    if (m_uploadFile.isEmpty())
        return;
    if (QFile::exists(m_uploadFile) && !QFile::remove(m_uploadFile))
        logger.error(this) << "cannot remove the upload file" << m_uploadFile;
    m_uploadFile.clear();
}

// Ends an upload that failed before anything was sent. Unlike onMultiPartFormFailed it doesn't
// start the retry timer.
void KeyManager::failUploadLocally(const QString &reason)
{
    logger.error(this) << reason;
    removeUploadFile();
    setSyncStatus(FailedToUpload);
    emit uploadFailure();
    emit endActivity();
}

void KeyManager::uploadKeystoreToServer(const QString &password)
{
    logger.debug(this) << Q_FUNC_INFO;
    if (m_store.privateKeys().isEmpty()) {
        logger.error(this) << "You don't have any keys for synchronization. Please generate a new key or use a "
                              "different synchronization location (file or security cloud)";
        setSyncStatus(NoKeysForSync);
        emit uploadFailure();
        emit endActivity();
        emit syncEmptyKeystoreOccurred();
        return;
    }
    // Tested before any state changes: going on would clear the form and remove the file that the
    // running upload is using.
    if (m_form->isRunning()) {
        logger.error(this) << "Upload keystore: another upload is in progress";
        emit uploadFailure();
        emit endActivity();
        return;
    }
    setSyncStatus(Uploading);
    logger.debug(this) << "Upload keystore to server"
                       << "domain=" << domainOf(m_store.normalizedUserName())
                       << "url=" << adminUrl(QStringLiteral("upload-keystore"));
    emit startActivity(tr("Uploading keystore to server..."));
    takeNewestPairAsPending();

    m_form->clear();
    const QString xml = m_store.toXml();
    // An empty XML text means that the store couldn't be written out. It becomes an empty copy, so
    // both failures share the branch below.
    const QByteArray copy = xml.isEmpty() ? QByteArray() : makeKeystoreCopy(xml.toUtf8(), password.toUtf8());
    if (copy.isEmpty()) {
        failUploadLocally(QStringLiteral("Upload keystore: the keystore copy could not be made"));
        return;
    }
    // The copy is guessable offline under the synchronisation password: its length only.
    logger.debug(this) << "encrypted keystore size: " << copy.size();

    // Has to come before the new path is set, or the name of a file left by an earlier upload
    // would be lost.
    removeUploadFile();
    m_uploadFile = QDir(KeyStore::keysDir()).filePath(QUuid::createUuid().toString());
    QFile file(m_uploadFile);
    // NewOnly refuses an existing file instead of truncating it.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        // Forgotten first, so that failUploadLocally doesn't delete a file that this call did not
        // create.
        m_uploadFile.clear();
        failUploadLocally(QStringLiteral("Upload keystore: cannot create the upload file: ") + file.errorString());
        return;
    }
    // The rights are narrowed before the first byte is written. The size comparison catches a
    // short write, and flush brings out errors that buffering would hide until close.
    const bool written = file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        && file.write(copy) == copy.size() && file.flush();
    file.close();
    if (!written) {
        failUploadLocally(QStringLiteral("Upload keystore: cannot write the upload file"));
        return;
    }
    m_form->addFile(QStringLiteral("keystore"), m_uploadFile, QStringLiteral("application/octet-stream"), true);
    m_form->setPeerPolicy(adminPeerPolicy());
    m_form->send(adminUrl(QStringLiteral("upload-keystore")), MultipartForm::PUT, m_store.normalizedUserName(),
        m_store.password());
}

void KeyManager::sendPublicKeyToServer()
{
    logger.debug(this) << Q_FUNC_INFO;
    if (m_form->isRunning()) {
        // The running upload's outcome decides; a failure brings the next retry.
        logger.debug(this) << "another upload is in progress; the public key waits";
        return;
    }
    // A pair still waiting for the server goes first; without one the store's current key is sent
    // again.
    const QSslKey publicKey = m_pendingPublicKey.isNull() ? m_store.publicKey() : m_pendingPublicKey;
    if (publicKey.isNull()) {
        logger.error(this) << "No public key to upload";
        setSyncStatus(FailedToUpload);
        emit uploadFailure();
        return;
    }
    setSyncStatus(Uploading);
    logger.debug(this) << "Sending newly generated key"
                       << "domain=" << domainOf(m_store.normalizedUserName())
                       << "url=" << adminUrl(QStringLiteral("update-public-key"));
    emit startActivity(tr("Uploading public key to server..."));
    m_form->clear();
    // Remembered for onMultiPartFormSuccess. A key that came from the store equals the current one
    // there and isn't added twice.
    m_pendingPublicKey = publicKey;
    // The PEM is encoded as a whole, which hides its line breaks and its own padding; the outer
    // "=" is swapped as in the keystore copy.
    QByteArray text = publicKey.toPem().toBase64();
    text.replace('=', '_');
    logger.debug(this) << "key=" << text;
    m_form->addField(QStringLiteral("key"), QString::fromLatin1(text));
    m_form->setPeerPolicy(adminPeerPolicy());
    m_form->send(adminUrl(QStringLiteral("update-public-key")), MultipartForm::PUT, m_store.normalizedUserName(),
        m_store.password());
}

void KeyManager::onMultiPartFormSuccess()
{
    logger.trace(this) << Q_FUNC_INFO << "m_multipartForm.response=" << m_form->response();
    removeUploadFile();
    const QString response = m_form->response();
    // A completed transfer isn't enough: the answer must contain both "200" and "OK" to count as
    // accepted.
    if (!response.contains(QLatin1String("200")) || !response.contains(QLatin1String("OK"))) {
        // Refused by the service: a failure, and none of the follow-ups.
        onMultiPartFormFailed();
        return;
    }
    // A new pair enters the local store only after the service has accepted the upload, so a
    // failed upload leaves the store's keys as they were. A pair that is already current is
    // skipped.
    if (!m_pendingPublicKey.isNull() && m_store.publicKey() != m_pendingPublicKey) {
        m_store.addKeyPair(m_pendingPublicKey, m_pendingPrivateKey);
        emit newKey();
    }
    setSyncStatus(Ok);
    m_reportOffered = false;
    // Cleared only after addKeyPair has used both halves.
    m_pendingPublicKey = QSslKey();
    m_pendingPrivateKey = QSslKey();
    emit uploadFinished();

    // One form serves both uploads, so the address it was sent to tells which follow-up is due.
    const QString url = m_form->url();
    if (url.contains(QLatin1String("upload-keystore"))) {
        m_keystoreExistsOnServer = true;
        checkTheKeyOnServer();
    } else if (url.contains(QLatin1String("update-public-key")) && m_newKeyPending) {
        m_newKeyPending = false;
        emit publicKeyUploaded();
    }
}

// Reached for failed transfers and, through onMultiPartFormSuccess, for refused ones.
void KeyManager::onMultiPartFormFailed()
{
    removeUploadFile();
    setSyncStatus(FailedToUpload);
    logger.error(this) << "Error code: " << m_form->resultCode() << "Network error code: " << m_form->networkError();
    // An unknown host leaves m_reportOffered alone, so a later failure of another kind can still
    // offer the report.
    if (m_form->resultCode() == MultipartForm::NetworkFailure
        && m_form->networkError() == QNetworkReply::HostNotFoundError) {
        logger.error(this)
            << "Host not Found. Failed to upload public key to the server. Check your internet connection.";
    } else if (!m_reportOffered) {
        // Asked once while the uploads keep failing, not at every retry.
        m_reportOffered = true;
        emit requestSendReportAction(m_form->url());
    } else {
        logger.debug(this) << "the report was offered at the first of these failures";
    }
    // Started after each of these failures, whether or not a report was offered.
    m_retryTimer->start();
    emit uploadFailure();
}
