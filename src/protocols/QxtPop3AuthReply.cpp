/*
 * Runs the login as a state machine: each dialog() call takes one server line, checks it against
 * m_step and returns the next command, or an empty array to send nothing. With STLS enabled, USER
 * goes out only after the encryption step; with it disabled, USER is the first command. Failed
 * outcomes end the reply, emit a signal on the client and then disconnect; success ends the reply
 * and emits authenticated().
 */
#include "QxtPop3AuthReply.h"
#include "QxtPop3.h"
#include "QxtPop3_p.h"

#include "core/NamedLogger.h"

static NamedLogger logger("QxtPop3AuthReply");

QxtPop3AuthReply::QxtPop3AuthReply(int timeout, QxtPop3 *parent)
    : QxtPop3Reply(timeout, parent)
{
    setImpl(new QxtPop3AuthReplyImpl(*this));
}

QByteArray QxtPop3AuthReplyImpl::userCommand() const
{
    return QxtPop3::buildCommand("USER", client()->d->username);
}

bool QxtPop3AuthReply::isPassingRefusal(const QByteArray &answer)
{
    // "-ERR [CODE/SUB] text": the code right after the status.
    const QByteArray text = answer.simplified();
    // For "-ERR [SYS/TEMP] later", open is 4 and close is 14, so mid(6, 8) gives "SYS/TEMP". A
    // bracket further on in the text does not count, because it must follow the first blank
    // directly.
    const int open = text.indexOf(' ');
    if (open < 0 || text.mid(open + 1, 1) != "[")
        return false;
    const int close = text.indexOf(']', open);
    if (close < 0)
        return false;
    const QByteArray code = text.mid(open + 2, close - open - 2).toUpper();
    for (const QByteArray &passing :
        { QByteArrayLiteral("IN-USE"), QByteArrayLiteral("LOGIN-DELAY"), QByteArrayLiteral("SYS/TEMP") }) {
        // The slash keeps the match to whole code parts: "IN-USE/X" passes, "IN-USEX" does not.
        if (code == passing || code.startsWith(passing + '/'))
            return true;
    }
    return false;
}

QByteArray QxtPop3AuthReplyImpl::refuse(const QByteArray &answer)
{
    // Set before any signal goes out, so that a dialog() call arriving later falls into Done and
    // sends nothing.
    m_step = Done;
    QxtPop3 *pop = client();
    finish(QxtPop3Reply::Error, QxtPop3Reply::Failed, QString::fromLatin1(answer.simplified()));
    // Reported before the socket closes, so the session sees the failure first.
    if (QxtPop3AuthReply::isPassingRefusal(answer)) {
        logger.warn(pop) << "login refused for now:" << answer.simplified();
        emit pop->connectionFailed(answer.simplified());
    } else {
        emit pop->authenticationFailed(answer.simplified());
    }
    pop->disconnectFromHost();
    return QByteArray();
}

QByteArray QxtPop3AuthReplyImpl::dialog(QByteArray received)
{
    QxtPop3 *pop = client();
    switch (m_step) {
    case Start:
        // Checked before the first command, so bad credentials end the login with nothing sent.
        // The text passed to refuse() has no bracketed code, so it is reported through
        // authenticationFailed().
        if (!QxtPop3::isSafeArgument(pop->d->username) || !QxtPop3::isSafeArgument(pop->d->password)) {
            logger.error(pop) << "user name or password holds a line break or NUL";
            return refuse(QByteArrayLiteral("Invalid characters in user name or password"));
        }
        if (!pop->d->startTlsDisabled) {
            m_step = StartTls;
            return QxtPop3::buildCommand("STLS", QByteArray());
        }
        m_step = User;
        return userCommand();
    case StartTls:
        if (QxtPop3::isAnswerOk(received)) {
            m_step = Encrypting;
            pop->d->requestStartTls();
            return QByteArray();
        }
        qWarning("startTLS doesn't seem to be supported");
        logger.error(pop) << "STLS refused:" << received.simplified();
        m_step = Done;
        // Asked for STLS and did not get it: no login on a plain connection.
        finish(QxtPop3Reply::Error, QxtPop3Reply::Failed, QString::fromLatin1(received.simplified()));
        emit pop->connectionFailed(QByteArrayLiteral("STLS refused: ") + received.simplified());
        pop->disconnectFromHost();
        return QByteArray();
    case Encrypting:
        // Only a call with an empty array moves on to USER; a line received in this step leaves
        // m_step as it is.
        if (!received.isEmpty())
            return QByteArray(); // nothing may come before the handshake ends
        m_step = User;
        return userCommand();
    case User:
        if (!QxtPop3::isAnswerOk(received))
            return refuse(received);
        m_step = Pass;
        return QxtPop3::buildCommand("PASS", pop->d->password);
    case Pass:
        if (!QxtPop3::isAnswerOk(received))
            return refuse(received);
        m_step = Done;
        // The reply is Completed before authenticated() goes out, so its slots find the login
        // already ended.
        finish(QxtPop3Reply::Completed, QxtPop3Reply::OK);
        emit pop->authenticated();
        return QByteArray();
    case Done:
        break;
    }
    return QByteArray();
}
