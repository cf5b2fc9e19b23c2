/*
 * Runs one request and its reply over a TLS socket, either by waiting in the calling thread or by
 * reacting to socket signals through the event loop. send() sets up TLS and picks the path; both
 * paths write the request once the link is encrypted and hand the reply to parseRespose(), which
 * turns its leading word into a status. In the asynchronous path a single-shot timer guards the
 * exchange, and m_done makes the first outcome final.
 */
#include "RegistryReply.h"

#include "NamedLogger.h"
#include "ServiceConstants.h"
#include "SettingsProvider.h"
#include "SslData.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QThread>
#include <QTimer>

static NamedLogger logger("NorvaneMail::RegistryReply");

namespace NorvaneMail {

namespace {
// A blocking exchange waits in slices of this length, so that a thread asked
// to stop (QThread::requestInterruption) leaves it within one slice.
constexpr int kWaitSliceMs = 50;

bool stopRequested()
{
    const QThread *thread = QThread::currentThread();
    return thread && thread->isInterruptionRequested();
}

// Guards s_timeouts, since one thread may set the waits while another builds a reply.
QMutex s_timeoutsMutex;
RegistryReply::Timeouts s_timeouts;

struct StatusWord
{
    const char *word;
    int status;
};

// Tested in this order: the first word the reply begins with wins.
const StatusWord statusWords[] = {
    { "OK", RegistryReplyStatus::Ok },
    { "FAILED_SERVER_ERROR", RegistryReplyStatus::ServerError },
    { "FAILED_EXISTS", RegistryReplyStatus::FailedExists },
    { "FAILED_NOT_EXISTS", RegistryReplyStatus::FailedNotExists },
    { "FAILED_AUTH", RegistryReplyStatus::FailedAuth },
    { "FAILED_CHANGED_TO_PRO", RegistryReplyStatus::ChangedToPro },
    { "FAILED_INVALID_COMMAND", RegistryReplyStatus::InvalidCommand },
};
} // namespace

void RegistryReply::setTimeouts(const Timeouts &timeouts)
{
    QMutexLocker locker(&s_timeoutsMutex);
    s_timeouts = timeouts;
}

RegistryReply::Timeouts RegistryReply::timeouts()
{
    QMutexLocker locker(&s_timeoutsMutex);
    return s_timeouts;
}

// The waits are copied here, so a later setTimeouts() leaves this reply as it is. Socket and timer
// are children of the reply and are deleted with it.
RegistryReply::RegistryReply(bool blocking, QObject *parent)
    : QObject(parent)
    , m_blocking(blocking)
    , m_socket(new QSslSocket(this))
    , m_timer(new QTimer(this))
    , m_timeouts(timeouts())
{
}

RegistryReply::~RegistryReply() = default;

QString RegistryReply::statusText(int status)
{
    switch (status) {
    case RegistryReplyStatus::None:
        return QString();
    case RegistryReplyStatus::Ok:
        return QStringLiteral("reply ok");
    case RegistryReplyStatus::FailedExists:
        return QStringLiteral("requested record already has been created");
    case RegistryReplyStatus::UserExists:
        return QStringLiteral("requested user exists");
    case RegistryReplyStatus::FailedNotExists:
        return QStringLiteral("requested user does not exists");
    case RegistryReplyStatus::UserUnknown:
        return QStringLiteral("user is uknown");
    case RegistryReplyStatus::EmailExists:
        return QStringLiteral("requested email has been already created");
    case RegistryReplyStatus::FailedAuth:
        return QStringLiteral("authenticated failed");
    case RegistryReplyStatus::SslError:
        return QStringLiteral("ssl error occured");
    case RegistryReplyStatus::NetworkError:
        return QStringLiteral("network error occured");
    case RegistryReplyStatus::ServerError:
        return QStringLiteral("internal server error occured");
    case RegistryReplyStatus::DefaultReply:
        return QStringLiteral("default registry reply");
    case RegistryReplyStatus::ChangedToPro:
        return QStringLiteral("FAILED_CHANGED_TO_PRO");
    case RegistryReplyStatus::ParseError:
        return QStringLiteral("reply parse error");
    case RegistryReplyStatus::InvalidCommand:
        return QStringLiteral("reply invalid command");
    default:
        return QString();
    }
}

void RegistryReply::send(const RegistryRequest &request)
{
    m_request = request;
    QSslConfiguration configuration = m_socket->sslConfiguration();
    configuration.setProtocol(QSsl::SecureProtocols);
    // Only the registry's CA: never the system's roots, never an ignored error.
    configuration.setCaCertificates(SslData::instance()->registryCaCertificates());
    m_socket->setSslConfiguration(configuration);
    // Connected in both modes. ignoreSslErrors() is not called, so a certificate that does not
    // verify against the CA list ends the handshake.
    connect(m_socket, QOverload<const QList<QSslError> &>::of(&QSslSocket::sslErrors), this,
        &RegistryReply::checkSslErrors);
    // The asynchronous start is queued, so send() returns before anything is sent or signalled:
    // the caller can still connect to finished() and error(), or call abort(). The thread needs a
    // running event loop.
    if (m_blocking)
        handleSynchronousPost();
    else
        QMetaObject::invokeMethod(this, "handleAsynchronousPost", Qt::QueuedConnection);
}

void RegistryReply::connectToRegistry()
{
    QString host = QLatin1String(ServiceConstants::kRegistryHost);
    quint16 port = ServiceConstants::kRegistryPort;
    if (SettingsProvider *settings = SettingsProvider::instance()) {
        host = settings->registryHost();
        port = settings->registryPort();
    }
    m_socket->connectToHostEncrypted(host, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
}

void RegistryReply::connectSignals()
{
    connect(
        m_socket, &QSslSocket::connected, this, [this] { logger.trace(this) << "Registry reply socket connected"; });
    connect(m_socket, &QSslSocket::encrypted, this, &RegistryReply::writeRequest);
    connect(m_socket, &QSslSocket::readyRead, this, &RegistryReply::handleDataReceivedSignal);
    connect(m_socket, &QSslSocket::errorOccurred, this, &RegistryReply::handleSocketError);
    connect(m_socket, &QSslSocket::disconnected, this, &RegistryReply::handleSocketDisconnected);
    connect(m_timer, &QTimer::timeout, this, &RegistryReply::handleDataTimeout);
}

// Run before finished() or error() is emitted, so that the closing of the socket or a late timeout
// cannot reach a handler afterwards. The trace on connected and checkSslErrors() stay attached.
void RegistryReply::disconnectSignals()
{
    disconnect(m_socket, &QSslSocket::encrypted, this, &RegistryReply::writeRequest);
    disconnect(m_socket, &QSslSocket::readyRead, this, &RegistryReply::handleDataReceivedSignal);
    disconnect(m_socket, &QSslSocket::errorOccurred, this, &RegistryReply::handleSocketError);
    disconnect(m_socket, &QSslSocket::disconnected, this, &RegistryReply::handleSocketDisconnected);
    disconnect(m_timer, &QTimer::timeout, this, &RegistryReply::handleDataTimeout);
    m_timer->stop();
}

void RegistryReply::handleAsynchronousPost()
{
    logger.trace(this) << Q_FUNC_INFO;
    // abort() may have come between send() and this queued call; then no connection is opened.
    if (m_done)
        return;
    connectSignals();
    m_timer->setSingleShot(true);
    // Started before the connection attempt, so this one wait covers name lookup, connecting, the
    // handshake and the first data.
    m_timer->start(m_timeouts.replyMs);
    connectToRegistry();
}

void RegistryReply::handleSynchronousPost()
{
    connectToRegistry();
    // A failed connection leaves m_status at None, or at SslError when checkSslErrors() ran during
    // the wait.
    if (!waitForHandshake()) {
        if (stopRequested())
            logger.debug(this) << "Registry request stopped with its thread";
        else
            logger.warn(this) << "Cannot connect to registry server:" << m_socket->errorString() << m_socket->error();
        return;
    }
    writeRequest();
    // qMax comes before the cast because a negative count would turn into a huge unsigned one: -1
    // would become 4294967295 waits. With the defaults the line may take 10 times 1000 ms, about
    // 10 seconds.
    const bool lineCame = waitForNewLine(m_socket, unsigned(qMax(0, m_timeouts.lineAttempts)));
    if (lineCame) {
        parseRespose();
        if (m_socket->state() != QAbstractSocket::UnconnectedState)
            m_socket->disconnectFromHost();
        return;
    }
    // The bytes of an unfinished line go to the log, not into m_response. When the waits ran out
    // with the link still up, nothing is logged here.
    if (m_socket->state() == QAbstractSocket::UnconnectedState) {
        const QByteArray arrived = m_socket->readAll();
        logger.warn(this) << "Disconnected before received reply:" << m_socket->errorString() << arrived;
    }
}

// One clock covers connecting and handshake: with handshakeMs at 30000, a connection that takes
// 12000 ms leaves 18000 ms for the TLS part. Returns false on a timeout, a lost link or a stop
// request.
bool RegistryReply::waitForHandshake()
{
    QElapsedTimer clock;
    clock.start();
    // The connection is waited for whole: a connection wait that ends drops
    // the attempt. The handshake after it is waited for in slices.
    const QAbstractSocket::SocketState state = m_socket->state();
    if ((state == QAbstractSocket::HostLookupState || state == QAbstractSocket::ConnectingState)
        && !m_socket->waitForConnected(m_timeouts.handshakeMs))
        return false;
    while (!m_socket->isEncrypted()) {
        const qint64 left = m_timeouts.handshakeMs - clock.elapsed();
        if (left <= 0 || stopRequested() || m_socket->state() != QAbstractSocket::ConnectedState)
            return false;
        m_socket->waitForEncrypted(int(qMin<qint64>(left, kWaitSliceMs)));
    }
    return true;
}

// Each attempt has a fresh clock of lineWaitMs. A line already buffered counts even if the link
// has since closed, because canReadLine() is asked first. Nothing is taken from the socket here;
// reading the line is left to the caller.
bool RegistryReply::waitForNewLine(QSslSocket *socket, unsigned attempts)
{
    for (unsigned i = 0; i < attempts; ++i) {
        QElapsedTimer clock;
        clock.start();
        while (!socket->canReadLine()) {
            const qint64 left = m_timeouts.lineWaitMs - clock.elapsed();
            if (stopRequested() || socket->state() != QAbstractSocket::ConnectedState)
                return false;
            if (left <= 0)
                break;
            socket->waitForReadyRead(int(qMin<qint64>(left, kWaitSliceMs)));
        }
        if (socket->canReadLine())
            return true;
    }
    return false;
}

void RegistryReply::writeRequest()
{
    logger.debug(this) << "Connected, sending request: " << m_request.toLogString() << ". Type: " << m_request.type();
    m_socket->write(m_request.toWire());
}

void RegistryReply::handleDataReceivedSignal()
{
    logger.trace(this) << Q_FUNC_INFO;
    // Nothing is read until the line end is there, so a partial line stays in the socket's buffer
    // for parseRespose() to take whole.
    if (m_socket->canReadLine()) {
        m_timer->stop();
        parseRespose();
        emitFinished();
    } else {
        logger.trace(this) << "Cannot read line";
        // Each partial arrival grants a full wait again: with 30000 ms, data 20 seconds after the
        // start moves the limit to 50 seconds.
        m_timer->start(m_timeouts.replyMs);
    }
}

void RegistryReply::parseRespose()
{
    logger.trace(this) << Q_FUNC_INFO;
    m_response = QString::fromUtf8(m_socket->readAll());
    m_status = RegistryReplyStatus::DefaultReply;
    for (const StatusWord &word : statusWords) {
        // This is a prefix test: "FAILED_EXISTS, X" gives status 2, while "FAILED_NOT_EXISTS" does
        // not begin with that word and goes on to status 4. A reply that fits no word keeps
        // DefaultReply, 11.
        if (m_response.startsWith(QLatin1String(word.word))) {
            m_status = word.status;
            break;
        }
    }
    if (m_status != RegistryReplyStatus::Ok) {
        logger.warn(this) << "Request:" << m_request.toLogString();
        logger.warn(this) << "Reply:" << m_response;
    }
    logger.debug(this) << "Received:" << m_response;
}

void RegistryReply::handleSocketError(QAbstractSocket::SocketError socketError)
{
    logger.trace(this) << Q_FUNC_INFO;
    if (m_done)
        return;
    m_status = RegistryReplyStatus::NetworkError;
    logger.warn(this) << "Socket error: " << socketError;
    emitError();
}

// In the asynchronous case emitError() detaches the error and disconnect handlers at once, so the
// socket failure that follows cannot turn SslError into NetworkError. In blocking mode only the
// status is set, and the waits notice the failure themselves.
void RegistryReply::checkSslErrors(const QList<QSslError> &errors)
{
    logger.trace(this) << Q_FUNC_INFO;
    m_status = RegistryReplyStatus::SslError;
    for (const QSslError &sslError : errors)
        logger.error(this) << "SSL error: " << sslError.errorString();
    if (!m_blocking)
        emitError();
}

void RegistryReply::handleSocketDisconnected()
{
    logger.trace(this) << Q_FUNC_INFO;
    if (m_done)
        return;
    logger.warn(this) << "Disconnected";
    m_status = RegistryReplyStatus::NetworkError;
    emitError();
}

void RegistryReply::handleDataTimeout()
{
    logger.trace(this) << Q_FUNC_INFO;
    if (m_done)
        return;
    logger.warn(this) << "Timeout";
    m_status = RegistryReplyStatus::NetworkError;
    emitError();
}

void RegistryReply::emitFinished()
{
    logger.trace(this) << Q_FUNC_INFO;
    if (m_done)
        return;
    disconnectSignals();
    // Set before the signal, so that a slot calling abort() or running its own event loop finds
    // the exchange over.
    m_done = true;
    emit finished();
}

void RegistryReply::emitError()
{
    logger.trace(this) << Q_FUNC_INFO;
    if (m_done)
        return;
    disconnectSignals();
    m_done = true;
    emit error();
}

// Ends the exchange without a signal and leaves m_status as it was. m_done is set first because
// close() can emit disconnected, and the handler still attached must then return without emitting
// error().
void RegistryReply::abort()
{
    logger.trace(this) << Q_FUNC_INFO;
    m_done = true;
    m_timer->stop();
    m_socket->close();
}

} // namespace NorvaneMail
