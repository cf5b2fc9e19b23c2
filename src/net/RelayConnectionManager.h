#pragma once

#include "RelayConnection.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>

#include <memory>

// The pair a loopback port of a relay link leads to: a service of a session.
struct LocalPortKey
{
    quint64 sessionId = 0;
    QByteArray serviceId;
};

namespace Relay {

class Channel;
class LocalSocket;
class Protocol;

// Owns one relay-protocol link (a TCP connection with a version 2 handler on
// top) and offers loopback ports on it: every client of the port opened for
// (session, service) is carried through the link, as one relay connection, to
// that service of that session.
//
// An attempt to open a link ends with connected() (the handshake completed)
// or failed() (the TCP connection failed, or the handler gave up before it
// became ready); a ready link ends with disconnected(), after which its
// loopback ports are closed and forgotten.
class ConnectionManager : public QObject
{
    Q_OBJECT
public:
    explicit ConnectionManager(QObject *parent = nullptr);
    ~ConnectionManager() override;

    void connectToRelay(const QHostAddress &address, quint16 port);
    void disconnect();
    bool isConnected() const;
    // The loopback port for the pair, opened on the first request; 0 when the
    // server cannot listen.
    quint16 openLocalPort(quint64 sessionId, const QByteArray &serviceId);
    void watch(quint64 sessionId);

    // The handler of the current link (null when none), for tests.
    Connection *connection() const { return m_connection; }
    int localPortCount() const { return m_localPorts.size(); }

signals:
    void connected();
    void disconnected();
    void failed();
    void sessionClosed(qulonglong sessionId);

private slots:
    void onSocketError(QAbstractSocket::SocketError error);
    void onConnectionReady();
    void onConnectionError(const QString &text);
    void onConnectionClosed();
    void onLocalConnection(Relay::Channel *channel);

private:
    // Cuts the handler off from the socket and from us and deletes it later.
    void dropConnection();
    // The link attempt in progress ended without becoming ready.
    void failAttempt();
    void closeLocalPorts();

    std::unique_ptr<Protocol> m_protocol;
    QTcpSocket m_socket;
    QPointer<Connection> m_connection;
    bool m_connecting = false;
    QHash<LocalSocket *, LocalPortKey> m_localPorts;
};

} // namespace Relay
