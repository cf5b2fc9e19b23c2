#pragma once

#include "QxtPop3Reply.h"

#include <QByteArray>

// TOP n 0: the header of one message without its body (RFC 1939; a server
// need not offer the command, and then refuses it). The header is kept up to
// MaxHeaderBytes; what comes past that is read and dropped, and the header
// counts as cut short. With the size asked for, "LIST n" comes first (a
// refusal of it fails the reply).
class QxtPop3TopReply : public QxtPop3Reply
{
    Q_OBJECT
public:
    static const int MaxHeaderBytes = 256 * 1024;

    QxtPop3TopReply(int number, bool withSize, int timeout, QxtPop3 *parent);

    // The header's lines as received (line ends kept, dot-stuffing undone).
    QByteArray header() const { return m_header; }
    bool isCutShort() const { return m_cutShort; }
    // The message's size as the server listed it; -1 when not asked for or
    // not said.
    qint64 listedSize() const { return m_listedSize; }
    // The value of the first field of that name (any case), its folded lines
    // joined and trimmed; null when the header has no such field.
    QByteArray field(const QByteArray &name) const;

private:
    QByteArray m_header;
    bool m_cutShort = false;
    qint64 m_listedSize = -1;
    friend class QxtPop3TopReplyImpl;
};

class QxtPop3TopReplyImpl : public QxtPop3ReplyImpl
{
public:
    QxtPop3TopReplyImpl(QxtPop3TopReply &reply, int number, bool withSize);
    QByteArray dialog(QByteArray received) override;

private:
    enum Step { Start, ListAnswer, Answer, Header, Done };
    QByteArray topCommand();
    int m_number;
    bool m_withSize;
    Step m_step = Start;
    bool m_headerEnded = false;
    QxtPop3TopReply &m_top;
};
