#pragma once

#include "HttpsPeerPolicy.h"

#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QSslError>
#include <QString>
#include <QStringList>

class QAuthenticator;
class QHttpMultiPart;
class QNetworkAccessManager;

// Sends one multipart/form-data request at a time (text fields, then file
// parts streamed from their files) and reports the outcome by success() or
// fail(). The owner fills the form, sends it and reads response(), or
// resultCode() and errorText() after a failure.
//
// TLS follows the owner's HttpsPeerPolicy (the system's CAs by default);
// certificate errors end the request. Credentials go only to https URLs.
class MultipartForm : public QObject
{
    Q_OBJECT
public:
    enum Method { POST = 0, PUT = 1 };
    Q_ENUM(Method)

    enum ResultCode {
        NoError = 0,
        FileNotFound = 1,
        NetworkFailure = 2,
        HttpStatusError = 3,
        AuthenticationFailed = 5,
    };

    explicit MultipartForm(QObject *parent = nullptr);
    ~MultipartForm() override;

    void addField(const QString &name, const QString &value);
    // With removeAfterUpload the file is deleted once the request has ended,
    // whatever its outcome (an abort included).
    void addFile(const QString &name, const QString &filePath, const QString &contentType, bool removeAfterUpload);
    // Forgets the parts and the response text (the response of a request still
    // running is kept) and keeps the last URL.
    void clear();

    // False when nothing was sent because a request is still running (the
    // form, its URL and its signals stay with that request). Other failures
    // are reported by fail(), possibly before this returns.
    bool send(const QString &url, Method method, const QString &userName, const QString &password);
    // Ends the running request without success() or fail().
    void abort();

    bool isRunning() const { return m_running; }
    QString response() const { return m_response; }
    QString errorText() const { return m_errorText; }
    int resultCode() const { return m_resultCode; }
    int networkError() const { return m_networkError; }
    QString url() const { return m_url; }
    Method method() const { return m_method; }

    void setPeerPolicy(const HttpsPeerPolicy &policy);
    HttpsPeerPolicy peerPolicy() const { return m_policy; }

    // Test seam: the access manager that sends the requests (the form makes
    // its own on the first send otherwise). Not owned.
    void setNetworkAccessManager(QNetworkAccessManager *manager);

signals:
    void success();
    void fail();

private slots:
    void onNetworkReplyFinished();
    void onNetworkReplyError(QNetworkReply::NetworkError code);
    void onNetworkReplySslErrors(const QList<QSslError> &errors);
    void onNetworkReplyEncrypted();
    void onNetworkReplyUploadProgress(qint64 bytesSent, qint64 bytesTotal);
    void onNetworkReplyReadyRead();
    void onNetworkAccessManagerAuthenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator);

private:
    struct Field
    {
        QString name;
        QString value;
    };
    struct File
    {
        QString name;
        QString filePath;
        QString contentType;
        bool removeAfterUpload;
    };

    QNetworkAccessManager *manager();
    void failBeforeSending(int resultCode, const QString &errorText, int networkError);
    void removeFilesOfRequest();

    QList<Field> m_fields;
    QList<File> m_files;
    // Files flagged for removal that belong to the request in flight.
    QStringList m_filesToRemove;
    QString m_errorText;
    bool m_running = false;
    bool m_aborted = false;
    QPointer<QNetworkReply> m_reply;
    QNetworkAccessManager *m_manager = nullptr;
    bool m_ownsManager = false;
    int m_resultCode = NoError;
    int m_networkError = 0;
    QString m_url;
    Method m_method = POST;
    QString m_response;
    HttpsPeerPolicy m_policy;
};
