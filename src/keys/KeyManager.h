#pragma once

#include "KeyStore.h"

#include <QMutex>
#include <QNetworkReply>
#include <QObject>
#include <QSslCertificate>
#include <QSslError>
#include <QSslKey>
#include <QString>

#include <openssl/types.h>

#include <functional>

class HttpsPeerPolicy;
class MultipartForm;
class QNetworkAccessManager;
class QTimer;

// Keeps one account's key pairs in step with the outside world: generates
// RSA pairs, publishes the newest public key on the account's home server,
// checks through the registry that the key the service hands out is one of
// the account's, imports and exports key-store files, and copies the whole
// key store to and from the home server's admin web service ("microadmin").
// Progress and outcome are reported only through signals.
//
// The admin calls trust the root CAs of SslData, or, once the account's
// HomeBridge certificate is known, exactly that certificate. A new pair
// enters the key store only after the home server accepted its public key.
class KeyManager : public QObject
{
    Q_OBJECT
public:
    enum KeySyncStatus {
        NoKey = 0,
        Ok = 1,
        Verifying = 2,
        Uploading = 3,
        FailedToVerify = 4,
        KeysDontMatch = 5,
        UserNotExist = 6,
        FailedToUpload = 7,
        Downloading = 8,
        FailedToDownload = 9,
        WrongPassword = 10,
        NoKeysForSync = 11,
    };
    Q_ENUM(KeySyncStatus)

    enum ImportError {
        NoKeyOnServer = 0,
        KeyMismatch = 1,
        CheckFailed = 2,
        NetworkError = 3,
        ParseError = 4,
        NoKeystoreOnServer = 5,
        HashMismatch = 6,
    };
    Q_ENUM(ImportError)

    // Makes an RSA key of the given size on a pool thread; null on failure.
    using KeyGenerator = std::function<EVP_PKEY *(int bits)>;

    explicit KeyManager(QObject *parent = nullptr);
    ~KeyManager() override;

    void setKeyStore(const KeyStore &store, bool check);
    KeyStore keyStore() const { return m_store; }
    void setMicroAdminHost(const QString &host);
    void setMicroAdminPort(unsigned short port);
    // The certificate of the account's HomeBridge record: when set, the admin
    // calls accept exactly this certificate and no other.
    void setHomeBridgeCertificate(const QSslCertificate &certificate);
    bool deleteKeys(const QString &fileName, const QString &keysDir);
    bool hasPrivateKeys() const;
    bool keystoreExistsOnServer() const { return m_keystoreExistsOnServer; }
    void setKeystoreExistsOnServer(bool value);

    KeySyncStatus syncStatus() const { return m_syncStatus; }
    KeySyncStatus previousSyncStatus() const { return m_previousSyncStatus; }
    QSslKey pendingPublicKey() const { return m_pendingPublicKey; }
    // The public key the registry holds for the account, as its last answer
    // named it; null before that.
    QSslKey serverPublicKey() const { return m_serverPublicKey; }
    // The URL of an admin web service call ("get-keystore", ...).
    QString adminUrl(const QString &call) const;

    // Seams with the specified values as defaults.
    void setUploadRetryInterval(int ms); // 10000
    void setExistenceCheckTimeout(int ms) { m_existenceCheckTimeoutMs = ms; } // 30000
    void setKeyGenerator(const KeyGenerator &generator); // empty: generateRsaKey
    void setKeyBits(int bits) { m_keyBits = bits; } // 4096
    MultipartForm *multipartForm() const { return m_form; }

    // RSA generation through OpenSSL's EVP interface, public exponent 65537.
    static EVP_PKEY *generateRsaKey(int bits);

    Q_INVOKABLE bool exportTo(const QString &fileName);
    Q_INVOKABLE bool importFrom(const QString &fileName);

signals:
    void startActivity(const QString &text);
    void endActivity();
    void newKey();
    void syncStatusChanged(KeyManager::KeySyncStatus previous, KeyManager::KeySyncStatus current);
    void uploadFinished();
    void uploadFailure();
    void syncEmptyKeystoreOccurred();
    void requestKeystoreSettings(int profileId);
    void importFinished();
    void importFailure(KeyManager::ImportError error);
    void getKeystoreFailure(KeyManager::ImportError error);
    void getKeystoreFinished();
    void publicKeyUploaded();
    void getKeystoreFromServerFinished(const QString &password);
    void keystoreExistsOnServerChecked();
    void requestKeyAction();
    void requestSendReportAction(const QString &url);
    void requestNewPassword(const QString &oldPassword);

public slots:
    void generateKeyPair();
    void generateKeyPairFinished();
    void checkTheKeyOnServer();
    void uploadKey();
    void uploadKeystoreToServer(const QString &password);
    void getKeystoreFromServer(const QString &password, bool needChangePassword = false);
    void onCheckKeystoreExistsOnServerFinished(QNetworkReply *reply);
    void checkKeystoreExistsOnServer();
    void checkKeystoreExistsOnServerSynchronously();
    void tryCheckTheKeyOnServer();
    void sendPublicKeyToServer();
    void handleRegistryReply();
    void onMultiPartFormFailed();
    void onMultiPartFormSuccess();
    void processDownloadKeystoreFinished(QNetworkReply *reply);
    void sslErrors(const QList<QSslError> &errors);

private:
    void setSyncStatus(KeySyncStatus status);
    void takeNewestPairAsPending();
    HttpsPeerPolicy adminPeerPolicy() const;
    QByteArray authorizationHeader() const;
    QNetworkReply *sendGetKeystore(void (KeyManager::*handler)(QNetworkReply *));
    void failUploadLocally(const QString &reason);
    void removeUploadFile();

    KeySyncStatus m_syncStatus = NoKey;
    KeySyncStatus m_previousSyncStatus = NoKey;
    MultipartForm *m_form;
    QString m_microAdminHost;
    quint16 m_microAdminPort = 446;
    QSslCertificate m_homeBridgeCertificate;
    QSslKey m_pendingPublicKey;
    QSslKey m_pendingPrivateKey;
    QSslKey m_serverPublicKey;
    quint16 m_retriesLeft = 0;
    QTimer *m_retryTimer;
    KeyStore m_store;
    bool m_keystoreExistsOnServer = true;
    bool m_keystoreCheckDone = false;
    bool m_newKeyPending = false;
    // The report was offered for the current run of failed uploads; an accepted upload ends the run.
    bool m_reportOffered = false;
    QMutex m_mutex;
    QString m_uploadFile; // the key-store copy being uploaded
    int m_existenceCheckTimeoutMs = 30000;
    int m_keyBits = 4096;
    KeyGenerator m_keyGenerator;
};
