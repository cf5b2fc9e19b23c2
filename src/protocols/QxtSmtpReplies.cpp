// Reading the server's replies for QxtSmtp: received bytes a piece at a
// time, lines gathered into whole replies within their bounds, each reply
// matched to the command it answers, and the time-outs of silence and of a
// whole reply.

#include "NamedLogger.h"
#include "QxtSmtp.h"
#include "QxtSmtp_p.h"

#include <QSslSocket>

#include <cctype>

static NamedLogger logger("QxtSmtp");

int QxtSmtpPrivate::answerTimeout() const
{
    switch (state) {
    case EhloSent:
    case HeloSent:
    case StartTlsSent:
    case AuthRequestSent:
    case AuthUsernameSent:
    case AuthSent:
    case MailToSent:
    case RcptAckPending:
    case Resetting:
        return answerTimeouts.command;
    case ResumeSent:
        return answerTimeouts.dataCommand;
    case SendingBody:
        return bodyStarted ? answerTimeouts.dataEnd : answerTimeouts.dataCommand;
    case BodySent:
        return answerTimeouts.dataEnd;
    case Disconnected:
    case StartState: // the session's connect time-out waits for the greeting
    case EhloDone:
    case Authenticated:
    case Waiting:
        break;
    }
    return 0;
}

void QxtSmtpPrivate::updateAnswerTimer()
{
    const bool connected = state != Disconnected && socket->state() == QAbstractSocket::ConnectedState;
    const int ms = answerTimeout();
    if (ms > 0 && connected)
        answerTimer.start(ms);
    else
        answerTimer.stop();
    // The deadline of the reply now due runs from when it became due; bytes
    // that keep coming do not move it.
    // By default a whole reply has the time its command may stay unanswered
    // (the greeting that of a command).
    const int deadline = answerTimeouts.reply > 0 ? answerTimeouts.reply : (ms > 0 ? ms : answerTimeouts.command);
    if (repliesDue > 0 && connected && deadline > 0) {
        if (!replyDeadline.isActive())
            replyDeadline.start(deadline);
    } else {
        replyDeadline.stop();
    }
}

void QxtSmtpPrivate::queueAnswerTimerUpdate()
{
    if (answerTimerUpdateQueued)
        return;
    answerTimerUpdateQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            answerTimerUpdateQueued = false;
            updateAnswerTimer();
        },
        Qt::QueuedConnection);
}

void QxtSmtpPrivate::onAnswerTimeout()
{
    if (state == Disconnected || answerTimeout() <= 0)
        return;
    logger.error(this) << "no answer from the server in time, state" << int(state);
    giveUpWaiting();
}

void QxtSmtpPrivate::onReplyDeadline()
{
    if (state == Disconnected || repliesDue <= 0)
        return;
    logger.error(this) << "the server's answer did not end in time, state" << int(state) << "lines" << replyLineCount;
    giveUpWaiting();
}

void QxtSmtpPrivate::giveUpWaiting()
{
    reportLostAnswer();
    state = Disconnected;
    answerTimer.stop();
    replyDeadline.stop();
    outgoing.clear();
    heldReplies = 0;
    emit q->connectionFailed();
    emit q->connectionFailed(QByteArrayLiteral("No answer from the server in time"));
    // Not a graceful close: the server may not even take what is still unsent.
    socket->abort();
}

void QxtSmtpPrivate::socketRead()
{
    if (reading) {
        readLines();
        return;
    }
    reading = true;
    readLines();
    reading = false;
    finishRead();
    // The server spoke: the silence it is allowed starts again, for whatever is due now.
    updateAnswerTimer();
}

void QxtSmtpPrivate::readLines()
{
    // Taken a piece at a time: of whatever the server sends, the client holds
    // one piece and the bounded reply it is reading.
    while (state != Disconnected) {
        const QByteArray piece = socket->read(ReadPiece);
        if (piece.isEmpty())
            break;
        buffer += piece;
        peakBuffered = qMax(peakBuffered, buffer.size() + replyBytes);
        // Lines are taken from an offset and the buffer is cut once a piece.
        bufferPos = 0;
        while (state != Disconnected) {
            const int end = buffer.indexOf("\r\n", bufferPos);
            if (end < 0)
                break;
            const QByteArray line = buffer.mid(bufferPos, end - bufferPos);
            bufferPos = end + 2;
            logger.trace(this) << "QxtSmtpPrivate::socketRead: received" << line;
            takeLine(line);
        }
        if (state == Disconnected)
            break;
        buffer.remove(0, bufferPos);
        bufferPos = 0;
        if (replyBytes + buffer.size() > MaxReplyBytes)
            answerTooLong();
    }
    if (state == Disconnected) {
        buffer.clear();
        bufferPos = 0;
    }
}

