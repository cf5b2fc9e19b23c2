#include "QxtSmtp.h"

#include "CryptFileDevice.h"
#include "NamedLogger.h"
#include "QxtHmac.h"
#include "QxtSmtp_p.h"

#include <QHostAddress>
#include <QSslSocket>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <sys/socket.h>
#endif

static NamedLogger logger("QxtSmtp");

QxtSmtp::QxtSmtp(QObject *parent)
    : QObject(parent)
    , d(new QxtSmtpPrivate(this))
{
    d->socket = new QSslSocket(this);
    d->tlsPolicy.configure(d->socket);
    connect(d->socket, &QSslSocket::encrypted, d, &QxtSmtpPrivate::onEncrypted);
    connect(d->socket, &QSslSocket::connected, d, &QxtSmtpPrivate::onConnected);
    connect(d->socket, &QSslSocket::disconnected, d, &QxtSmtpPrivate::onDisconnected);
    connect(d->socket, &QAbstractSocket::errorOccurred, d, &QxtSmtpPrivate::socketError);
    connect(
        d->socket, QOverload<const QList<QSslError> &>::of(&QSslSocket::sslErrors), d, &QxtSmtpPrivate::onSslErrors);
    connect(d->socket, &QSslSocket::readyRead, d, &QxtSmtpPrivate::socketRead);
    connect(this, &QxtSmtp::authenticated, d, &QxtSmtpPrivate::sendNext);
}

QxtSmtp::~QxtSmtp()
{
    d->releaseContent();
    delete d;
}

QByteArray QxtSmtp::username() const
{
    return d->username;
}

void QxtSmtp::setUsername(const QByteArray &username)
{
    d->username = username;
}

QByteArray QxtSmtp::password() const
{
    return d->password;
}

void QxtSmtp::setPassword(const QByteArray &password)
{
    d->password = password;
}

void QxtSmtp::setStartTlsDisabled(bool disabled)
{
    d->startTlsDisabled = disabled;
}

bool QxtSmtp::startTlsDisabled() const
{
    return d->startTlsDisabled;
}

void QxtSmtp::setTlsPeerPolicy(const TlsPeerPolicy &policy)
{
    d->tlsPolicy = policy;
    d->tlsPolicy.configure(d->socket);
}

void QxtSmtp::setAuthenticationRequired(bool required)
{
    d->authRequired = required;
}

void QxtSmtp::setConnectTimeout(int ms)
{
    d->connectTimer.setInterval(ms);
}

void QxtSmtp::setAnswerTimeouts(const AnswerTimeouts &timeouts)
{
    d->answerTimeouts = timeouts;
    d->reader.setTimeouts(timeouts.reply, timeouts.command);
}

QxtSmtp::AnswerTimeouts QxtSmtp::answerTimeouts() const
{
    return d->answerTimeouts;
}

void QxtSmtp::setLocalName(const QByteArray &name)
{
    d->localName = name;
}

QByteArray QxtSmtp::addressLiteral(const QHostAddress &address)
{
    bool isIpv4 = false; // also an IPv4 address mapped into IPv6
    const quint32 ipv4 = address.toIPv4Address(&isIpv4);
    if (isIpv4)
        return '[' + QHostAddress(ipv4).toString().toLatin1() + ']';
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        QHostAddress bare(address);
        bare.setScopeId(QString()); // a zone means nothing to the server
        return "[IPv6:" + bare.toString().toLatin1() + ']';
    }
    return QByteArrayLiteral("[127.0.0.1]");
}

QSslSocket *QxtSmtp::socket() const
{
    return d->socket;
}

void QxtSmtp::connectToHost(const QString &host, quint16 port)
{
    d->startConnection(host, port, false);
}

void QxtSmtp::connectToSecureHost(const QString &host, quint16 port)
{
    d->startConnection(host, port, true);
}

void QxtSmtp::connectToDescriptor(qintptr descriptor)
{
    d->resetConnection(false);
    if (!d->socket->setSocketDescriptor(descriptor)) {
        d->state = QxtSmtpPrivate::Disconnected;
        emit connectionFailed();
        emit connectionFailed(d->socket->errorString().toLatin1());
        return;
    }
    d->onConnected();
}

int QxtSmtp::peakBufferedBytes() const
{
    return d->reader.peakBufferedBytes();
}

