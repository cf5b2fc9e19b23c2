#pragma once

#include "ServerThread.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

class FakeAdminServer;

// An HTTPS web service for tests, on 127.0.0.1 with TestCa's server
// certificate, on a thread of its own (a client that waits in a nested event
// loop or blocks its thread is still served). It records every request and
// answers from a script; paths without a script are played as a home
// server's admin web service ("microadmin") that keeps one key-store copy:
//   GET  /microadmin/get-keystore      {"keystore":"<copy>"}, or {"error":...} when none
//   PUT  /microadmin/upload-keystore   keeps the "keystore" part's body
//   PUT  /microadmin/update-public-key keeps the "key" part's body
// both uploads answer {"code":200,"status":"OK"}. With credentials set, a
// request without the matching Basic authorisation gets 401 and a Basic
// challenge. Anything else gets 404.
class FakeAdminService
{
public:
    struct Part
    {
        QString name;
        QString fileName; // empty for a text part
        QByteArray contentType;
        QByteArray body;
    };

    struct Request
    {
        QByteArray method;
        QByteArray path; // with its query, as sent
        QList<QPair<QByteArray, QByteArray>> headers; // names in lower case
        QByteArray body;
        QList<Part> parts; // the multipart/form-data parts, when the body is one

        QByteArray header(const QByteArray &name) const; // first value, empty when absent
        bool hasHeader(const QByteArray &name) const;
    };

    struct Answer
    {
        enum Action {
            Respond, // status, headers and body, then close
            Hang, // read the request and never answer
            Close, // close the connection without an answer
        };
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        Action action = Respond;

        static Answer json(const QByteArray &body, int status = 200);
        static Answer text(const QByteArray &body, int status = 200);
        static Answer hang();
        static Answer close();
    };

    FakeAdminService();
    ~FakeAdminService();
    FakeAdminService(const FakeAdminService &) = delete;
    FakeAdminService &operator=(const FakeAdminService &) = delete;

    // Before start(): another certificate (TestCa's untrusted one, say), or plain HTTP.
    void setCertificate(const QSslCertificate &certificate, const QSslKey &key);
    void setPlain(bool plain) { m_plain = plain; }
    bool start();
    quint16 port() const { return m_port; }
    // "https://127.0.0.1:<port>" (or http when plain).
    QString baseUrl() const;

    // Answers for method and path (without query), used in turn; the last one
    // stays for further requests.
    void answer(const QByteArray &method, const QByteArray &path, const QList<Answer> &answers);
    // Only requests with Basic authorisation of user:password are served.
    void setCredentials(const QString &user, const QString &password);
    // The key-store copy the default get-keystore serves (empty: none).
    void setStoredKeystore(const QByteArray &copy);
    QByteArray storedKeystore() const;
    QByteArray storedPublicKey() const;

    QList<Request> requests() const;
    int requestCount() const;
    // TCP connections accepted, whether their handshake passed or not.
    int connectionCount() const;
    void clearLog();
    // Runs the caller's event loop until count requests in all arrived, or ms passed.
    bool waitForRequests(int count, int ms = 10000) const;

    // Splits a multipart body by the boundary of its Content-Type.
    static QList<Part> parseMultipart(const QByteArray &contentType, const QByteArray &body);

private:
    friend class FakeAdminServer;
    Answer answerFor(const Request &request);
    void recordConnection();

    ServerThread m_serverThread;
    QSslCertificate m_certificate;
    QSslKey m_key;
    bool m_plain = false;
    quint16 m_port = 0;

    mutable QMutex m_mutex;
    QHash<QByteArray, QList<Answer>> m_answers;
    QByteArray m_credentials; // "user:password" base64, empty when not checked
    QByteArray m_storedKeystore;
    QByteArray m_storedPublicKey;
    QList<Request> m_requests;
    int m_connections = 0;
};
