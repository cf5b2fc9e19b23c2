// The server's replies in QxtSmtp: what the reply reader hands on goes to
// the step of the dialogue that waits for it; what it cannot read, and the
// silence allowed in each state, end the connection.

#include "NamedLogger.h"
#include "QxtSmtp.h"
#include "QxtSmtp_p.h"

#include <QSslSocket>

static NamedLogger logger("QxtSmtp");

bool QxtSmtpPrivate::readerOpen() const
{
    return state != Disconnected;
}

bool QxtSmtpPrivate::connectionOpen() const
{
    return state != Disconnected && socket->state() == QAbstractSocket::ConnectedState;
}

int QxtSmtpPrivate::silenceAllowed() const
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
    reader.updateTimers();
}

void QxtSmtpPrivate::giveUpWaiting()
{
    reportLostAnswer();
    state = Disconnected;
    reader.stopTimers();
    outgoing.clear();
    reader.dropHeld();
    emit q->connectionFailed();
    emit q->connectionFailed(QByteArrayLiteral("No answer from the server in time"));
    // Not a graceful close: the server may not even take what is still unsent.
    socket->abort();
}

void QxtSmtpPrivate::socketRead()
{
    if (reading) {
        reader.readFrom(socket);
        return;
    }
    reading = true;
    reader.readFrom(socket);
    reading = false;
    finishRead();
    // The server spoke: the silence it is allowed starts again, for whatever is due now.
    updateAnswerTimer();
}

void QxtSmtpPrivate::readFailed(SmtpReplyReader::Failure failure, const QByteArray &line)
{
    switch (failure) {
    case SmtpReplyReader::TooLong:
        logger.error(this) << "the server's answer goes past" << SmtpReplyReader::MaxReplyLines << "lines or"
                           << SmtpReplyReader::MaxReplyBytes << "bytes, state" << int(state);
        outgoing.clear();
        reader.dropHeld();
        failConnection(QByteArrayLiteral("The server's answer is too long"));
        break;
    case SmtpReplyReader::MixedCodes:
        protocolError(QByteArrayLiteral("Answer lines with different codes"), line);
        break;
    case SmtpReplyReader::NoCommand:
        if (state == SendingBody && bodyStarted) {
            // Nothing is due while the data goes out: the mail is over.
            lineDuringBody(line.left(3), line);
        } else {
            protocolError(QByteArrayLiteral("An answer to no command"), line);
        }
        break;
    case SmtpReplyReader::DoesNotFit:
        protocolError(QByteArrayLiteral("An answer that does not fit the command"), line);
        break;
    case SmtpReplyReader::Silence:
        logger.error(this) << "no answer from the server in time, state" << int(state);
        giveUpWaiting();
        break;
    case SmtpReplyReader::Malformed:
        logger.error(this) << "a line of the server's answer does not end in CRLF, state" << int(state);
        outgoing.clear();
        reader.dropHeld();
        failConnection(LineEndWatch::malformedAnswer());
        break;
    case SmtpReplyReader::Deadline:
        logger.error(this) << "the server's answer did not end in time, state" << int(state) << "lines"
                           << reader.replyLineCount();
        giveUpWaiting();
        break;
    }
}

void QxtSmtpPrivate::takeReply(const QByteArray &code, const QList<QByteArray> &lines)
{
    dispatch(code, lines.last(), lines);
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
        if (!code.startsWith('2'))
            failConnection(line);
        else
            greeting();
        break;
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
    reader.dropHeld();
    failConnection(why);
}