bool QxtSmtp::awaitsLineFeed() const
{
    return d->reader.awaitsLineFeed();
}

void QxtSmtp::disconnectFromHost()
{
    d->socket->disconnectFromHost();
}

QxtSmtpPrivate::QxtSmtpPrivate(QxtSmtp *owner)
    : QObject(nullptr)
    , q(owner)
{
    connectTimer.setSingleShot(true);
    connectTimer.setInterval(QxtSmtp::DefaultConnectTimeout);
    connect(&connectTimer, &QTimer::timeout, this, &QxtSmtpPrivate::onConnectTimeout);
    reader.setTimeouts(answerTimeouts.reply, answerTimeouts.command);
}

QxtSmtpPrivate::~QxtSmtpPrivate() = default;

void QxtSmtpPrivate::startConnection(const QString &host, quint16 port, bool secure)
{
    resetConnection(secure);
    connectTimer.start();
    if (secure)
        socket->connectToHostEncrypted(host, port);
    else
        socket->connectToHost(host, port);
}

void QxtSmtpPrivate::resetConnection(bool secure)
{
    if (socket->state() != QAbstractSocket::UnconnectedState)
        socket->abort();
    releaseContent();
    useSecure = secure;
    state = StartState;
    reader.reset(); // the greeting is due
    extensions.clear();
    pending.clear();
    cancelled.clear();
    dropAfterReset = false;
    mailAfterReset = false;
    outgoing.clear();
    bodyStartPending = false;
    prefillPending = false;
}

void QxtSmtpPrivate::write(const QByteArray &data, SmtpReplyReader::Answer answer)
{
    // A command went out (or is about to): its answer is due from now. A read
    // sets the timer itself once its answers are handled. Every command line
    // gets one reply.
    const int replies = data.count('\n');
    if (reading) {
        outgoing += data;
        reader.hold(answer, replies);
        return;
    }
    reader.expect(answer, replies);
    reader.queueTimerUpdate();
    sendNow(data);
}