void QxtSmtpPrivate::answerTooLong()
{
    logger.error(this) << "the server's answer goes past" << MaxReplyLines << "lines or" << MaxReplyBytes
                       << "bytes, state" << int(state);
    outgoing.clear();
    heldReplies = 0;
    failConnection(QByteArrayLiteral("The server's answer is too long"));
}

void QxtSmtpPrivate::replyTaken()
{
    --repliesDue;
    replyLineCount = 0;
    replyBytes = 0;
    replyDeadline.stop(); // the next reply's runs from now
}

// A reply ends with the line that has no "-" after its code (RFC 5321
// 4.2.1); nothing is done before that line is in. The greeting is read more
// leniently: only a line with a blank after a 2xx code ends it, other lines
// are passed over.
void QxtSmtpPrivate::takeLine(const QByteArray &line)
{
    replyBytes += line.size() + 2;
    if (++replyLineCount > MaxReplyLines || replyBytes > MaxReplyBytes) {
        answerTooLong();
        return;
    }
    if (state == StartState) {
        if (!line.startsWith('2')) {
            failConnection(line);
            return;
        }
        if (line.size() > 3 && line.at(3) == ' ') {
            replyTaken();
            greeting();
        }
        return;
    }
    replyLines.append(line);
    if (line.left(3) != replyLines.first().left(3)) {
        protocolError(QByteArrayLiteral("Answer lines with different codes"), line);
        return;
    }
    if (line.size() > 3 && line.at(3) == '-')
        return;
    QList<QByteArray> lines;
    lines.swap(replyLines);
    takeReply(lines);
}

void QxtSmtpPrivate::takeReply(const QList<QByteArray> &lines)
{
    const QByteArray code = lines.first().left(3);
    const QByteArray &line = lines.last();
    if (state == SendingBody && bodyStarted) {
        // Nothing is due while the data goes out: the mail is over.
        lineDuringBody(code, line);
        return;
    }
    if (repliesDue <= 0) {
        protocolError(QByteArrayLiteral("An answer to no command"), line);
        return;
    }
    replyTaken();
    if (!replyFits(code)) {
        protocolError(QByteArrayLiteral("An answer that does not fit the command"), line);
        return;
    }
    dispatch(code, line, lines);
}

bool QxtSmtpPrivate::replyFits(const QByteArray &code) const
{
    if (code.size() != 3 || code.at(0) < '2' || code.at(0) > '5' || !isdigit(uchar(code.at(1)))
        || !isdigit(uchar(code.at(2))))
        return false;
    const char kind = code.at(0);
    switch (state) {
    case ResumeSent:
    case SendingBody: // DATA: the go-ahead or a refusal
        return kind != '2';
    case AuthRequestSent:
    case AuthUsernameSent:
    case AuthSent: // any other answer than the one awaited fails the login
        return true;
    default: // EHLO, HELO, STARTTLS, MAIL, RCPT, RSET, the end of the data
        return kind != '3';
    }
}

void QxtSmtpPrivate::dispatch(const QByteArray &code, const QByteArray &line, const QList<QByteArray> &lines)
{
    switch (state) {
    case EhloSent:
    case HeloSent:
        parseEhlo(code, lines);
        break;
    case StartTlsSent:
        startTlsAnswer(code, line);
        break;
    case AuthRequestSent:
    case AuthUsernameSent:
    case AuthSent:
        authAnswer(code, line);
        break;
    case MailToSent:
    case RcptAckPending:
        sendNextRcpt(code, line);
        break;
    case ResumeSent:
        resumeAnswer(code, line);
        break;
    case SendingBody:
        startBody(code, line);
        break;
    case BodySent:
        finalAnswer(code, line);
        break;
    case Resetting:
        resetAnswer(code, line);
        break;
    case StartState:
    case Disconnected:
    case EhloDone:
    case Authenticated:
    case Waiting:
        protocolError(QByteArrayLiteral("An answer to no command"), line);
        break;
    }
}

void QxtSmtpPrivate::protocolError(const QByteArray &why, const QByteArray &line)
{
    logger.error(this) << why << "in state" << int(state) << ":" << line;
    // Commands held back are not sent on a dialogue out of step.
    outgoing.clear();
    heldReplies = 0;
    failConnection(why);
}
