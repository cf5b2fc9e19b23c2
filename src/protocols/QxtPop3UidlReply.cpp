#include "QxtPop3UidlReply.h"
#include "QxtPop3.h"

#include "core/NamedLogger.h"

static NamedLogger logger("QxtPop3UidlReply");

QxtPop3UidlReply::QxtPop3UidlReply(int timeout, QxtPop3 *parent)
    : QxtPop3Reply(timeout, parent)
{
    setImpl(new QxtPop3UidlReplyImpl(*this));
}

QxtPop3UidlReplyImpl::QxtPop3UidlReplyImpl(QxtPop3UidlReply &reply)
    : QxtPop3ReplyImpl(reply)
    , m_uidl(reply)
{
}

QByteArray QxtPop3UidlReplyImpl::dialog(QByteArray received)
{
    switch (m_step) {
    case Start:
        m_step = Answer;
        return QxtPop3::buildCommand("UIDL", QByteArray());
    case Answer:
        if (!QxtPop3::isAnswerOk(received)) {
            finish(QxtPop3Reply::Error, QxtPop3Reply::Failed, QString::fromLatin1(received.simplified()));
            return QByteArray();
        }
        m_step = Listing;
        return QByteArray();
    case Listing: {
        const QList<QByteArray> fields = received.simplified().split(' ');
        if (fields.value(0) == ".") {
            finish(QxtPop3Reply::Completed, QxtPop3Reply::OK);
            return QByteArray();
        }
        bool ok = false;
        const int number = fields.value(0).toInt(&ok);
        if (!ok || fields.size() < 2 || fields.at(1).isEmpty()) {
            logger.warn(client()) << "skipping a listing line without number and id";
            return QByteArray();
        }
        m_uidl.m_list.append({ number, QString::fromLatin1(fields.at(1)) });
        return QByteArray();
    }
    }
    return QByteArray();
}
