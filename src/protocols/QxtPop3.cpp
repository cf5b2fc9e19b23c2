/*
 * Drives one POP3 connection as a line-based state machine. Calls such as uidl() and retr() queue
 * a reply object; dequeue() makes the first waiting one current when the state is Ready, and its
 * dialog() returns the bytes to send. Socket data passes from socketRead() through readLines() and
 * deliver() to handleLine(), which starts the login on the greeting or feeds the current command.
 * terminate() then lets the next command go out, while time-outs and malformed answers close the
 * connection. Failures are reported after the state has become Disconnected, so that
 * disconnected() does not report them again.
 */
#include "QxtPop3.h"
#include "QxtPop3AuthReply.h"
#include "QxtPop3DeleReply.h"
#include "QxtPop3DeleteOutboxReply.h"
#include "QxtPop3QuitReply.h"
#include "QxtPop3Reply_p.h"
#include "QxtPop3RetrReply.h"
#include "QxtPop3TopReply.h"
#include "QxtPop3UidlReply.h"
#include "QxtPop3_p.h"

#include "core/NamedLogger.h"

#include <QFileInfo>
#include <QSslSocket>
#include <QStorageInfo>

#include <unistd.h>

static NamedLogger logger("QxtPop3");

// Received bytes taken from the socket at a time.
static const int ReadPiece = 64 * 1024;

