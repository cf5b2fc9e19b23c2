/*
 * Keeps one relay link at a time over a single reused TCP socket and offers services of the peer
 * as loopback ports. connectToRelay() makes a new protocol handler for each attempt, which ends in
 * connected() or failed(); a ready link later ends in disconnected(). m_connecting tells these two
 * phases apart when the socket or the handler reports trouble. openLocalPort() maps a session and
 * service to a listening server, and each connection made to it is passed to the handler as a
 * channel.
 */
#include "RelayConnectionManager.h"

#include "NamedLogger.h"
#include "RelayChannel.h"
#include "RelayConnection.h"
#include "RelayLocalSocket.h"
#include "RelayV2ProtocolImpl.h"

static NamedLogger logger("Relay::ConnectionManager");

namespace Relay {

ConnectionManager::ConnectionManager(QObject *parent)
    : QObject(parent)
    , m_protocol(new V2::ProtocolImpl)
{
    connect(&m_socket, &QAbstractSocket::errorOccurred, this, &ConnectionManager::onSocketError);
    // Every chunk waits for its TRANS: small messages must not wait for
    // Nagle's algorithm (and the peer's delayed acknowledgement) first.
    connect(&m_socket, &QTcpSocket::connected, this,
        [this] { m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1); });
}

// The loopback servers are children too, but are deleted here, while the port table and the
// handler pointer that onLocalConnection() uses still exist.
ConnectionManager::~ConnectionManager()
{
    disconnect();
    // A handler deleted later would outlive the socket it points at.
    if (m_connection) {
        Connection *connection = m_connection;
        m_socket.QObject::disconnect(connection);
        connection->QObject::disconnect(this);
        delete connection;
    }
    m_socket.QObject::disconnect(this);
    const QList<LocalSocket *> servers = m_localPorts.keys();
    m_localPorts.clear();
    qDeleteAll(servers);
}

void ConnectionManager::connectToRelay(const QHostAddress &address, quint16 port)
{
    logger.trace(this) << "connectToRelay(" << address << "," << port << ")";
    if (m_connection) {
        logger.trace(this) << "closing existing connection";
        disconnect();
    }
    if (m_socket.state() != QAbstractSocket::UnconnectedState)
        m_socket.abort();

    Connection *connection = m_protocol->createConnection(&m_socket);
    m_connection = connection;
    logger.trace(this) << "Created protocol handler" << connection;
    // Wired before connecting, so the handshake cannot be missed. The low-delay slot from the
    // constructor was connected earlier and so runs first, before any handshake bytes are sent.
    connect(&m_socket, &QTcpSocket::connected, connection, &Connection::handshake);
    connect(&m_socket, &QTcpSocket::disconnected, connection, &Connection::close);
    connect(connection, &Connection::ready, this, &ConnectionManager::onConnectionReady);
    connect(connection, &Connection::error, this, &ConnectionManager::onConnectionError);
    connect(connection, &Connection::closed, this, &ConnectionManager::onConnectionClosed);
    connect(connection, &Connection::watchedSessionClosed, this, &ConnectionManager::sessionClosed);

    // Set before connecting, so that even an immediate socket error counts as a failed attempt.
    m_connecting = true;
    m_socket.connectToHost(address, port, QIODevice::ReadWrite);
}

// A ready link is only asked to close, and its end is reported later through onConnectionClosed().
// An unfinished attempt is dropped at once, with no signal at all.
void ConnectionManager::disconnect()
{
    logger.trace(this) << "disconnect()";
    if (m_connection && m_connection->isReady()) {
        m_connection->close();
        return;
    }
    // An attempt given up: its handler goes with the socket, so that nothing
    // of it answers on the next link.
    m_connecting = false;
    dropConnection();
    m_socket.abort();
}

bool ConnectionManager::isConnected() const
{
    return m_connection && m_connection->isReady();
}

