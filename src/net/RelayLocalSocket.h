#pragma once

#include <QSet>
#include <QTcpServer>

namespace Relay {

class Channel;
class ChannelSocketWrapper;

// The loopback server of one port of a relay link: every client accepted here
// is joined, through a channel pair, with one connection of the link. The
// other end of each pair goes out with newConnection(); the owner hands it to
// the link's handler.
class LocalSocket : public QTcpServer
{
    Q_OBJECT
public:
    static const qint64 ReadBufferSize = 0x8000;
    static const int ChannelCapacity = 0x40000;
    static const qint64 ReadChunkSize = 0x8000;

    explicit LocalSocket(QObject *parent = nullptr);
    ~LocalSocket() override;

    // Stops listening and closes every connection this server carries.
    void closeAll();
    int connectionCount() const { return m_wrappers.size(); }

signals:
    void newConnection(Relay::Channel *channel);

private slots:
    void onNewConnection();
    void onDisconnected();

private:
    QSet<ChannelSocketWrapper *> m_wrappers;
};

} // namespace Relay
