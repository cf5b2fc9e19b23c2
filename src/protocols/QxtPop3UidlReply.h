#pragma once

#include "QxtPop3Reply.h"

#include <QList>

// UIDL: the server's (message number, unique id) pairs. The listing is
// bounded: at most the client's maxListingEntries() lines, ids of at most
// MaxIdLength bytes and MaxIdBytes of ids in all; past a bound the command
// fails and the connection ends.
class QxtPop3UidlReply : public QxtPop3Reply
{
    Q_OBJECT
public:
    struct Entry
    {
        int number;
        QString uid;
    };

    // RFC 1939 allows 70 characters; a little more is taken.
    static const int MaxIdLength = 255;
    static const qint64 MaxIdBytes = 64 * 1024 * 1024;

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
    // A listing that did not complete is not kept.
    void abandon() override;

private:
    enum Step { Start, Answer, Listing, Done };
    QByteArray fail(const QString &errorString);
    Step m_step = Start;
    int m_lines = 0;
    qint64 m_idBytes = 0;
    bool m_skipReported = false;
    QxtPop3UidlReply &m_uidl;
};