void ConnectionManager::dropConnection()
{
    Connection *connection = m_connection;
    // Cleared first, so isConnected() is false from here on. The handler may be the one whose
    // signal is being handled, so it is deleted later, with its connections cut both ways until
    // then.
    m_connection = nullptr;
    if (!connection)
        return;
    logger.trace(this) << "Deleting connection";
    m_socket.QObject::disconnect(connection);
    connection->QObject::disconnect(this);
    connection->deleteLater();
}

void ConnectionManager::failAttempt()
{
    // Cleared before abort(), so an error raised by it cannot fail the same attempt twice. The
    // signal comes last because a slot may call connectToRelay() straight away, as the connection
    // helper does.
    m_connecting = false;
    dropConnection();
    m_socket.abort();
    emit failed();
}

void ConnectionManager::onSocketError(QAbstractSocket::SocketError error)
{
    logger.error(this) << "Socket error:" << error;
    if (m_connecting)
        failAttempt();
    // On a ready link only logged: its end follows as the handler's closed().
}

void ConnectionManager::onConnectionReady()
{
    m_connecting = false;
    emit connected();
}

void ConnectionManager::onConnectionError(const QString &text)
{
    logger.error(this) << "Connection error:" << text;
}

void ConnectionManager::onConnectionClosed()
{
    if (m_connecting) {
        // The handler gave up before the handshake completed (the peer
        // refused our version, or spoke before it): the attempt failed.
        failAttempt();
        return;
    }
    dropConnection();
    // Unlike abort(), this lets bytes already queued go out first. The ports are closed before
    // disconnected() is emitted, so a listener finds none from the old link.
    m_socket.disconnectFromHost();
    closeLocalPorts();
    emit disconnected();
}

void ConnectionManager::closeLocalPorts()
{
    const QList<LocalSocket *> servers = m_localPorts.keys();
    // Emptied before the servers are closed, so a connection still arriving from one finds no
    // entry and its channel is discarded.
    m_localPorts.clear();
    for (LocalSocket *server : servers) {
        server->closeAll();
        server->deleteLater();
    }
}

// Asking twice for session 1 and "PMTP" gives the same port while the link lasts. Port 0 in
// listen() lets the system pick a free one; a return value of 0 means that listening failed.
quint16 ConnectionManager::openLocalPort(quint64 sessionId, const QByteArray &serviceId)
{
    for (auto it = m_localPorts.constBegin(); it != m_localPorts.constEnd(); ++it) {
        if (it.value().sessionId == sessionId && it.value().serviceId == serviceId)
            return it.key()->serverPort();
    }
    auto *server = new LocalSocket(this);
    if (!server->listen(QHostAddress(QHostAddress::LocalHost), 0)) {
        logger.error(this) << "Cannot listen on the loopback address:" << server->errorString();
        delete server;
        return 0;
    }
    m_localPorts.insert(server, LocalPortKey { sessionId, serviceId });
    connect(server, &LocalSocket::newConnection, this, &ConnectionManager::onLocalConnection);
    return server->serverPort();
}

void ConnectionManager::onLocalConnection(Channel *channel)
{
    // The table is keyed by server, so the sender tells which session and service were meant. This
    // works only when called through the signal.
    const auto entry = m_localPorts.constFind(static_cast<LocalSocket *>(sender()));
    if (entry != m_localPorts.constEnd() && isConnected()) {
        const LocalPortKey &key = entry.value();
        logger.trace(this) << "Connecting" << channel << "to" << key.sessionId << "," << key.serviceId;
        m_connection->connectTo(key.sessionId, key.serviceId, channel);
    } else {
        logger.trace(this) << "Ignoring and deleting" << channel;
        channel->deleteLater();
    }
}

// A request without a ready link is dropped, not kept for the next one; the caller has to repeat
// it after connected().
void ConnectionManager::watch(quint64 sessionId)
{
    if (isConnected())
        m_connection->watchSession(sessionId);
    else
        logger.warn(this) << "watch() called on disconnected instance";
}

} // namespace Relay
