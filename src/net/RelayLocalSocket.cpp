#include "RelayLocalSocket.h"

#include "NamedLogger.h"
#include "RelayBufferedChannel.h"
#include "RelayChannelSocketWrapper.h"

#include <QTcpSocket>

static NamedLogger logger("Relay::LocalSocket");

namespace Relay {

LocalSocket::LocalSocket(QObject *parent)
    : QTcpServer(parent)
{
    // QTcpServer::newConnection has no arguments; ours carries the channel.
    connect(this, QOverload<>::of(&QTcpServer::newConnection), this, &LocalSocket::onNewConnection);
}

LocalSocket::~LocalSocket()
{
    closeAll();
    // The wrappers are our children; deleting them deletes their sockets and
    // channel ends, which closes the relay side's ends.
    const QSet<ChannelSocketWrapper *> wrappers = m_wrappers;
    m_wrappers.clear();
    qDeleteAll(wrappers);
}

void LocalSocket::closeAll()
{
    close();
    const QSet<ChannelSocketWrapper *> wrappers = m_wrappers;
    for (ChannelSocketWrapper *wrapper : wrappers)
        wrapper->close();
}

void LocalSocket::onNewConnection()
{
    QTcpSocket *socket = nextPendingConnection();
    if (!socket)
        return;
    logger.trace(this) << "Accepted connection from" << socket->peerAddress() << ":" << socket->peerPort();
    socket->setParent(nullptr);
    // What the client sends beyond one chunk waits in the kernel, not here.
    socket->setReadBufferSize(ReadBufferSize);
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);

    const auto ends = BufferedChannel::createPair(ChannelCapacity);
    auto *wrapper = new ChannelSocketWrapper(ends.first, socket, ReadChunkSize, true, this);
    m_wrappers.insert(wrapper);
    connect(wrapper, &ChannelSocketWrapper::closed, this, &LocalSocket::onDisconnected);
    emit newConnection(ends.second);
}

void LocalSocket::onDisconnected()
{
    auto *wrapper = static_cast<ChannelSocketWrapper *>(sender());
    if (m_wrappers.remove(wrapper))
        wrapper->deleteLater();
}

} // namespace Relay
