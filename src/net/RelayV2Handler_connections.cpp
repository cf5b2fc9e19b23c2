// The numbered connections of a relay link: the four ways one begins, data in
// both directions with one unacknowledged chunk each, and how one ends.

#include "RelayChannel.h"
#include "RelayV2Handler.h"
#include "core/NamedLogger.h"

namespace Relay {
namespace V2 {

namespace {
// The logger of the other source file is local to it, so this one is declared again under the same
// name.
NamedLogger logger(QStringLiteral("Relay::V2::Handler"));
}

// Numbers and channels

qulonglong Handler::addChannel(Channel *channel)
{
    // Counts up from 1 and skips numbers that the peer chose: after 4, with 5 taken by the peer,
    // the result is 6. Zero is not handed out, as it stands for the link as a whole in ERROR
    // messages.
    do {
        ++m_lastConnectionNumber;
    } while (m_connections.contains(m_lastConnectionNumber));
    addChannel(channel, m_lastConnectionNumber);
    return m_lastConnectionNumber;
}

// Enters the channel in both maps, which must stay in step: messages find it by number, channel
// signals by pointer. Callers open the channel only afterwards, otherwise its connected() signal
// would reach no slot.
void Handler::addChannel(Channel *channel, qulonglong number)
{
    logger.trace(this) << "Adding channel" << channel << "with ID =" << number;
    m_connections.insert(number, channel);
    ChannelState state;
    state.number = number;
    m_channelStates.insert(channel, state);
    connect(channel, &Channel::connected, this, &Handler::onChannelConnected);
    connect(channel, &Channel::newData, this, &Handler::onChannelData);
    connect(channel, &Channel::dataSent, this, &Handler::onChannelSent);
    connect(channel, &Channel::error, this, &Handler::onChannelError);
    connect(channel, &Channel::closed, this, &Handler::onChannelClosed);
}

void Handler::removeChannel(Channel *channel)
{
    logger.trace(this) << "Removing channel" << channel;
    // Must come before close(): otherwise closed() could lead back through onChannelClosed(),
    // which would send a message to the peer and remove the channel a second time.
    disconnect(channel, nullptr, this, nullptr);
    channel->close();
    const ChannelState state = m_channelStates.take(channel);
    // Only the entry that is this channel's: a number the peer reused must not
    // lose its own channel.
    if (m_connections.value(state.number) == channel)
        m_connections.remove(state.number);
    m_acceptedConnections.remove(channel);
    // Deletion is deferred because the channel may be the sender of the signal being handled.
    channel->deleteLater();
}

void Handler::sendData(qulonglong number, const QByteArray &bytes)
{
    // The size is an argument of its own and the bytes come last, so "hello" on connection 3 is
    // written as "DATA: 3 5", a newline and the five bytes.
    send(DATA, { number, qulonglong(bytes.size()), bytes });
}

// Way 1: we ask the peer to connect a channel to a service of a session.

void Handler::connectTo(qulonglong session, QByteArray cookie, Channel *channel)
{
    // The limit equals the number of request ids. Below it at least one id is free, so the search
    // further down ends.
    if (m_pendingConnectRequests.size() >= int(32768)) {
        channel->setError(QStringLiteral("Too many pending connection requests"));
        channel->close();
        channel->deleteLater();
        return;
    }
    // Two requests under one id would leave one channel unanswered for good:
    // step to the next free id instead.
    qulonglong id = drawRequestId();
    // Wraps within the id range: 5 leads to 6, and 32768 leads to 1.
    while (m_pendingConnectRequests.contains(id))
        id = id % 32768 + 1;
    // The channel waits here without a number until handleConnected() or handleFail() takes it out
    // by this id.
    m_pendingConnectRequests.insert(id, channel);
    send(CONNECT_TO, { session, cookie, id });
}

void Handler::handleConnected(const Message &message)
{
    const qulonglong number = message.uint64Arg(0);
    // A number stands for one connection across both directions. Replacing the entry would send
    // the data of one channel to another, so the whole link is closed.
    if (m_connections.contains(number)) {
        sendError(0, QStringLiteral("Connection number conflict, %1 is already in use").arg(number));
        close();
        return;
    }
    const QByteArray cookie = message.byteArrayArg(1);
    // A third argument is the id of a CONNECT_TO of ours; without it the peer announces a
    // connection of its own.
    if (message.argumentCount() == 3) {
        const qulonglong id = message.uint64Arg(2);
        Channel *channel = m_pendingConnectRequests.take(id);
        if (!channel) {
            sendError(0, QStringLiteral("Unexpected request ID %1 in CONNECTED, ignoring").arg(id));
            return;
        }
        addChannel(channel, number);
        channel->open();
        return;
    }
    // Way 3: a connection into a session we started.
    if (m_startedSessions.isEmpty()) {
        logger.error(this) << "Received CONNECTED, but no session was started. Rejecting.";
        send(CONNECTION, { number, false });
        return;
    }
    if (!recordPeerRequest())
        return;
    PendingConnection pending;
    // The message names no session, so the one started last is used.
    pending.session = m_startedSessions.last();
    pending.cookie = cookie;
    pending.number = number;
    // Recorded before the signal, so that a slot may call accept() directly. The peer's number is
    // kept for accept() to reuse.
    m_pendingConnections.append(pending);
    emit newLocalConnection(pending.session, cookie);
}

// Way 2: the peer asks us to connect to a service.

void Handler::handleConnectTo(const Message &message)
{
    if (!recordPeerRequest())
        return;
    // The number stays 0, which tells accept() to choose one. For "CONNECT_TO: 42 name 17",
    // accepted as number 1, the answer after opening is "CONNECTED: 1 name 17".
    PendingConnection pending;
    pending.session = message.uint64Arg(0);
    pending.cookie = message.byteArrayArg(1);
    if (message.argumentCount() == 3)
        pending.requestId = QVariant(message.uint64Arg(2));
    m_pendingConnections.append(pending);
    emit newConnection(pending.session, pending.cookie);
}

void Handler::accept(qulonglong session, QByteArray cookie, Channel *channel)
{
    // Equal requests are served in order of arrival: the first match is taken and the others keep
    // waiting.
    for (int i = 0; i < m_pendingConnections.size(); ++i) {
        const PendingConnection pending = m_pendingConnections.at(i);
        if (pending.session != session || pending.cookie != cookie)
            continue;
        if (pending.number != 0)
            addChannel(channel, pending.number);
        else
            addChannel(channel);
        // Must be stored before open(): onChannelConnected() and onChannelError() look here to see
        // which answer the peer is owed.
        m_acceptedConnections.insert(channel, pending);
        m_pendingConnections.removeAt(i);
        channel->open();
        return;
    }
}

// Way 4: we announce a connection into the peer's session.

void Handler::handleConnection(qulonglong, QByteArray cookie, Channel *channel)
{
    // The channel gets its number now but is opened only when the peer's CONNECTION answer accepts
    // it. The session is not sent, just as handleConnected() receives none.
    const qulonglong number = addChannel(channel);
    send(CONNECTED, { number, cookie });
}

void Handler::handleConnectionAnswer(const Message &message)
{
    const qulonglong number = message.uint64Arg(0);
    Channel *channel = channelFor(number);
    if (!channel) {
        sendError(0, QStringLiteral("Invalid connection ID %1").arg(number));
        return;
    }
    // The flag is set in onChannelConnected(), so a repeated answer does not open the channel
    // twice.
    if (m_channelStates.value(channel).connected) {
        logger.warn(this)
            << QStringLiteral("CONNECTION received for an already existing connection %1, ignoring.").arg(number);
        return;
    }
    if (message.boolArg(1)) {
        channel->open();
    } else {
        channel->setError(QStringLiteral("Peer refused connection"));
        removeChannel(channel);
    }
}

// Data

void Handler::handleData(const Message &message)
{
    const qulonglong number = message.uint64Arg(0);
    Channel *channel = channelFor(number);
    if (!channel) {
        sendError(0, QStringLiteral("Invalid connection ID %1").arg(number));
        return;
    }
    ChannelState &state = m_channelStates[channel];
    if (!state.connected) {
        sendError(number, QStringLiteral("Sending data before connection is established"));
        return;
    }
    // One chunk may be outstanding per direction. The count returns to 0 in onChannelSent(), and
    // only then may the peer send again.
    if (state.unacknowledgedIn > 0) {
        send(TRANS, { number, false });
        sendError(number, QStringLiteral("Sending data before previous packet was ACKed"));
        return;
    }
    // Count the chunk before writing: the socket side may take it, and so
    // acknowledge it, before write() returns.
    ++state.unacknowledgedIn;
    if (!channel->write(message.byteArrayArg(1))) {
        // write() may have led to the channel's removal, which would leave the reference above
        // dangling, so the entry is looked up again.
        if (m_channelStates.contains(channel))
            --m_channelStates[channel].unacknowledgedIn;
        send(TRANS, { number, false });
    }
}

void Handler::handleTrans(const Message &message)
{
    const qulonglong number = message.uint64Arg(0);
    Channel *channel = channelFor(number);
    if (!channel) {
        sendError(0, QStringLiteral("Invalid connection ID %1").arg(number));
        return;
    }
    if (message.boolArg(1)) {
        --m_channelStates[channel].unacknowledgedOut;
        // onChannelData() sends what peek() returns; read() is called only here, once the peer has
        // confirmed that chunk.
        channel->read();
    } else {
        channel->setError(QStringLiteral("Transfer failed"));
    }
}

void Handler::handleDisconnect(const Message &message)
{
    const qulonglong number = message.uint64Arg(0);
    Channel *channel = channelFor(number);
    if (!channel) {
        sendError(0, QStringLiteral("Invalid connection ID %1").arg(number));
        return;
    }
    // Sends no answer, because removeChannel() cuts the signals first. An unknown number, for
    // example after both sides closed at once, is reported above.
    removeChannel(channel);
}

// Channel events

void Handler::onChannelConnected()
{
    auto *channel = qobject_cast<Channel *>(sender());
    // A channel without an entry must stop here: operator[] below would create a blank state with
    // number 0.
    if (!channel || !m_channelStates.contains(channel))
        return;
    ChannelState &state = m_channelStates[channel];
    state.connected = true;
    // Chooses the closing message in onChannelClosed(). It stays true except for connections that
    // the peer numbered and we accepted, which close with DISCONNECT.
    state.sendDisconnected = true;
    const qulonglong number = state.number;
    logger.info(this) << "Established connection ID =" << number;
    // Channels opened after the peer's own CONNECTED or CONNECTION owe no further answer; only
    // those from accept() do.
    if (!m_acceptedConnections.contains(channel))
        return;
    const PendingConnection pending = m_acceptedConnections.take(channel);
    // A number chosen by the peer needs just a yes. Otherwise the peer learns our number from
    // CONNECTED, with its request id when it sent one.
    if (pending.number != 0) {
        state.sendDisconnected = false;
        send(CONNECTION, { number, true });
    } else if (pending.requestId.isValid()) {
        send(CONNECTED, { number, pending.cookie, pending.requestId });
    } else {
        send(CONNECTED, { number, pending.cookie });
    }
}

void Handler::onChannelData()
{
    auto *channel = qobject_cast<Channel *>(sender());
    if (!channel || !m_channelStates.contains(channel))
        return;
    ChannelState &state = m_channelStates[channel];
    ++state.unacknowledgedOut;
    // peek() rather than read(), since the chunk is not settled until TRANS arrives.
    sendData(state.number, channel->peek());
}

void Handler::onChannelSent()
{
    auto *channel = qobject_cast<Channel *>(sender());
    if (!channel || !m_channelStates.contains(channel))
        return;
    ChannelState &state = m_channelStates[channel];
    // Lowered before TRANS is sent, because the acknowledgement allows the peer's next chunk,
    // which handleData() refuses while the count is above 0.
    --state.unacknowledgedIn;
    send(TRANS, { state.number, true });
}

void Handler::onChannelError(const QString &text)
{
    auto *channel = qobject_cast<Channel *>(sender());
    if (!channel || !m_channelStates.contains(channel))
        return;
    // A copy, since removeChannel() takes the entry out of the hash.
    const ChannelState state = m_channelStates.value(channel);
    logger.info(this) << "Received error over channel" << channel << "ID =" << state.number << ":" << text;
    // On an established connection the error is only passed on; the connection lasts until
    // closed() or a message from the peer ends it.
    if (state.connected) {
        const QByteArray bytes = text.toUtf8();
        send(ERROR, { state.number, qulonglong(bytes.size()), bytes });
        return;
    }
    if (m_acceptedConnections.contains(channel)) {
        const PendingConnection pending = m_acceptedConnections.take(channel);
        // The refusal takes the form the peer waits for: CONNECTION with false for a number of its
        // own, FAIL for a CONNECT_TO. Request 17 failing with "refused" gives "FAIL: 7 17", a
        // newline and the text.
        if (pending.number != 0) {
            send(CONNECTION, { state.number, false });
        } else {
            const QByteArray bytes = text.toUtf8();
            if (pending.requestId.isValid())
                send(FAIL, { qulonglong(bytes.size()), pending.requestId, bytes });
            else
                send(FAIL, { qulonglong(bytes.size()), bytes });
        }
    }
    // An end that failed to open never reports closed(): remove it here, or
    // its number would stay taken for the life of the link.
    removeChannel(channel);
}

void Handler::onChannelClosed()
{
    auto *channel = qobject_cast<Channel *>(sender());
    if (!channel || !m_channelStates.contains(channel))
        return;
    const ChannelState state = m_channelStates.value(channel);
    // A channel that was not yet connected is removed without a message to the peer.
    if (state.connected) {
        logger.info(this) << "Closing connection ID =" << state.number;
        send(state.sendDisconnected ? DISCONNECTED : DISCONNECT, { state.number });
    }
    removeChannel(channel);
}

} // namespace V2
} // namespace Relay