void QxtSmtpPrivate::sendNow(const QByteArray &data)
{
    if (data.isEmpty())
        return;
#if defined(Q_OS_UNIX) && defined(MSG_NOSIGNAL)
    // Commands are a few bytes that the kernel takes at once. Written through
    // the socket, each would cost an event-loop turn and several system calls
    // to switch the write notifier on and off. The socket holds nothing
    // unsent, so the order of the bytes is kept; what the kernel does not
    // take, or an error, goes through the socket, which reports it as usual.
    if (socket->mode() == QSslSocket::UnencryptedMode && socket->state() == QAbstractSocket::ConnectedState
        && socket->bytesToWrite() == 0 && socket->socketDescriptor() >= 0) {
        const int descriptor = int(socket->socketDescriptor());
        qint64 sent = 0;
        while (sent < data.size()) {
            const ssize_t n
                = ::send(descriptor, data.constData() + sent, size_t(data.size() - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                sent += n;
            else if (n < 0 && errno == EINTR)
                continue;
            else
                break;
        }
        if (sent < data.size())
            socket->write(data.constData() + sent, data.size() - sent);
        return;
    }
#endif
    socket->write(data);
}

void QxtSmtpPrivate::releaseOutgoing()
{
    if (outgoing.isEmpty())
        return;
    const QByteArray data = outgoing;
    outgoing.clear();
    reader.releaseHeld();
    socket->write(data);
}

// After the lines of one read are handled: the commands they gave go out
// together, then the upload starts if one of them was the go-ahead for data.
// Nothing is touched after the flush, which may hand over the next answer.
void QxtSmtpPrivate::finishRead()
{
    if (state == Disconnected || socket->state() != QAbstractSocket::ConnectedState) {
        outgoing.clear();
        reader.dropHeld();
        bodyStartPending = false;
        prefillPending = false;
        return;
    }
    const QByteArray data = outgoing;
    outgoing.clear();
    reader.releaseHeld();
    sendNow(data);
    if (bodyStartPending) {
        bodyStartPending = false;
        pumpBody();
    } else if (socket->mode() != QSslSocket::UnencryptedMode && !data.isEmpty()) {
        socket->flush(); // encrypted and sent now, not on a later turn
    }
    // While the server answers DATA (the flush may have handed over the
    // answer already: then there is nothing left to read ahead).
    if (prefillPending) {
        prefillPending = false;
        prefillBody();
    }
}

void QxtSmtpPrivate::onConnected()
{
    connectTimer.stop();
    // Commands and the end of the data are short writes that wait for an
    // answer: sent at once, not held back for the previous segment's ACK.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    updateAnswerTimer(); // the greeting is due
    emit q->connected();
}

void QxtSmtpPrivate::onConnectTimeout()
{
    if (socket->state() == QAbstractSocket::ConnectedState)
        return;
    state = Disconnected;
    socket->abort();
    emit q->connectionFailed(QByteArrayLiteral("Socket error timeout"));
}

void QxtSmtpPrivate::onEncrypted()
{
    if (!tlsPolicy.acceptsPeer(socket)) {
        failEncryption(QByteArrayLiteral("The peer certificate is not the one expected"));
        return;
    }
    emit q->encrypted();
    if (state == StartTlsSent)
        ehlo();
}

void QxtSmtpPrivate::onSslErrors(const QList<QSslError> &errors)
{
    tlsPolicy.handleSslErrors(socket, errors);
}

void QxtSmtpPrivate::onDisconnected()
{
    connectTimer.stop();
    reader.stopTimers();
    reportLostAnswer();
    state = Disconnected;
    releaseContent();
    emit q->disconnected();
}

void QxtSmtpPrivate::socketError(QAbstractSocket::SocketError error)
{
    if (error == QAbstractSocket::SslHandshakeFailedError) {
        if (state != Disconnected)
            failEncryption(socket->errorString().toLatin1());
        return;
    }
    if (state == StartState && connectTimer.isActive()) {
        // Refused or unreachable before the connection was made.
        connectTimer.stop();
        state = Disconnected;
        emit q->connectionFailed();
        emit q->connectionFailed(socket->errorString().toLatin1());
    }
}

void QxtSmtpPrivate::greeting()
{
    emit q->serverAnswered();
    ehlo();
}

QByteArray QxtSmtpPrivate::helloArgument() const
{
    return localName.isEmpty() ? QxtSmtp::addressLiteral(socket->localAddress()) : localName;
}

void QxtSmtpPrivate::ehlo()
{
    write("EHLO " + helloArgument() + "\r\n");
    extensions.clear();
    state = EhloSent;
}

void QxtSmtpPrivate::parseEhlo(const QByteArray &code, const QList<QByteArray> &lines)
{
    if (code == "421") {
        // The service is closing the connection (RFC 5321 3.8): no HELO can
        // follow, and the mails queued for the login stay queued.
        failConnection(lines.last());
        return;
    }
    if (code != "250") {
        if (state == HeloSent) {
            write("QUIT\r\n");
            releaseOutgoing();
            socket->flush();
            failConnection(QByteArrayLiteral("HELO refused"));
        } else {
            write("HELO " + helloArgument() + "\r\n");
            state = HeloSent;
        }
        return;
    }
    // The first line only greets; an answer to HELO names no extensions.
    if (state != HeloSent) {
        for (int i = 1; i < lines.size(); ++i) {
            const QString value = QString::fromLatin1(lines.at(i).mid(4));
            const int blank = value.indexOf(QLatin1Char(' '));
            const QString keyword = (blank < 0 ? value : value.left(blank)).toUpper();
            if (!keyword.isEmpty())
                extensions.insert(keyword, blank < 0 ? QString() : value.mid(blank + 1));
        }
    }
    state = EhloDone;
    afterEhlo();
}

void QxtSmtpPrivate::afterEhlo()
{
    if (!startTlsDisabled && !socket->isEncrypted()) {
        if (!extensions.contains(QStringLiteral("STARTTLS"))) {
            failConnection(QByteArrayLiteral("The server does not offer STARTTLS"));
            return;
        }
        write("STARTTLS\r\n");
        state = StartTlsSent;
        return;
    }
    authenticate();
}

void QxtSmtpPrivate::startTlsAnswer(const QByteArray &code, const QByteArray &line)
{
    if (code != "220") {
        failConnection(line);
        return;
    }
    if (reader.hasUnreadBytes() || socket->bytesAvailable() > 0) {
        // Whatever follows the answer on the plain connection was not sent
        // by the server we are about to verify: never read it, and stop.
        reader.discardUnread();
        failEncryption(QByteArrayLiteral("Unexpected data after the STARTTLS answer"));
        return;
    }
    socket->startClientEncryption();
}

void QxtSmtpPrivate::authenticate()
{
    if (username.isEmpty() || password.isEmpty()) {
        state = Authenticated;
        emit q->authenticated();
        return;
    }
    const QStringList mechanisms
        = extensions.value(QStringLiteral("AUTH")).toUpper().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (mechanisms.contains(QLatin1String("CRAM-MD5"))) {
        authCramMd5();
    } else if (mechanisms.contains(QLatin1String("LOGIN"))) {
        authLogin();
    } else if (mechanisms.contains(QLatin1String("PLAIN")) && socket->isEncrypted()) {
        authPlain();
    } else if (authRequired) {
        failAuthentication(extensions.contains(QStringLiteral("AUTH"))
                ? QByteArrayLiteral("The server offers no authentication method we support")
                : QByteArrayLiteral("The server offers no authentication"));
    } else {
        state = Authenticated;
        emit q->authenticated();
    }
}

void QxtSmtpPrivate::authCramMd5()
{
    write("AUTH CRAM-MD5\r\n", SmtpReplyReader::AnyAnswer);
    authType = 2;
    state = AuthRequestSent;
}

void QxtSmtpPrivate::authLogin()
{
    write("AUTH LOGIN\r\n", SmtpReplyReader::AnyAnswer);
    authType = 1;
    state = AuthRequestSent;
}

void QxtSmtpPrivate::authPlain()
{
    write("AUTH PLAIN " + (QByteArray(1, '\0') + username + '\0' + password).toBase64() + "\r\n",
        SmtpReplyReader::AnyAnswer);
    authType = 3;
    state = AuthSent;
}

void QxtSmtpPrivate::authAnswer(const QByteArray &code, const QByteArray &line)
{
    if (code.startsWith('4')) {
        // A transient answer (421 closing, 454 temporary failure; RFC 5321
        // 4.2.1, RFC 4954): a busy or greylisting server, not a refused
        // password. The connection fails and a later run logs in again.
        failConnection(line);
        return;
    }
    if (state == AuthSent) {
        if (code.startsWith('2')) {
            state = Authenticated;
            emit q->authenticated();
        } else {
            failAuthentication(line);
        }
        return;
    }
    // A challenge must come as a 334 continuation; anything else ends the
    // login before a credential is sent as if it were a command.
    if (!code.startsWith('3')) {
        failAuthentication(line);
        return;
    }
    if (state == AuthRequestSent && authType == 2) {
        const QByteArray challenge = QByteArray::fromBase64(line.mid(4));
        const QByteArray digest = QxtHmac::hash(password, challenge, QCryptographicHash::Md5).toHex();
        write((username + ' ' + digest).toBase64() + "\r\n", SmtpReplyReader::AnyAnswer);
        state = AuthSent;
    } else if (state == AuthRequestSent) {
        write(username.toBase64() + "\r\n", SmtpReplyReader::AnyAnswer);
        state = AuthUsernameSent;
    } else {
        write(password.toBase64() + "\r\n", SmtpReplyReader::AnyAnswer);
        state = AuthSent;
    }
}

void QxtSmtpPrivate::failConnection(const QByteArray &text)
{
    reportLostAnswer();
    releaseOutgoing(); // sent before the connection is closed
    state = Disconnected;
    emit q->connectionFailed();
    emit q->connectionFailed(text);
    socket->disconnectFromHost();
}

void QxtSmtpPrivate::reportLostAnswer()
{
    if (state != BodySent || pending.isEmpty())
        return;
    // Whatever the receivers do, the connection is over from here.
    state = Disconnected;
    const int id = pending.takeFirst().first;
    logger.error(this) << "the connection ended before the final answer to the data of mail" << id;
    emit q->mailAnswerLost(id);
}

void QxtSmtpPrivate::failEncryption(const QByteArray &text)
{
    state = Disconnected;
    emit q->encryptionFailed();
    emit q->encryptionFailed(text);
    socket->abort();
}

void QxtSmtpPrivate::failAuthentication(const QByteArray &text)
{
    releaseOutgoing(); // sent before the connection is closed
    state = Disconnected;
    emit q->authenticationFailed();
    emit q->authenticationFailed(text);
    socket->disconnectFromHost();
}
