#pragma once

#include <QAbstractSocket>
#include <QObject>

class QTcpSocket;

namespace Relay {

class Channel;

// Moves bytes between one end of a channel pair and a local TCP socket, with
// back-pressure both ways: at most one chunk read from the socket waits in the
// channel until the other end has read it, and at most one chunk from the
// channel is being written to the socket at a time. When the relay side
// refuses the connection before it was ever connected, the socket is let go
// at once: nothing will be carried for it.
class ChannelSocketWrapper : public QObject
{
    Q_OBJECT
public:
    static const qint64 DefaultReadChunkSize = 0x8000;

    ChannelSocketWrapper(Channel *channel, QTcpSocket *socket, qint64 readChunkSize = DefaultReadChunkSize,
        bool ownsObjects = true, QObject *parent = nullptr);
    ~ChannelSocketWrapper() override;

    void close();

    int chunksInFlight() const { return m_chunksInFlight; }

signals:
    void closed();

private slots:
    void onSocketConnected();
    void onSocketReadyRead();
    void onSocketBytesWritten(qlonglong bytes);
    void onSocketError(QAbstractSocket::SocketError error);
    void onSocketDisconnected();
    void onChannelConnected();
    void onChannelNewData();
    void onChannelDataSent();
    void onChannelClosed();
    void onChannelError(const QString &text);

private:
    void readSocketIntoChannel();
    void flush();

    bool m_ownsObjects;
    Channel *m_channel;
    QTcpSocket *m_socket;
    bool m_channelConnected = false;
    qint64 m_readChunkSize;
    qint64 m_bytesToWrite = 0;
    int m_chunksInFlight = 0;
    bool m_destroying = false;
    bool m_closedReported = false;
};

} // namespace Relay
