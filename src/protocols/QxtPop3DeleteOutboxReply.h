#pragma once

#include "QxtPop3DeleReply.h"

// "DELETE OUTBOX <text>": the server drops its stored copy of a sent message.
class QxtPop3DeleteOutboxReply : public QxtPop3Reply
{
    Q_OBJECT
public:
    QxtPop3DeleteOutboxReply(const QString &text, int timeout, QxtPop3 *parent);
};

class QxtPop3DeleteOutboxReplyImpl : public QxtPop3SimpleReplyImpl
{
public:
    QxtPop3DeleteOutboxReplyImpl(QxtPop3Reply &reply, const QString &text);
};
