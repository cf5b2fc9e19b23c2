#include "QxtPop3.h"
#include "QxtPop3AuthReply.h"
#include "QxtPop3DeleReply.h"
#include "QxtPop3DeleteOutboxReply.h"
#include "QxtPop3QuitReply.h"
#include "QxtPop3Reply_p.h"
#include "QxtPop3RetrReply.h"
#include "QxtPop3UidlReply.h"
#include "QxtPop3_p.h"

#include "core/NamedLogger.h"

#include <QSslSocket>

static NamedLogger logger("QxtPop3");

namespace {

bool isBlankLine(const QByteArray &buffer, int from, int to)
{
    for (int i = from; i < to; ++i) {
        if (buffer.at(i) != '\r' && buffer.at(i) != '\n')
            return false;
    }
    return true;
}

bool isDotLine(const QByteArray &buffer, int from, int to)
{
    const int len = to - from;
    if (len == 2)
        return buffer.at(from) == '.' && buffer.at(from + 1) == '\n';
    return len == 3 && buffer.at(from) == '.' && buffer.at(from + 1) == '\r' && buffer.at(from + 2) == '\n';
}

} // namespace

QxtPop3Private::QxtPop3Private(QxtPop3 *q)
    : QObject(q)
    , q(q)
    , connectTimer(this)
{
    connectTimer.setSingleShot(true);
    connectTimer.setInterval(QxtPop3::DefaultConnectTimeout);
    connect(&connectTimer, &QTimer::timeout, this, &QxtPop3Private::connectTimedOut);
}

