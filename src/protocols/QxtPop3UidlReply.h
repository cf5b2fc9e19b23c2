#pragma once

#include "QxtPop3Reply.h"

#include <QList>

// UIDL: the server's (message number, unique id) pairs.
class QxtPop3UidlReply : public QxtPop3Reply
{
    Q_OBJECT
public:
    struct Entry
    {
        int number;
        QString uid;
    };

    QxtPop3UidlReply(int timeout, QxtPop3 *parent);
    QList<Entry> list() const { return m_list; }

private:
    QList<Entry> m_list;
    friend class QxtPop3UidlReplyImpl;
};

class QxtPop3UidlReplyImpl : public QxtPop3ReplyImpl
{
public:
    QxtPop3UidlReplyImpl(QxtPop3UidlReply &reply);
    QByteArray dialog(QByteArray received) override;

private:
    enum Step { Start, Answer, Listing };
    Step m_step = Start;
    QxtPop3UidlReply &m_uidl;
};
