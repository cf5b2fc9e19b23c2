#pragma once

#include "QxtPop3Reply.h"

// QUIT: any answer completes it; the server closes the connection.
class QxtPop3QuitReply : public QxtPop3Reply
{
    Q_OBJECT
public:
    QxtPop3QuitReply(int timeout, QxtPop3 *parent);
};

class QxtPop3QuitReplyImpl : public QxtPop3ReplyImpl
{
public:
    using QxtPop3ReplyImpl::QxtPop3ReplyImpl;
    QByteArray dialog(QByteArray received) override;

private:
    bool m_sent = false;
};
