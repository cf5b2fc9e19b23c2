/*
 * Puts the text, converted to Latin-1, on a DELETE OUTBOX line; QxtPop3SimpleReplyImpl checks it,
 * sends it and judges the answer.
 */
#include "QxtPop3DeleteOutboxReply.h"
#include "QxtPop3.h"

QxtPop3DeleteOutboxReplyImpl::QxtPop3DeleteOutboxReplyImpl(QxtPop3Reply &reply, const QString &text)
    : QxtPop3SimpleReplyImpl(reply, QxtPop3::buildCommand("DELETE OUTBOX", text.toLatin1()))
{
}

QxtPop3DeleteOutboxReply::QxtPop3DeleteOutboxReply(const QString &text, int timeout, QxtPop3 *parent)
    : QxtPop3Reply(timeout, parent)
{
    setImpl(new QxtPop3DeleteOutboxReplyImpl(*this, text));
}
