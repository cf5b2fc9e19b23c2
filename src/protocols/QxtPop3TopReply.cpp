/*
 * Fetches a message's header with TOP, after an optional LIST for its size, and looks up fields in
 * it. QxtPop3TopReplyImpl::dialog() is fed one line at a time and writes header, size and
 * cut-short mark straight into the reply, where they can be read once it is finished. Lines after
 * the header are still read up to the closing dot, so that they are not taken for the answer to a
 * later command.
 */
#include "QxtPop3TopReply.h"
#include "QxtPop3.h"

namespace {

// Takes off one line end at most, be it "\r\n", "\n" or a lone "\r"; other blanks stay.
QByteArray withoutLineEnd(const QByteArray &line)
{
    QByteArray text = line;
    if (text.endsWith('\n'))
        text.chop(1);
    if (text.endsWith('\r'))
        text.chop(1);
    return text;
}

} // namespace

QxtPop3TopReply::QxtPop3TopReply(int number, bool withSize, int timeout, QxtPop3 *parent)
    : QxtPop3Reply(timeout, parent)
{
    setImpl(new QxtPop3TopReplyImpl(*this, number, withSize));
}

// The first match wins, and reading stops at the next line that is not a continuation. "Subject:
// a" followed by " b" gives "a b": the blank that marks the folded line also separates the parts.
QByteArray QxtPop3TopReply::field(const QByteArray &name) const
{
    QByteArray value;
    bool found = false;
    for (const QByteArray &rawLine : m_header.split('\n')) {
        const QByteArray line = withoutLineEnd(rawLine + '\n');
        const bool continued = line.startsWith(' ') || line.startsWith('\t');
        if (found) {
            if (!continued)
                break;
            value += line;
            continue;
        }
        // A folded line of some other field may contain a colon and must not be read as a field
        // name.
        if (continued)
            continue;
        const int colon = line.indexOf(':');
        if (colon > 0 && qstricmp(line.left(colon).trimmed().constData(), name.constData()) == 0) {
            found = true;
            value = line.mid(colon + 1);
        }
    }
    return found ? value.trimmed() : QByteArray();
}

QxtPop3TopReplyImpl::QxtPop3TopReplyImpl(QxtPop3TopReply &reply, int number, bool withSize)
    : QxtPop3ReplyImpl(reply)
    , m_number(number)
    , m_withSize(withSize)
    , m_top(reply)
{
}

QByteArray QxtPop3TopReplyImpl::topCommand()
{
    m_step = Answer;
    return QxtPop3::buildCommand("TOP", QByteArray::number(m_number) + " 0");
}

QByteArray QxtPop3TopReplyImpl::dialog(QByteArray received)
{
    switch (m_step) {
    case Start:
        if (!m_withSize)
            return topCommand();
        m_step = ListAnswer;
        return QxtPop3::buildCommand("LIST", QByteArray::number(m_number));
    case ListAnswer: {
        if (!QxtPop3::isAnswerOk(received)) {
            m_step = Done;
            finish(QxtPop3Reply::Error, QxtPop3Reply::Failed, QString::fromLatin1(received.simplified()));
            return QByteArray();
        }
        // "+OK <number> <size>"
        bool read = false;
        const qint64 size = received.simplified().split(' ').value(2).toLongLong(&read);
        // "+OK 5 1200" gives 1200 and a bare "+OK 5" gives -1; TOP is sent either way.
        m_top.m_listedSize = read && size >= 0 ? size : -1;
        return topCommand();
    }
    case Answer:
        if (!QxtPop3::isAnswerOk(received)) {
            m_step = Done;
            finish(QxtPop3Reply::Error, QxtPop3Reply::Failed, QString::fromLatin1(received.simplified()));
            return QByteArray();
        }
        m_step = Header;
        return QByteArray();
    case Header: {
        // Tested before m_headerEnded, or a header that has ended would never let the reply
        // complete.
        if (QxtPop3::isEndOfData(received)) {
            m_step = Done;
            finish(QxtPop3Reply::Completed, QxtPop3Reply::OK);
            return QByteArray();
        }
        if (m_headerEnded)
            return QByteArray(); // a body the server sends all the same
        if (withoutLineEnd(received).isEmpty()) {
            m_headerEnded = true;
            return QByteArray();
        }
        // The closing dot was handled above, so a leading dot here is stuffing: "..x" becomes
        // ".x".
        if (received.startsWith('.'))
            received.remove(0, 1);
        // The line that would cross the limit is dropped whole, so the header kept ends at a line
        // end. The reply still completes normally.
        if (m_top.m_header.size() + received.size() > QxtPop3TopReply::MaxHeaderBytes) {
            m_top.m_cutShort = true;
            m_headerEnded = true;
            return QByteArray();
        }
        m_top.m_header += received;
        return QByteArray();
    }
    case Done:
        break;
    }
    return QByteArray();
}
