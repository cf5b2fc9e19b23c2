#include "QxtPop3QuitReply.h"
#include "QxtPop3.h"

QxtPop3QuitReply::QxtPop3QuitReply(int timeout, QxtPop3 *parent)
    : QxtPop3Reply(timeout, parent)
{
    setImpl(new QxtPop3QuitReplyImpl(*this));
}

QByteArray QxtPop3QuitReplyImpl::dialog(QByteArray)
{
    if (!m_sent) {
        m_sent = true;
        return QxtPop3::buildCommand("QUIT", QByteArray());
    }
    finish(QxtPop3Reply::Completed, QxtPop3Reply::OK);
    return QByteArray();
}
