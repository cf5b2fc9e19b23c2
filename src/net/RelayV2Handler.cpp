/*
 * Turns the bytes of the device into parsed messages and passes them to dispatch(), which answers
 * the peer, updates the request records or emits a signal for the owner. Requests are kept until
 * they are answered: ours under drawn ids, the peer's in order of arrival. m_ready gates the flow:
 * HELLO or an empty OK sets it, and close() clears it, drops the numbered channels, sends QUIT and
 * emits closed(). The device is borrowed and must outlive the handler, whose destructor may still
 * write to it.
 */
#include "RelayV2Handler.h"

#include "RelayChannel.h"
#include "core/NamedLogger.h"

#include <QIODevice>
#include <QRandomGenerator>

namespace Relay {
namespace V2 {

namespace {

NamedLogger logger(QStringLiteral("Relay::V2::Handler"));

// Request ids lie in 1..32768.
const quint32 RequestIdRange = 32768;

} // namespace

Handler::Handler(QIODevice *device, QObject *parent)
    : Connection(parent)
    , m_device(device)
    , m_random([] { return QRandomGenerator::global()->generate(); })
{
    logger.trace(this) << "created";
    connect(m_device, &QIODevice::readyRead, this, &Handler::onReadyRead);
    connect(m_device, &QIODevice::bytesWritten, this, &Handler::onBytesWritten);

    m_keepAliveTimer.setInterval(DefaultKeepAliveInterval);
    connect(&m_keepAliveTimer, &QTimer::timeout, this, &Handler::onIdleTimer);
    connect(this, &Connection::ready, &m_keepAliveTimer, QOverload<>::of(&QTimer::start));
    connect(this, &Connection::closed, &m_keepAliveTimer, &QTimer::stop);

    // Bytes that arrived before the connect above raise no new readyRead, so they are read now.
    // This comes last because they may complete the handshake, and ready() must find the timer
    // already connected.
    if (m_device->isOpen())
        onReadyRead();
}

Handler::~Handler()
{
    close();
    // Channels handed to us that never got a number, or outlived a link that
    // never became ready, are still ours.
    const QList<Channel *> numbered = m_channelStates.keys();
    for (Channel *channel : numbered)
        removeChannel(channel);
    for (Channel *channel : qAsConst(m_pendingConnectRequests)) {
        channel->close();
        channel->deleteLater();
    }
    m_pendingConnectRequests.clear();
}

void Handler::setKeepAliveInterval(int ms)
{
    m_keepAliveTimer.setInterval(ms);
}

void Handler::setRandomSource(RandomSource source)
{
    m_random = std::move(source);
}

// The range starts at 1 because handleFail() uses 0 for a FAIL that names no request. A draw of 0
// gives 1, 32767 gives 32768, and 32768 gives 1 again.
qulonglong Handler::drawRequestId()
{
    // A bounded draw: the C library's rand() goes far beyond 32767 here.
    return 1 + qulonglong(m_random() % RequestIdRange);
}

void Handler::send(int command, const QVariantList &arguments)
{
    Message(command, arguments).writeTo(m_device);
}

void Handler::sendError(qulonglong number, const QString &text)
{
    logger.error(this) << "Sending error to peer:" << number << text;
    // The announced size counts encoded bytes, not characters: a text of one "é" has size 2.
    const QByteArray bytes = text.toUtf8();
    send(ERROR, { number, qulonglong(bytes.size()), bytes });
}

// Receiving

void Handler::onReadyRead()
{
    const QByteArray bytes = m_device->readAll();
    if (bytes.isEmpty())
        return;
    // The bytes themselves carry the tunnelled mail sessions (logins, message
    // bodies): only their count is logged.
    logger.trace(this) << "processData:" << bytes.size() << "bytes";
    m_parser.parse(bytes.constData(), bytes.size());
    if (m_parser.hasError()) {
        QString text = m_parser.errorString();
        const QByteArray context = m_parser.errorContext();
        // Percent-encoding keeps the quoted bytes on one readable line: a newline becomes %0A,
        // while colons and spaces stay as they are.
        if (!context.isEmpty())
            text += QLatin1String(" in context: ") + QString::fromLatin1(context.toPercentEncoding(": "));
        sendError(0, text);
        close();
    }
    while (m_parser.hasMessages())
        dispatch(m_parser.takeMessage());
}

void Handler::onBytesWritten(qlonglong) { }

void Handler::dispatch(const Message &message)
{
    const int command = message.command();
    logger.trace(this) << "handleCommand(" << commandName(command) << ")";
    // Whatever the command is, its arrival proves the peer alive, so the next timer tick sends no
    // KEEP.
    m_receivedSinceTick = true;
    if (!m_ready && command != HELLO && command != OK) {
        // close() does nothing before the link is ready, so closed() is emitted directly here.
        emit closed();
        return;
    }
    switch (command) {
    case HELLO:
        handleHello(message);
        break;
    case OK:
        handleOk(message);
        break;
    case KEEP_ALIVE:
    case KEEP:
        send(OK);
        break;
    case QUIT:
        logger.info(this) << "closing after QUIT";
        close();
        break;
    case BEGIN_SESSION:
        if (!recordPeerRequest())
            break;
        // An invalid QVariant marks a request without an id. The record is made before listen() is
        // emitted, so that a slot may call listening() at once.
        m_listenRequests.append(message.argumentCount() > 0 ? QVariant(message.uint64Arg(0)) : QVariant());
        emit listen();
        break;
    case WATCH:
        emit watch(message.uint64Arg(0));
        break;
    case CLOSED:
        emit watchedSessionClosed(message.uint64Arg(0));
        break;
    case ERROR:
    case PEER_ERROR:
        handlePeerError(message);
        break;
    case FAIL:
        handleFail(message);
        break;
    case CONNECT_TO:
        handleConnectTo(message);
        break;
    case CONNECTED:
        handleConnected(message);
        break;
    case CONNECTION:
        handleConnectionAnswer(message);
        break;
    case DATA:
        handleData(message);
        break;
    case TRANS:
        handleTrans(message);
        break;
    case DISCONNECT:
    case DISCONNECTED:
        handleDisconnect(message);
        break;
    default:
        break;
    }
}

// Must be called before a request is recorded: with 1023 open the next one is still taken, with
// 1024 the link is closed. After false the caller must not record or announce anything.
bool Handler::recordPeerRequest()
{
    // A peer that keeps asking and is never answered (the client serves no
    // sessions) must not grow our records without end.
    if (unansweredRequests() < MaxUnansweredRequests)
        return true;
    sendError(0, QStringLiteral("Too many unanswered requests"));
    close();
    return false;
}

// Handshake and keep-alive

void Handler::handshake()
{
    // The side that sends HELLO becomes ready on the peer's empty OK; the side that receives it
    // becomes ready in handleHello().
    send(HELLO, { qulonglong(2) });
}

void Handler::handleHello(const Message &message)
{
    if (m_ready) {
        logger.warn(this) << "Ignoring duplicate HELLO";
        return;
    }
    const qulonglong version = message.uint64Arg(0);
    if (version != 2) {
        sendError(0, QStringLiteral("Protocol version %1 not supported").arg(version));
        emit closed();
        return;
    }
    // The flag is set before ready() is emitted, so that a slot can already use or close the link.
    // OK goes out first, because a peer that works like this handler accepts nothing but HELLO and
    // OK until then.
    m_ready = true;
    send(OK);
    logger.info(this) << "Connection ready after HELLO";
    emit ready();
}

// OK has three meanings, tried in this order: the end of the handshake, the answer to
// BEGIN_SESSION, and the answer to a keep-alive.
void Handler::handleOk(const Message &message)
{
    if (message.argumentCount() == 0 && !m_ready) {
        m_ready = true;
        logger.info(this) << "Connection ready after OK";
        emit ready();
        return;
    }
    // remove() tests and consumes the request in one step, so a repeated answer starts no second
    // session. After startSession() drew 17, "OK: 42 17" starts session 42.
    if (message.argumentCount() == 2 && m_pendingSessionRequests.remove(message.uint64Arg(1))) {
        const qulonglong session = message.uint64Arg(0);
        m_startedSessions.append(session);
        emit sessionStarted(session);
        return;
    }
    if (m_unansweredKeepAlives > 0) {
        --m_unansweredKeepAlives;
        return;
    }
    sendError(0, QStringLiteral("OK command unexpected in this context"));
}

void Handler::onIdleTimer()
{
    logger.trace(this) << "keep-alive timer fired";
    // With the default 10 s interval and silence after the handshake, the tick at 10 s only clears
    // the flag set by the handshake message. The ticks at 20, 30 and 40 s each send KEEP and raise
    // the count to 1, 2 and 3, and the last one closes the link.
    if (m_receivedSinceTick) {
        m_receivedSinceTick = false;
        m_unansweredKeepAlives = 0;
        return;
    }
    logger.trace(this) << "keep-alive sent";
    send(KEEP);
    ++m_unansweredKeepAlives;
    if (m_unansweredKeepAlives >= 3) {
        emit error(QStringLiteral("Connection timeout"));
        logger.error(this) << "Missed two keep-alive packets, assuming connection dead.";
        close();
    }
}

// Errors from the peer

void Handler::handlePeerError(const Message &message)
{
    const qulonglong number = message.uint64Arg(0);
    const QByteArray text = message.byteArrayArg(1);
    // A number that belongs to a channel concerns that channel alone; the link and its other
    // connections go on.
    if (Channel *channel = channelFor(number)) {
        channel->setError(QString::fromUtf8(text));
        return;
    }
    if (number == 0) {
        logger.warn(this) << "Peer sends general error:" << text;
        emit error(QString::fromUtf8(text));
        return;
    }
    // The complaint goes out under number 0. General errors get no reply in this handler, so two
    // such ends cannot bounce errors back and forth.
    sendError(0, QStringLiteral("Invalid connection ID %1").arg(number));
}

void Handler::handleFail(const Message &message)
{
    const qulonglong id = message.argumentCount() == 2 ? message.uint64Arg(0) : 0;
    const QByteArray text = message.byteArrayArg(message.argumentCount() - 1);
    // These channels have not been through addChannel(), so they have no number and no connected
    // slots. They are closed and deleted directly instead of through removeChannel().
    if (Channel *channel = m_pendingConnectRequests.take(id)) {
        channel->setError(QString::fromUtf8(text));
        channel->close();
        channel->deleteLater();
        return;
    }
    if (m_pendingSessionRequests.remove(id)) {
        logger.error(this) << "FAIL in response to BEGIN_SESSION:" << text;
        emit error(QString::fromUtf8(text));
        return;
    }
    logger.warn(this) << "FAIL" << id << text << "received"
                      << "with no known source.";
}

// Sessions

void Handler::startSession()
{
    // The id is recorded before sending; handleOk() or handleFail() removes it when the answer
    // comes.
    const qulonglong id = drawRequestId();
    m_pendingSessionRequests.insert(id);
    send(BEGIN_SESSION, { id });
}

void Handler::listening(qulonglong session)
{
    logger.info(this) << "Established local session ID =" << session;
    // Without a recorded request there is nothing to echo: OK [session] alone.
    const QVariant parameter = m_listenRequests.isEmpty() ? QVariant() : m_listenRequests.takeFirst();
    if (parameter.isValid())
        send(OK, { session, parameter });
    else
        send(OK, { session });
}

void Handler::watchSession(qulonglong session)
{
    send(WATCH, { session });
}

void Handler::watchedSessionState(qulonglong session, bool alive)
{
    if (alive)
        send(OK);
    else
        send(CLOSED, { session });
}

// Closing

void Handler::close()
{
    // Makes repeated calls harmless, and makes close() a no-op while the handshake is still open.
    if (!m_ready)
        return;
    // Cleared before anything else, so that a slot reached from here that calls close() again
    // returns at once.
    m_ready = false;
    logger.trace(this) << "closing";
    // keys() returns a separate list, which is needed because removeChannel() takes entries out of
    // the hash during the loop.
    const QList<Channel *> channels = m_channelStates.keys();
    for (Channel *channel : channels)
        removeChannel(channel);
    // The peer gets a single QUIT and no message per connection, since removeChannel() cuts the
    // channels' signals before closing them.
    if (m_device->isOpen())
        send(QUIT);
    emit closed();
}

} // namespace V2
} // namespace Relay
