#pragma once

#include "LineEndWatch.h"
#include "TlsPeerPolicy.h"

#include <QObject>
#include <QTimer>

class NamedLogger;

// Common base of the POP3 and SMTP sessions. One session object drives one
// connection to one mail server for one run: create it, set the server
// settings, connect to its signals, call start(), and release it (deferred)
// on the first disconnected() or error().
//
// TLS peers are always verified (see TlsPeerPolicy). Outcomes a session
// reports for TLS trouble: a failed handshake or certificate check is
// SslHandshakeError; a server that refuses the STARTTLS/STLS upgrade asked for
// by security 2 is ConnectionError (the text asks to check the security type).
class ProtocolManager : public QObject
{
    Q_OBJECT
public:
    enum ProtocolError {
        NoError = 0,
        InternalError = 1,
        ConnectionError = 2,
        SslHandshakeError = 3,
        AuthenticationError = 4,
        CommandAbortedError = 5,
        CommandTimeoutError = 6,
        CommandFailedError = 7,
    };
    Q_ENUM(ProtocolError)

    static const int DefaultConnectTimeout = 30000;

    explicit ProtocolManager(int profileId, QObject *parent = nullptr);
    ~ProtocolManager() override;

    void setHost(const QString &host) { m_host = host; }
    void setPort(int port) { m_port = port; }
    void setUsername(const QString &username) { m_username = username; }
    void setPassword(const QString &password) { m_password = password; }
    // 0 none, 1 TLS from the first byte, 2 STARTTLS.
    void setSecurity(int security) { m_security = security; }
    void setMode(int mode) { m_mode = mode; }
    int profileId() const { return m_profileId; }
    int mode() const { return m_mode; }
    QString host() const { return m_host; }
    int port() const { return m_port; }
    QString username() const { return m_username; }
    QString password() const { return m_password; }

    // Time from the start of the connect step to the server's first answer.
    void setConnectTimeout(int ms);
    int connectTimeout() const { return m_timer.interval(); }

    // A HomeBridge session accepts exactly this certificate (DER equality).
    void setPeerCertificate(const QSslCertificate &certificate) { m_tlsPolicy.setPinnedCertificate(certificate); }
    // CA certificates trusted besides the system store.
    void addCaCertificates(const QList<QSslCertificate> &certificates) { m_tlsPolicy.addCaCertificates(certificates); }
    const TlsPeerPolicy &tlsPolicy() const { return m_tlsPolicy; }

    static QString errorString(ProtocolManager::ProtocolError error);
    // Why the session failed, as the client or the server said it (the
    // server's answer line, "Connection refused", "The server's answer is
    // malformed"); empty before a failure or when nothing more was said.
    QString errorDetail() const { return m_errorDetail; }
    // The failure as the user reads it: the detail, or else the error's
    // text; a refused login always in the error's text.
    QString failureText(ProtocolManager::ProtocolError error) const;

public slots:
    virtual void start();

signals:
    void connected();
    void disconnected();
    void authenticated();
    void error(ProtocolManager::ProtocolError error);
    // The server refused the login; comes just before error(AuthenticationError).
    void authError(int profileId);

protected:
    // For a session: the handlers below log under the session's own logger.
    ProtocolManager(int profileId, const NamedLogger &sessionLogger, QObject *parent);

    // Wires the client signals every session handles the same way: the first
    // answer stops the connect timer; failures go to the slots below.
    template <typename Client> void connectCommonSignals(Client *client);
    // The connect step of start() (and of a reconnection): starts the connect
    // timer and connects the client as the security setting says.
    template <typename Client> void connectToServer(Client *client);

    // Reports the outcome, stops the connect timer and sets m_failed (the
    // session clears it on its next start()); detail: why (errorDetail).
    void fail(ProtocolManager::ProtocolError error, const QString &detail = QString());
    // The connect timer ran out before the server's first answer: its
    // greeting did not come, or came in lines that end in CR alone.
    template <typename Client> QString greetingTimeoutDetail(const Client *client) const;

protected slots:
    // The connection failed: the session fails with ConnectionError (a
    // session may take some failures as its own).
    virtual void onConnectionError(const QByteArray &message);
    void onSslError(const QByteArray &message);
    void onAuthError(const QByteArray &message);

protected:
    const NamedLogger &m_logger;
    QString m_host;
    int m_port = 0;
    QString m_username;
    QString m_password;
    int m_security = 0;
    int m_profileId = 0;
    QTimer m_timer;
    int m_mode = 0;
    TlsPeerPolicy m_tlsPolicy;
    bool m_failed = false;
    QString m_errorDetail;
};

template <typename Client> void ProtocolManager::connectCommonSignals(Client *client)
{
    connect(client, &Client::serverAnswered, &m_timer, &QTimer::stop);
    connect(client, QOverload<const QByteArray &>::of(&Client::connectionFailed), this,
        &ProtocolManager::onConnectionError);
    connect(client, QOverload<const QByteArray &>::of(&Client::encryptionFailed), this, &ProtocolManager::onSslError);
    connect(
        client, QOverload<const QByteArray &>::of(&Client::authenticationFailed), this, &ProtocolManager::onAuthError);
}

template <typename Client> QString ProtocolManager::greetingTimeoutDetail(const Client *client) const
{
    return client && client->awaitsLineFeed() ? QString::fromLatin1(LineEndWatch::malformedAnswer())
                                              : QStringLiteral("No answer from the server in time");
}

template <typename Client> void ProtocolManager::connectToServer(Client *client)
{
    m_timer.start();
    client->setStartTlsDisabled(m_security != 2);
    client->setUsername(m_username.toLocal8Bit());
    client->setPassword(m_password.toLocal8Bit());
    if (m_security == 1)
        client->connectToSecureHost(m_host, quint16(m_port));
    else
        client->connectToHost(m_host, quint16(m_port));
}

Q_DECLARE_METATYPE(ProtocolManager::ProtocolError)
