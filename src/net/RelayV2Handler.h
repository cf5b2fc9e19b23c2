#pragma once

#include "RelayConnection.h"
#include "RelayV2MessageParser.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QVariant>

#include <functional>

class QIODevice;

namespace Relay {

class Channel;

namespace V2 {

// Speaks version 2 of the relay tunnel protocol over one connected device:
// handshake, keep-alive, sessions and their watching, and the numbered
// connections of the link, each joined with a Channel, with at most one
// unacknowledged DATA chunk per direction.
//
// Problems go to the peer as ERROR messages (number 0 for the link as a
// whole) and to the owner through error() and closed(); the owner deletes the
// handler (later) when it emits closed(). Channels handed over by connectTo,
// accept and handleConnection belong to the handler from then on.
class Handler : public Connection
{
    Q_OBJECT
public:
    static const int DefaultKeepAliveInterval = 10000;
    // Requests of the peer (BEGIN_SESSION, CONNECT_TO, CONNECTED into a session
    // of ours) left unanswered at once; one more closes the link.
    static const int MaxUnansweredRequests = 1024;

    // A connection the peer announced, waiting for accept().
    struct PendingConnection
    {
        qulonglong session = 0;
        QByteArray cookie;
        QVariant requestId; // the peer's request id, when it sent one
        qulonglong number = 0; // chosen by the peer, or 0 when ours to choose
    };

    struct ChannelState
    {
        qulonglong number = 0;
        int unacknowledgedIn = 0;
        int unacknowledgedOut = 0;
        bool connected = false;
        bool sendDisconnected = false;
    };

    // Source of request ids: any 32-bit value; the handler maps it into
    // 1..32768. The default draws from the system's random generator.
    using RandomSource = std::function<quint32()>;

    explicit Handler(QIODevice *device, QObject *parent = nullptr);
    ~Handler() override;

    void setKeepAliveInterval(int ms);
    const QTimer &keepAliveTimer() const { return m_keepAliveTimer; }
    void setRandomSource(RandomSource source);

    // Requests of the peer waiting for an answer of ours.
    int unansweredRequests() const { return m_listenRequests.size() + m_pendingConnections.size(); }
    int connectionCount() const { return m_connections.size(); }

    bool isReady() const override { return m_ready; }
    void close() override;
    void handshake() override;
    void startSession() override;
    void connectTo(qulonglong session, QByteArray cookie, Relay::Channel *channel) override;
    void watchSession(qulonglong session) override;
    void listening(qulonglong session) override;
    void accept(qulonglong session, QByteArray cookie, Relay::Channel *channel) override;
    void watchedSessionState(qulonglong session, bool alive) override;
    void handleConnection(qulonglong session, QByteArray cookie, Relay::Channel *channel) override;

private slots:
    void onReadyRead();
    void onBytesWritten(qlonglong bytes);
    void onChannelConnected();
    void onChannelData();
    void onChannelSent();
    void onChannelClosed();
    void onChannelError(const QString &text);
    void onIdleTimer();

private:
    void send(int command, const QVariantList &arguments = {});
    void sendError(qulonglong number, const QString &text);
    void dispatch(const Message &message);
    void handleHello(const Message &message);
    void handleOk(const Message &message);
    void handleFail(const Message &message);
    void handlePeerError(const Message &message);
    bool recordPeerRequest();
    qulonglong drawRequestId();

    // Connection half.
    void handleConnectTo(const Message &message);
    void handleConnected(const Message &message);
    void handleConnectionAnswer(const Message &message);
    void handleData(const Message &message);
    void handleTrans(const Message &message);
    void handleDisconnect(const Message &message);
    void addChannel(Channel *channel, qulonglong number);
    qulonglong addChannel(Channel *channel);
    void removeChannel(Channel *channel);
    void sendData(qulonglong number, const QByteArray &bytes);
    Channel *channelFor(qulonglong number) const { return m_connections.value(number); }

    QIODevice *m_device;
    MessageParser m_parser;
    bool m_ready = false;
    QTimer m_keepAliveTimer;
    bool m_receivedSinceTick = false;
    int m_unansweredKeepAlives = 0;
    QList<qulonglong> m_startedSessions;
    QSet<qulonglong> m_pendingSessionRequests;
    QList<QVariant> m_listenRequests;
    quint64 m_lastConnectionNumber = 0;
    QList<PendingConnection> m_pendingConnections;
    QHash<Channel *, PendingConnection> m_acceptedConnections;
    QHash<qulonglong, Channel *> m_pendingConnectRequests;
    QHash<qulonglong, Channel *> m_connections;
    QHash<Channel *, ChannelState> m_channelStates;
    RandomSource m_random;
};

} // namespace V2
} // namespace Relay
