/*
 * Sends QUIT, then completes on whatever line comes back, keeping apart whether it was positive.
 */
#include "QxtPop3QuitReply.h"
#include "QxtPop3.h"

QxtPop3QuitReply::QxtPop3QuitReply(int timeout, QxtPop3 *parent)
    : QxtPop3Reply(timeout, parent)
{
    setImpl(new QxtPop3QuitReplyImpl(*this));
}

QByteArray QxtPop3QuitReplyImpl::dialog(QByteArray received)
{
    if (!m_sent) {
        m_sent = true;
        return QxtPop3::buildCommand("QUIT", QByteArray());
    }
    // Stored before finish(), whose finished() signal may lead straight to answeredOk().
    static_cast<QxtPop3QuitReply &>(m_reply).m_answeredOk = QxtPop3::isAnswerOk(received);
    finish(QxtPop3Reply::Completed, QxtPop3Reply::OK);
    return QByteArray();
}