void QxtPop3Private::connectSocket(const QString &host, quint16 port, bool secure)
{
    useSecure = secure;
    state = StartState;
    buffer.clear();
    startTlsRequested = false;
    tlsPolicy.configure(socket);
    connectTimer.start();
    if (secure)
        socket->connectToHostEncrypted(host, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
    else
        socket->connectToHost(host, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
}

void QxtPop3Private::connectTimedOut()
{
    if (socket->state() == QAbstractSocket::ConnectedState)
        return;
    logger.error(q) << "connection not made in time";
    state = Disconnected;
    socket->abort();
    emit q->connectionFailed(QByteArrayLiteral("Socket error timeout"));
}

void QxtPop3Private::write(const QByteArray &data)
{
    if (data.isEmpty())
        return;
    socket->write(data);
}

void QxtPop3Private::abortLater()
{
    state = Disconnected;
    QMetaObject::invokeMethod(
        socket,
        [s = QPointer<QSslSocket>(socket)] {
            if (s)
                s->abort();
        },
        Qt::QueuedConnection);
}

void QxtPop3Private::enqueue(QxtPop3Reply *reply)
{
    replies.append(reply);
    queue.append(reply);
    // Sent from the event loop, so that the caller has connected to the reply
    // before anything, even a refusal of a bad argument, can finish it.
    QMetaObject::invokeMethod(this, &QxtPop3Private::dequeue, Qt::QueuedConnection);
}

void QxtPop3Private::dequeue()
{
    // Commands cancelled while they waited are not sent.
    while (!queue.isEmpty() && queue.first()->status() != QxtPop3Reply::Pending)
        queue.removeFirst();
    if (state != Ready || queue.isEmpty())
        return;
    current = queue.takeFirst();
    connect(current, &QxtPop3Reply::finished, this, &QxtPop3Private::terminate);
    state = Busy;
    current->d->run();
    write(current->d->impl->dialog(QByteArray()));
}

void QxtPop3Private::terminate(int code)
{
    auto *reply = qobject_cast<QxtPop3Reply *>(sender());
    if (reply && reply != current)
        return;
    if (current)
        current->disconnect(this);
    current = nullptr;
    if (code == QxtPop3Reply::Timeout) {
        // A late answer would be taken for the next command's: never resynchronise.
        logger.error(q) << "command timed out: closing the connection";
        abortLater();
        return;
    }
    if (state == Busy)
        state = Ready;
    dequeue();
}

void QxtPop3Private::socketRead()
{
    const QByteArray received = socket->readAll();
    // A command's time-out measures silence: every chunk of its answer,
    // complete lines or not, gives it its whole time again.
    if (!received.isEmpty() && state == Busy && current)
        current->d->restartTimer();
    buffer += received;
    logger.trace(q) << "Socket read:" << buffer.size() << "bytes buffered";
    int pos = 0;
    int plainUntil = 0; // blank lines before this offset are known to be followed by data
    while (state != Disconnected) {
        const int eol = buffer.indexOf('\n', pos);
        if (eol < 0)
            break;
        int end = eol + 1;
        if (pos >= plainUntil && isBlankLine(buffer, pos, end)) {
            // A run of blank lines directly before the end-of-data line reaches the
            // exchange joined to it. Hold blank lines until the next line shows which.
            int next = end;
            bool complete = false;
            while (true) {
                const int nextEol = buffer.indexOf('\n', next);
                if (nextEol < 0)
                    break;
                if (isBlankLine(buffer, next, nextEol + 1)) {
                    next = nextEol + 1;
                    continue;
                }
                complete = true;
                if (isDotLine(buffer, next, nextEol + 1))
                    end = nextEol + 1;
                else
                    plainUntil = next;
                break;
            }
            if (!complete)
                break;
        }
        const QByteArray line = buffer.mid(pos, end - pos);
        pos = end;
        handleLine(line);
        if (startTlsRequested) {
            startTlsRequested = false;
            const int dropped = buffer.size() - pos + int(socket->bytesAvailable());
            if (dropped > 0)
                logger.warn(q) << "discarding" << dropped << "bytes received before the TLS handshake";
            buffer.clear();
            pos = 0;
            socket->readAll();
            socket->startClientEncryption();
            return;
        }
    }
    if (state == Disconnected)
        buffer.clear();
    else
        buffer.remove(0, pos);
}

void QxtPop3Private::handleLine(const QByteArray &line)
{
    if (state == StartState) {
        connectTimer.stop();
        if (!QxtPop3::isAnswerOk(line)) {
            logger.error(q) << "greeting refused:" << line.simplified();
            state = Disconnected;
            emit q->connectionFailed(line.simplified());
            socket->disconnectFromHost();
            return;
        }
        emit q->serverAnswered();
        state = Ready;
        auto *login = new QxtPop3AuthReply(loginTimeout, q);
        replies.append(login);
        queue.prepend(login);
        dequeue();
    } else if (state == Busy && current) {
        write(current->d->impl->dialog(line));
    } else {
        logger.warn(q) << "dropping a line that no command waits for";
    }
}

void QxtPop3Private::requestStartTls()
{
    startTlsRequested = true;
}

void QxtPop3Private::encrypted()
{
    if (!tlsPolicy.acceptsPeer(socket)) {
        logger.error(q) << "TLS peer certificate is not the expected one";
        const QByteArray message = QByteArrayLiteral("The peer certificate is not the expected one");
        const PopState was = state;
        abortLater();
        emit q->encryptionFailed(message);
        if (was == Busy && current)
            current->cancel();
        return;
    }
    emit q->encrypted();
    if (state == Busy && current)
        write(current->d->impl->dialog(QByteArray()));
}

void QxtPop3Private::disconnected()
{
    const PopState was = state;
    state = Disconnected;
    connectTimer.stop();
    if (was == Busy || was == StartState)
        emit q->connectionFailed(socket->errorString().toLatin1());
    emit q->disconnected();
}

void QxtPop3Private::socketError(QAbstractSocket::SocketError error)
{
    if (error == QAbstractSocket::SslHandshakeFailedError) {
        logger.error(q) << "TLS handshake failed:" << socket->errorString();
        const PopState was = state;
        abortLater();
        emit q->encryptionFailed(socket->errorString().toLatin1());
        if (was == Busy && current)
            current->cancel();
        return;
    }
    if (state == StartState && socket->state() != QAbstractSocket::ConnectedState && connectTimer.isActive()) {
        // Refused, unknown host and the like: the connection never came up.
        connectTimer.stop();
        state = Disconnected;
        emit q->connectionFailed(socket->errorString().toLatin1());
    }
}

void QxtPop3Private::authenticated()
{
    emit q->authenticated();
}

void QxtPop3Private::authenticationFailed(const QByteArray &message)
{
    emit q->authenticationFailed(message);
}

QxtPop3::QxtPop3(QObject *parent)
    : QObject(parent)
    , d(new QxtPop3Private(this))
{
    d->socket = new QSslSocket(this);
    connect(d->socket, &QSslSocket::encrypted, d, &QxtPop3Private::encrypted);
    connect(d->socket, &QSslSocket::connected, this, [this] {
        d->connectTimer.stop();
        // The greeting gets the rest of the connect time-out.
        emit connected();
    });
    connect(d->socket, &QSslSocket::disconnected, d, &QxtPop3Private::disconnected);
    connect(d->socket, &QSslSocket::errorOccurred, d, &QxtPop3Private::socketError);
    connect(d->socket, &QSslSocket::readyRead, d, &QxtPop3Private::socketRead);
    connect(d->socket, QOverload<const QList<QSslError> &>::of(&QSslSocket::sslErrors), d,
        [this](const QList<QSslError> &errors) {
            for (const QSslError &e : errors)
                logger.warn(this) << "TLS peer check:" << e.errorString();
            d->tlsPolicy.handleSslErrors(d->socket, errors);
        });
}

QxtPop3::~QxtPop3() = default;

void QxtPop3::connectToHost(const QString &host, quint16 port)
{
    d->connectSocket(host, port, false);
}

void QxtPop3::connectToSecureHost(const QString &host, quint16 port)
{
    d->connectSocket(host, port, true);
}

void QxtPop3::disconnectFromHost()
{
    // Asked for by the owner: not a lost connection.
    d->state = QxtPop3Private::Disconnected;
    d->connectTimer.stop();
    d->socket->disconnectFromHost();
}

bool QxtPop3::isConnected() const
{
    return d->state != QxtPop3Private::Disconnected;
}

void QxtPop3::setUsername(const QByteArray &username)
{
    d->username = username;
}

void QxtPop3::setPassword(const QByteArray &password)
{
    d->password = password;
}

void QxtPop3::setStartTlsDisabled(bool disabled)
{
    d->startTlsDisabled = disabled;
}

void QxtPop3::setTlsPolicy(const TlsPeerPolicy &policy)
{
    d->tlsPolicy = policy;
}

void QxtPop3::setConnectTimeout(int ms)
{
    d->connectTimer.setInterval(ms);
}

void QxtPop3::setLoginTimeout(int ms)
{
    d->loginTimeout = ms;
}

void QxtPop3::setFileKey(const QByteArray &password, const QByteArray &salt)
{
    d->filePassword = password;
    d->fileSalt = salt;
}

QByteArray QxtPop3::filePassword() const
{
    return d->filePassword;
}

QByteArray QxtPop3::fileSalt() const
{
    return d->fileSalt;
}

template <typename R> R *QxtPop3::enqueue(R *reply)
{
    d->enqueue(reply);
    return reply;
}

QxtPop3UidlReply *QxtPop3::uidl(int timeout)
{
    return enqueue(new QxtPop3UidlReply(timeout, this));
}

QxtPop3RetrReply *QxtPop3::retr(int number, const QString &filePath, int timeout)
{
    return enqueue(new QxtPop3RetrReply(number, filePath, timeout, this));
}

QxtPop3DeleReply *QxtPop3::dele(int number, int timeout)
{
    return enqueue(new QxtPop3DeleReply(number, timeout, this));
}

QxtPop3DeleteOutboxReply *QxtPop3::deleteOutbox(const QString &text, int timeout)
{
    return enqueue(new QxtPop3DeleteOutboxReply(text, timeout, this));
}

QxtPop3QuitReply *QxtPop3::quit(int timeout)
{
    return enqueue(new QxtPop3QuitReply(timeout, this));
}

void QxtPop3::clearFinishedReplies()
{
    for (int i = d->replies.size() - 1; i >= 0; --i) {
        QxtPop3Reply *reply = d->replies.at(i);
        if (!reply) {
            d->replies.removeAt(i);
            continue;
        }
        const int status = reply->status();
        if (status == QxtPop3Reply::Completed || status == QxtPop3Reply::TimedOut || status == QxtPop3Reply::Error) {
            d->replies.removeAt(i);
            reply->deleteLater();
        }
    }
}

QByteArray QxtPop3::buildCommand(const QByteArray &command, const QByteArray &argument)
{
    return command + ' ' + argument + "\r\n";
}

bool QxtPop3::isAnswerOk(const QByteArray &answer)
{
    return answer.startsWith("+OK");
}

bool QxtPop3::isSafeArgument(const QByteArray &argument)
{
    return !argument.contains('\r') && !argument.contains('\n') && !argument.contains('\0');
}