namespace {

// Spaces and tabs count as text: only CR and LF make a line blank.
bool isBlankLine(const QByteArray &buffer, int from, int to)
{
    for (int i = from; i < to; ++i) {
        if (buffer.at(i) != '\r' && buffer.at(i) != '\n')
            return false;
    }
    return true;
}

// The range includes the line end, so a stuffed line such as "..\r\n" (4 bytes) does not match.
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
    // What an earlier connection left unparsed must not be read as this one's greeting.
    resetReading();
    startTlsRequested = false;
    // Has to come before the connect calls: with TLS from the first byte the handshake follows
    // without another stop here.
    tlsPolicy.configure(socket);
    connectTimer.start();
    if (secure)
        socket->connectToHostEncrypted(host, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
    else
        socket->connectToHost(host, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
}

void QxtPop3Private::connectTimedOut()
{
    // A time-out that arrives when the connection has just been made is ignored.
    if (socket->state() == QAbstractSocket::ConnectedState)
        return;
    logger.error(q) << "connection not made in time";
    state = Disconnected;
    socket->abort();
    emit q->connectionFailed(QByteArrayLiteral("Socket error timeout"));
}

// Lines that end in CR alone: the server waits for us while we wait for an
// LF, until the command's time is up. (A bare LF ends a line here, as many
// servers send message text.)
void QxtPop3Private::commandTimedOut(QxtPop3Reply *reply, const QString &why)
{
    // Only the command being answered can be stuck on a missing LF; a reply still waiting in the
    // queue has no part in what the buffer holds.
    if (state == Busy && reply == current && LineEndWatch::awaitsLineFeed(buffer)) {
        failReading(QString::fromLatin1(LineEndWatch::malformedAnswer()));
        return;
    }
    reply->d->finish(QxtPop3Reply::TimedOut, QxtPop3Reply::Timeout, why);
}

void QxtPop3Private::write(const QByteArray &data)
{
    // dialog() gives an empty array when it has nothing to send, and its result is passed here
    // unchecked.
    if (data.isEmpty())
        return;
    socket->write(data);
}

// Ends the session at once but closes the socket from the event loop, since callers may be running
// inside one of the socket's own signals. With the state already Disconnected, the read loops
// stop, dequeue() sends nothing more, and the disconnected() that follows the abort does not
// report a lost connection.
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

// The reply goes into two lists: queue holds what is still to be sent, replies keeps it until
// clearFinishedReplies() after it has left the queue.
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
    // One command is on its way at a time. Calls made while the greeting is awaited or a command
    // runs do nothing here; handleLine() and terminate() call again when the state is Ready.
    if (state != Ready || queue.isEmpty())
        return;
    current = queue.takeFirst();
    // Connected before the first dialog(), so that a command which ends right there still reaches
    // terminate() and does not block the queue.
    connect(current, &QxtPop3Reply::finished, this, &QxtPop3Private::terminate);
    state = Busy;
    current->d->run(answerDeadline);
    // An empty input asks the command for its opening line.
    write(current->d->impl->dialog(QByteArray()));
}

void QxtPop3Private::terminate(int code)
{
    // A reply that ends while it is not the current one, such as one cancelled in the queue, must
    // not end the command that is running.
    auto *reply = qobject_cast<QxtPop3Reply *>(sender());
    if (reply && reply != current)
        return;
    // Kept for the login test below, as current is cleared before anything is emitted.
    QxtPop3Reply *ended = current;
    if (current)
        current->disconnect(this);
    current = nullptr;
    if (code == QxtPop3Reply::Timeout) {
        // A late answer would be taken for the next command's: never resynchronise.
        logger.error(q) << "command timed out: closing the connection";
        abortLater();
        // The login has no listener of its own: the session hears of it as a
        // failed connection.
        if (qobject_cast<QxtPop3AuthReply *>(ended))
            emit q->connectionFailed(QByteArrayLiteral("No answer to the login in time"));
        return;
    }
    // A state of Disconnected is left alone, so a command that failed with its connection does not
    // start the next one.
    if (state == Busy)
        state = Ready;
    dequeue();
}

void QxtPop3Private::socketRead()
{
    // Taken a piece at a time, so that what is held unparsed stays small
    // however much the server sends at once.
    while (state != Disconnected) {
        const QByteArray received = socket->read(ReadPiece);
        if (received.isEmpty())
            return;
        // A command's time-out measures silence: every piece of its answer,
        // complete lines or not, gives it its whole time again.
        if (state == Busy && current)
            current->d->restartTimer();
        buffer += received;
        peakBuffered = qMax(peakBuffered, buffer.size());
        logger.trace(q) << "Socket read:" << buffer.size() << "bytes buffered";
        // False means that these bytes were the last to read as plain lines for now: the session
        // ended or a TLS handshake was started.
        if (!readLines())
            return;
    }
}

// Hands the complete lines of the buffer to deliver() and keeps the rest. scanPos is the start of
// the first line not yet looked at, searchPos the place where the search for its LF goes on.
// Returns false when reading must stop; the buffer has then been cleared and its offsets no longer
// hold.
bool QxtPop3Private::readLines()
{
    // A run of blank lines directly before the end-of-data line reaches the
    // exchange joined to it, so blank lines are held until the next line shows
    // which. Offsets are kept between reads: every byte is looked at once.
    int pos = 0; // bytes before pos are handed on
    while (state != Disconnected) {
        const int eol = buffer.indexOf('\n', searchPos);
        if (eol < 0) {
            searchPos = buffer.size();
            break;
        }
        const int start = scanPos;
        const int end = eol + 1;
        scanPos = searchPos = end;
        // The length includes the line end.
        if (end - start > QxtPop3::MaxLineLength) {
            failReading(QStringLiteral("Server answer line too long"));
            return false;
        }
        if (isBlankLine(buffer, start, end)) {
            // A long run goes on as ordinary lines: only its tail is held.
            if (start - pos > QxtPop3::MaxLineLength && !handOnHeld(pos, start))
                return false;
            // pos stays where it is, so the bytes from pos to scanPos are the held blank lines.
            // After a hand-on just above, this line is the first of a new run.
            ++heldBlankLines;
            continue;
        }
        if (heldBlankLines > 0 && isDotLine(buffer, start, end)) {
            heldBlankLines = 0;
            // Two blank lines and the dot line arrive as the single piece "\r\n\r\n.\r\n", which
            // isEndOfData() recognises.
            const QByteArray joined = buffer.mid(pos, end - pos);
            pos = end;
            if (!deliver(joined))
                return false;
            continue;
        }
        // The run was ordinary text after all: its lines go out one by one, ahead of the line that
        // followed them.
        if (heldBlankLines > 0 && !handOnHeld(pos, start))
            return false;
        pos = end;
        if (!deliver(buffer.mid(start, end - start)))
            return false;
    }
    if (state == Disconnected) {
        resetReading();
        return false;
    }
    // The offsets move with the removed bytes. With "+OK\r\n+O" buffered, the first line is
    // delivered and pos and scanPos are 5, searchPos is 7; after the removal they are 0 and 2, and
    // the next read searches from the byte after "+O".
    buffer.remove(0, pos);
    scanPos -= pos;
    searchPos -= pos;
    // The same bound for a line whose LF has not come yet; without it a server that sends no LF
    // could make the buffer grow without end.
    if (searchPos - scanPos > QxtPop3::MaxLineLength) {
        failReading(QStringLiteral("Server answer line too long"));
        return false;
    }
    return true;
}

// Delivers the held blank lines between pos and until, moving the caller's pos along. On false the
// buffer is already cleared, so the caller must return without using pos again.
bool QxtPop3Private::handOnHeld(int &pos, int until)
{
    heldBlankLines = 0;
    while (pos < until) {
        const int end = buffer.indexOf('\n', pos) + 1;
        const QByteArray line = buffer.mid(pos, end - pos);
        pos = end;
        if (!deliver(line))
            return false;
    }
    return true;
}

// Handles one line, then looks at what it led to: a request for TLS or the end of the session both
// clear the buffer and return false, and the callers must stop at once.
bool QxtPop3Private::deliver(const QByteArray &line)
{
    handleLine(line);
    if (startTlsRequested) {
        startTlsRequested = false;
        // scanPos lies behind the line just handled, so this counts what follows it in the buffer
        // plus what the socket still holds. Those bytes came unencrypted and must not pass for
        // answers received over TLS.
        const int dropped = buffer.size() - scanPos + int(socket->bytesAvailable());
        if (dropped > 0)
            logger.warn(q) << "discarding" << dropped << "bytes received before the TLS handshake";
        resetReading();
        socket->readAll();
        socket->startClientEncryption();
        return false;
    }
    if (state == Disconnected) {
        resetReading();
        return false;
    }
    return true;
}

// These four describe one buffer and are only valid together. peakBuffered is left out, as it is a
// maximum over the object's whole life.
void QxtPop3Private::resetReading()
{
    buffer.clear();
    scanPos = 0;
    searchPos = 0;
    heldBlankLines = 0;
}

void QxtPop3Private::failReading(const QString &why)
{
    logger.error(q) << why;
    // Both are saved first: abortLater() changes the state, and finishing the reply makes
    // terminate() clear current.
    const PopState was = state;
    QxtPop3Reply *reply = current;
    abortLater();
    resetReading();
    connectTimer.stop();
    if (was == Busy && reply) {
        // The login has no listener of its own: the session hears of it as a
        // failed connection.
        const bool login = qobject_cast<QxtPop3AuthReply *>(reply) != nullptr;
        // A failed command is reported through its reply alone, the login excepted; without a
        // running command the connection itself is reported as failed.
        reply->d->finish(QxtPop3Reply::Error, QxtPop3Reply::Failed, why);
        if (login)
            emit q->connectionFailed(why.toLatin1());
    } else {
        emit q->connectionFailed(why.toLatin1());
    }
}

void QxtPop3Private::handleLine(const QByteArray &line)
{
    if (state == StartState) {
        connectTimer.stop();
        if (!QxtPop3::isAnswerOk(line)) {
            logger.error(q) << "greeting refused:" << line.simplified();
            // Set before the disconnect, or the refusal would be reported a second time as a lost
            // connection.
            state = Disconnected;
            emit q->connectionFailed(line.simplified());
            socket->disconnectFromHost();
            return;
        }
        emit q->serverAnswered();
        state = Ready;
        auto *login = new QxtPop3AuthReply(loginTimeout, q);
        replies.append(login);
        // The login goes ahead of commands queued before the greeting: after connectToHost() and
        // an early uidl(), the queue holds the login, then the UIDL. It is sent directly, as no
        // caller has to connect to it first.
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
    // Only noted here, while a line is being handled. deliver() starts the handshake once that
    // line's dialog() has returned and the plain-text buffer is emptied.
    startTlsRequested = true;
}

// Runs after the handshake in both TLS modes and checks the peer before anything is written over
// the encrypted connection. After an upgrade the login is still current, and an empty dialog()
// lets it go on; with TLS from the first byte the state is StartState and the greeting is awaited.
void QxtPop3Private::encrypted()
{
    if (!tlsPolicy.acceptsPeer(socket)) {
        logger.error(q) << "TLS peer certificate is not the expected one";
        const QByteArray message = QByteArrayLiteral("The peer certificate is not the expected one");
        // Taken before abortLater() overwrites it; the running command is cancelled after the TLS
        // failure has been reported.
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
    // The state before the close tells what it means. During a command or before the greeting it
    // is a failure; in Ready it is a plain end; in Disconnected the cause was reported earlier or
    // the owner asked for the close.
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
    // Errors on a connection that was made are left to disconnected(), which reports them with the
    // same error text.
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
            // Decided within the signal, because QSslSocket takes a decision to ignore errors only
            // while sslErrors is being handled.
            d->tlsPolicy.handleSslErrors(d->socket, errors);
        });
}

// The private object and the socket are children of this object, so QObject deletes them.
QxtPop3::~QxtPop3() = default;

void QxtPop3::connectToHost(const QString &host, quint16 port)
{
    d->connectSocket(host, port, false);
}

void QxtPop3::connectToSecureHost(const QString &host, quint16 port)
{
    d->connectSocket(host, port, true);
}

// Takes over a socket that is already connected: no connect timer is started and no TLS handshake
// comes first, and the session waits for the greeting as usual.
void QxtPop3::connectToDescriptor(qintptr descriptor)
{
    d->useSecure = false;
    d->state = QxtPop3Private::StartState;
    d->resetReading();
    d->startTlsRequested = false;
    d->tlsPolicy.configure(d->socket);
    if (!d->socket->setSocketDescriptor(descriptor)) {
        d->state = QxtPop3Private::Disconnected;
        emit connectionFailed(d->socket->errorString().toLatin1());
    }
}

void QxtPop3::disconnectFromHost()
{
    // Asked for by the owner: not a lost connection.
    d->state = QxtPop3Private::Disconnected;
    d->connectTimer.stop();
    // Data already written is still sent before the socket closes, unlike with abort().
    d->socket->disconnectFromHost();
}

bool QxtPop3::isConnected() const
{
    // Goes by the session, not the socket: true while the connection is still being made, and
    // false from abortLater() on, although the socket closes a little later.
    return d->state != QxtPop3Private::Disconnected;
}

bool QxtPop3::awaitsLineFeed() const
{
    return LineEndWatch::awaitsLineFeed(d->buffer);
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
    // Read when the greeting arrives, so a later change does not reach a login already created.
    d->loginTimeout = ms;
}

void QxtPop3::setAnswerDeadline(int ms)
{
    // Handed to a command when it is sent, so it also applies to commands that are already queued.
    d->answerDeadline = ms;
}

int QxtPop3::answerDeadline() const
{
    return d->answerDeadline;
}

void QxtPop3::setMaxListingEntries(int entries)
{
    d->maxListingEntries = entries;
}

int QxtPop3::maxListingEntries() const
{
    return d->maxListingEntries;
}

int QxtPop3::peakBufferedBytes() const
{
    return d->peakBuffered;
}

void QxtPop3::setMaxMessageSize(qint64 bytes)
{
    d->maxMessageSize = bytes;
}

qint64 QxtPop3::maxMessageSize() const
{
    return d->maxMessageSize;
}

void QxtPop3::setMinFreeSpace(qint64 bytes)
{
    d->minFreeSpace = bytes;
}

qint64 QxtPop3::minFreeSpace() const
{
    return d->minFreeSpace;
}

void QxtPop3::setFreeSpaceProbe(const FreeSpaceProbe &probe)
{
    d->freeSpaceProbe = probe;
}

qint64 QxtPop3::freeSpace(const QString &path) const
{
    // An unset probe falls back to the file system's figure.
    return d->freeSpaceProbe ? d->freeSpaceProbe(path) : fileSystemFreeSpace(path);
}

qint64 QxtPop3::fileSystemFreeSpace(const QString &path)
{
    // The directory is asked, not the file, which may not exist yet: for "/data/mail/5" it is
    // "/data/mail".
    const QStorageInfo storage(QFileInfo(path).absolutePath());
    // Negative stands for unknown, which a caller must tell apart from a full disk.
    if (!storage.isValid())
        return -1;
    // The blocks kept back for the superuser are the superuser's to fill.
    return ::geteuid() == 0 ? storage.bytesFree() : storage.bytesAvailable();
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

// Returns the concrete reply type, so the caller can connect to its signals before the event loop
// sends the command.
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

QxtPop3TopReply *QxtPop3::top(int number, int timeout, bool withSize)
{
    return enqueue(new QxtPop3TopReply(number, withSize, timeout, this));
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
    // Runs backwards, so that a removal does not shift the entries still to be visited.
    for (int i = d->replies.size() - 1; i >= 0; --i) {
        QxtPop3Reply *reply = d->replies.at(i);
        if (!reply) {
            d->replies.removeAt(i);
            continue;
        }
        const int status = reply->status();
        if (status == QxtPop3Reply::Completed || status == QxtPop3Reply::TimedOut || status == QxtPop3Reply::Error) {
            d->replies.removeAt(i);
            // Deferred, since the call may come from a handler of this reply's own finished().
            reply->deleteLater();
        }
    }
}

QByteArray QxtPop3::buildCommand(const QByteArray &command, const QByteArray &argument)
{
    // "DELE" and "3" give "DELE 3\r\n". The argument goes in as it is; isSafeArgument() is the
    // test for one that comes from outside.
    return command + ' ' + argument + "\r\n";
}

bool QxtPop3::isAnswerOk(const QByteArray &answer)
{
    // Case matters: "+OK 2 messages" passes, "-ERR" and "+ok" do not.
    return answer.startsWith("+OK");
}

// Accepts the end-of-data line alone or joined to the blank lines readLines() held before it. For
// "\r\n\r\n.\r\n" the loop skips 4 of 7 bytes and the remaining 3 match; for "..\r\n" 4 remain, so
// it is text.
bool QxtPop3::isEndOfData(const QByteArray &received)
{
    int i = 0;
    while (i < received.size() && (received.at(i) == '\r' || received.at(i) == '\n'))
        ++i;
    const int rest = received.size() - i;
    return (rest == 3 && received.endsWith(".\r\n")) || (rest == 2 && received.endsWith(".\n"));
}

// A CR or LF inside an argument would end the command early and turn the remainder into a command
// of its own.
bool QxtPop3::isSafeArgument(const QByteArray &argument)
{
    return !argument.contains('\r') && !argument.contains('\n') && !argument.contains('\0');
}
