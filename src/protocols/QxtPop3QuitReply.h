#pragma once

#include "QxtPop3Reply.h"

// QUIT: any answer completes it; the server closes the connection. Only a
// positive answer means the server committed what the session marked for
// deletion (RFC 1939: a negative one may leave them all in place).
class QxtPop3QuitReply : public QxtPop3Reply
{
    Q_OBJECT
public:
    QxtPop3QuitReply(int timeout, QxtPop3 *parent);
    bool answeredOk() const { return m_answeredOk; }

private:
    bool m_answeredOk = false;
    friend class QxtPop3QuitReplyImpl;
};

class QxtPop3QuitReplyImpl : public QxtPop3ReplyImpl
{
public:
    using QxtPop3ReplyImpl::QxtPop3ReplyImpl;
    QByteArray dialog(QByteArray received) override;

private:
    bool m_sent = false;
};
