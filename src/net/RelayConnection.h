#pragma once

#include "RelayService.h"

#include <QString>

namespace Relay {

// One relay link as its owner sees it. The client uses the handshake,
// keep-alive, outgoing connections and session watching; the serving half
// (sessions of its own, accepting the peer's connections) is part of the
// interface all the same.
class Connection : public Service
{
    Q_OBJECT
public:
    explicit Connection(QObject *parent = nullptr);
    ~Connection() override;

public slots:
    virtual bool isReady() const = 0;
    virtual void close() = 0;
    virtual void handshake() = 0;
    virtual void startSession() = 0;
    // Asks the peer to join the channel with service `cookie` of `session`.
    virtual void connectTo(qulonglong session, QByteArray cookie, Relay::Channel *channel) = 0;
    virtual void watchSession(qulonglong session) = 0;
    // Answers the oldest session request of the peer with `session`.
    virtual void listening(qulonglong session) = 0;
    // Takes a connection the peer announced (newConnection, newLocalConnection).
    virtual void accept(qulonglong session, QByteArray cookie, Relay::Channel *channel) = 0;
    virtual void watchedSessionState(qulonglong session, bool alive) = 0;

signals:
    void ready();
    void listen();
    void sessionStarted(qulonglong session);
    void newConnection(qulonglong session, QByteArray cookie);
    void newLocalConnection(qulonglong session, QByteArray cookie);
    void watch(qulonglong session);
    void watchedSessionClosed(qulonglong session);
    void closed();
    void error(const QString &text);
};

} // namespace Relay
