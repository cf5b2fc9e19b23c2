#pragma once

#include "QxtPop3Reply.h"

// The login the client runs by itself after the greeting: STLS (unless
// disabled), USER, PASS. A refusal is a wrong login, unless its response code
// says it passes (RFC 2449 [IN-USE] and [LOGIN-DELAY], RFC 3206 [SYS/TEMP]:
// another session holds the mailbox, too soon, the server's trouble), which
// fails the connection instead.
class QxtPop3AuthReply : public QxtPop3Reply
{
    Q_OBJECT
public:
    QxtPop3AuthReply(int timeout, QxtPop3 *parent);

    // Whether a refusal's response code says the login may pass later.
    static bool isPassingRefusal(const QByteArray &answer);
};

class QxtPop3AuthReplyImpl : public QxtPop3ReplyImpl
{
public:
    using QxtPop3ReplyImpl::QxtPop3ReplyImpl;
    QByteArray dialog(QByteArray received) override;

private:
    enum Step { Start, StartTls, Encrypting, User, Pass, Done };
    QByteArray userCommand() const;
    QByteArray refuse(const QByteArray &answer);
    Step m_step = Start;
};
