#pragma once

#include "QxtPop3Reply.h"

// DELE n: marks one message for deletion (the server commits at QUIT).
class QxtPop3DeleReply : public QxtPop3Reply
{
    Q_OBJECT
public:
    QxtPop3DeleReply(int number, int timeout, QxtPop3 *parent);
};

// One command line, one answer: success exactly when it begins with "+OK".
class QxtPop3SimpleReplyImpl : public QxtPop3ReplyImpl
{
public:
    QxtPop3SimpleReplyImpl(QxtPop3Reply &reply, const QByteArray &command);
    QByteArray dialog(QByteArray received) override;

private:
    QByteArray m_command;
    bool m_sent = false;
};

class QxtPop3DeleReplyImpl : public QxtPop3SimpleReplyImpl
{
public:
    QxtPop3DeleReplyImpl(QxtPop3Reply &reply, int number);
};
