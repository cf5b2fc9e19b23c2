#pragma once

#include "RegistryRequest.h"

#include <QAbstractSocket>
#include <QList>
#include <QObject>
#include <QSslError>
#include <QString>

class QSslSocket;
class QTimer;

namespace NorvaneMail {

// The status of one registry exchange (RegistryReply::status).
struct RegistryReplyStatus
{
    enum Value : int {
        None = 0,
        Ok = 1,
        FailedExists = 2,
        UserExists = 3,
        FailedNotExists = 4,
        UserUnknown = 5,
        EmailExists = 6,
        FailedAuth = 7,
        SslError = 8,
        NetworkError = 9,
        ServerError = 10,
        DefaultReply = 11,
        ChangedToPro = 12,
        ParseError = 13,
        InvalidCommand = 14,
    };
};

// One request to the registry and its reply over a TLS connection of its own.
// Asynchronous replies end with finished() (a reply line came, whatever its
// status word) or error() (status 8 or 9), once; blocking replies are done
// when send() returns and emit nothing. The caller owns and deletes the reply.
class RegistryReply : public QObject
{
    Q_OBJECT
public:
    // The waits of an exchange; tests shorten them.
    struct Timeouts
    {
        int replyMs = 30000; // asynchronous: from the connection attempt and after each partial line
        int handshakeMs = 30000; // blocking: the TLS handshake
        int lineWaitMs = 1000; // blocking: one wait for the reply line
        int lineAttempts = 10; // blocking: how many such waits
    };
    static void setTimeouts(const Timeouts &timeouts);
    static Timeouts timeouts();

    explicit RegistryReply(bool blocking, QObject *parent = nullptr);
    ~RegistryReply() override;

    void send(const RegistryRequest &request);

    bool isBlocking() const { return m_blocking; }
    int status() const { return m_status; }
    QString response() const { return m_response; }
    RegistryRequest request() const { return m_request; }
    int requestType() const { return m_request.type(); }

    static QString statusText(int status);

    // Blocking mode: waits up to attempts times for a whole line while the
    // socket stays connected. Like the connection's handshake, the wait ends
    // early when the calling thread is asked to stop (requestInterruption).
    bool waitForNewLine(QSslSocket *socket, unsigned attempts);

signals:
    void error();
    void finished();

public slots:
    void abort();

private slots:
    void writeRequest();
    void parseRespose();
    void handleSocketError(QAbstractSocket::SocketError socketError);
    void checkSslErrors(const QList<QSslError> &errors);
    void handleSocketDisconnected();
    void handleDataReceivedSignal();
    void handleDataTimeout();
    void emitFinished();
    void emitError();
    void handleAsynchronousPost();

private:
    void connectSignals();
    void disconnectSignals();
    void handleSynchronousPost();
    bool waitForHandshake();
    void connectToRegistry();

    bool m_blocking;
    QSslSocket *m_socket;
    QTimer *m_timer;
    RegistryRequest m_request;
    int m_status = RegistryReplyStatus::None;
    QString m_response;
    bool m_done = false;
    Timeouts m_timeouts;
};

} // namespace NorvaneMail
