#pragma once

#include "QxtPop3Reply.h"

// The login the client runs by itself after the greeting: STLS (unless
// disabled), USER, PASS.
class QxtPop3AuthReply : public QxtPop3Reply
{
    Q_OBJECT
public:
    QxtPop3AuthReply(int timeout, QxtPop3 *parent);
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
