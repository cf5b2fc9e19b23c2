#include "RelayChannelSocketWrapper.h"

#include "RelayChannel.h"
#include "core/NamedLogger.h"

#include <QTcpSocket>

namespace Relay {

namespace {
NamedLogger logger(QStringLiteral("ChannelSocketWrapper"));
}

ChannelSocketWrapper::ChannelSocketWrapper(
    Channel *channel, QTcpSocket *socket, qint64 readChunkSize, bool ownsObjects, QObject *parent)
    : QObject(parent)
    , m_ownsObjects(ownsObjects)
    , m_channel(channel)
    , m_socket(socket)
    , m_readChunkSize(readChunkSize)
{
    logger.trace(this) << Q_FUNC_INFO;
    connect(m_socket, &QTcpSocket::connected, this, &ChannelSocketWrapper::onSocketConnected);
    connect(m_socket, &QTcpSocket::readyRead, this, &ChannelSocketWrapper::onSocketReadyRead);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &ChannelSocketWrapper::onSocketBytesWritten);
    connect(m_socket, &QTcpSocket::disconnected, this, &ChannelSocketWrapper::onSocketDisconnected);
    connect(m_socket, &QAbstractSocket::errorOccurred, this, &ChannelSocketWrapper::onSocketError);
    connect(m_channel, &Channel::connected, this, &ChannelSocketWrapper::onChannelConnected);
    connect(m_channel, &Channel::newData, this, &ChannelSocketWrapper::onChannelNewData);
    connect(m_channel, &Channel::dataSent, this, &ChannelSocketWrapper::onChannelDataSent);
    connect(m_channel, &Channel::closed, this, &ChannelSocketWrapper::onChannelClosed);
    connect(m_channel, &Channel::error, this, &ChannelSocketWrapper::onChannelError);
    if (m_socket->state() == QAbstractSocket::ConnectedState)
        onSocketConnected();
}

ChannelSocketWrapper::~ChannelSocketWrapper()
{
    logger.trace(this) << Q_FUNC_INFO;
    // Closing still disconnects the socket, but the owner hears no closed()
    // from an object that is going away.
    m_destroying = true;
    close();
    if (m_ownsObjects) {
        m_socket->disconnect(this);
        delete m_channel;
        delete m_socket;
    }
}

void ChannelSocketWrapper::close()
{
    logger.trace(this) << Q_FUNC_INFO;
    if (m_channel)
        m_channel->close();
}

void ChannelSocketWrapper::readSocketIntoChannel()
{
    const QByteArray chunk = m_socket->read(m_readChunkSize);
    if (chunk.isEmpty())
        return;
    // One chunk of at most the read size is in flight, far below the channel's
    // capacity, so the write is not refused.
    m_channel->write(chunk);
    ++m_chunksInFlight;
}

void ChannelSocketWrapper::onSocketConnected()
{
    logger.trace(this) << Q_FUNC_INFO;
    m_channel->open();
    if (m_channelConnected)
        readSocketIntoChannel();
}

void ChannelSocketWrapper::onChannelConnected()
{
    m_channelConnected = true;
    readSocketIntoChannel();
}

void ChannelSocketWrapper::onSocketReadyRead()
{
    if (m_chunksInFlight != 0 || !m_channelConnected)
        return;
    readSocketIntoChannel();
}

void ChannelSocketWrapper::onChannelDataSent()
{
    --m_chunksInFlight;
    if (m_chunksInFlight == 0 && m_channelConnected)
        readSocketIntoChannel();
}

void ChannelSocketWrapper::onChannelNewData()
{
    if (m_bytesToWrite == 0)
        flush();
}

void ChannelSocketWrapper::onSocketBytesWritten(qlonglong bytes)
{
    m_bytesToWrite -= bytes;
    if (m_bytesToWrite == 0) {
        // Reading tells the other end that the chunk was delivered.
        m_channel->read();
        flush();
    }
}

void ChannelSocketWrapper::flush()
{
    const QByteArray chunk = m_channel->peek();
    if (chunk.isEmpty())
        return;
    const qint64 written = m_socket->write(chunk);
    if (written == -1)
        m_channel->setError(QStringLiteral("Socket write failed"));
    else
        m_bytesToWrite += written;
}

void ChannelSocketWrapper::onSocketError(QAbstractSocket::SocketError)
{
    m_channel->setError(QStringLiteral("Remote socket error"));
}

void ChannelSocketWrapper::onSocketDisconnected()
{
    logger.trace(this) << Q_FUNC_INFO;
    if (m_channel)
        m_channel->close();
}

void ChannelSocketWrapper::onChannelClosed()
{
    if (m_socket->state() == QAbstractSocket::ConnectedState)
        m_socket->disconnectFromHost();
    if (!m_destroying && !m_closedReported) {
        m_closedReported = true;
        emit closed();
    }
}

void ChannelSocketWrapper::onChannelError(const QString &text)
{
    // Once connected, an error leaves the connection to the relay side,
    // which closes it if it must.
    if (m_channelConnected)
        return;
    // Refused before it was connected (the peer answered FAIL, or CONNECTION
    // FAIL): the relay end is gone without ever opening, so no close would
    // reach this end. The local client learns it now, not from its own
    // time-out.
    logger.warn(this) << "relay connection refused:" << text;
    if (m_channel->isOpen())
        m_channel->close(); // reports through onChannelClosed
    else
        onChannelClosed();
}

} // namespace Relay
