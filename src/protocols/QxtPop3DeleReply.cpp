/*
 * Sends one prepared command line on the first dialog() call and judges the answer on the next;
 * DELE only supplies its line.
 */
#include "QxtPop3DeleReply.h"
#include "QxtPop3.h"

QxtPop3SimpleReplyImpl::QxtPop3SimpleReplyImpl(QxtPop3Reply &reply, const QByteArray &command)
    : QxtPop3ReplyImpl(reply)
    , m_command(command)
{
}

QByteArray QxtPop3SimpleReplyImpl::dialog(QByteArray received)
{
    if (!m_sent) {
        m_sent = true;
        // buildCommand() ends the line with CRLF, which the check would reject, so those two bytes
        // are left out: "DELE 5" is what gets tested. A line break inside the argument still
        // fails, before anything is sent.
        if (!QxtPop3::isSafeArgument(m_command.chopped(2))) {
            finish(QxtPop3Reply::Error, QxtPop3Reply::Failed, QStringLiteral("Invalid argument"));
            return QByteArray();
        }
        return m_command;
    }
    if (QxtPop3::isAnswerOk(received))
        finish(QxtPop3Reply::Completed, QxtPop3Reply::OK);
    else
        finish(QxtPop3Reply::Error, QxtPop3Reply::Failed, QString::fromLatin1(received.simplified()));
    return QByteArray();
}

QxtPop3DeleReplyImpl::QxtPop3DeleReplyImpl(QxtPop3Reply &reply, int number)
    : QxtPop3SimpleReplyImpl(reply, QxtPop3::buildCommand("DELE", QByteArray::number(number)))
{
}

QxtPop3DeleReply::QxtPop3DeleReply(int number, int timeout, QxtPop3 *parent)
    : QxtPop3Reply(timeout, parent)
{
    setImpl(new QxtPop3DeleReplyImpl(*this, number));
}
