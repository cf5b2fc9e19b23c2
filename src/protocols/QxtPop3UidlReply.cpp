/*
 * Reads the server's UIDL listing line by line into the reply's list, holding line count, id
 * length and total id bytes to their bounds as it goes. A refused command just finishes with an
 * error, while a broken bound goes through fail(), which also ends the connection because the rest
 * of the listing is still to come.
 */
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

void QxtPop3UidlReplyImpl::abandon()
{
    m_step = Done;
    m_uidl.m_list.clear();
}

QByteArray QxtPop3UidlReplyImpl::fail(const QString &errorString)
{
    logger.error(client()) << errorString;
    m_step = Done;
    // Emptied before the failure is reported, so a partial listing is not seen as the mailbox's
    // content.
    m_uidl.m_list.clear();
    failAndClose(errorString);
    return QByteArray();
}

QByteArray QxtPop3UidlReplyImpl::dialog(QByteArray received)
{
    switch (m_step) {
    case Start:
        m_step = Answer;
        return QxtPop3::buildCommand("UIDL", QByteArray());
    case Answer:
        if (!QxtPop3::isAnswerOk(received)) {
            m_step = Done;
            finish(QxtPop3Reply::Error, QxtPop3Reply::Failed, QString::fromLatin1(received.simplified()));
            return QByteArray();
        }
        m_step = Listing;
        return QByteArray();
    case Listing: {
        // "12 abc" gives the fields "12" and "abc"; fields after the second are ignored.
        const QList<QByteArray> fields = received.simplified().split(' ');
        if (fields.value(0) == ".") {
            m_step = Done;
            finish(QxtPop3Reply::Completed, QxtPop3Reply::OK);
            return QByteArray();
        }
        // Every line counts, those skipped too: a listing of blank lines ends as well.
        if (++m_lines > client()->maxListingEntries())
            return fail(
                QStringLiteral("The server's listing has more than %1 entries").arg(client()->maxListingEntries()));
        bool ok = false;
        const int number = fields.value(0).toInt(&ok);
        if (!ok || fields.size() < 2 || fields.at(1).isEmpty()) {
            if (!m_skipReported)
                logger.warn(client()) << "skipping a listing line without number and id";
            // One warning per listing, however many lines are skipped.
            m_skipReported = true;
            return QByteArray();
        }
        const QByteArray &id = fields.at(1);
        if (id.size() > QxtPop3UidlReply::MaxIdLength)
            return fail(QStringLiteral("The server's listing has an id longer than %1 bytes")
                            .arg(QxtPop3UidlReply::MaxIdLength));
        // Bounds the ids together, as many ids of allowed length still add up: at 255 bytes each,
        // the 263173rd passes 64 MiB, unless the entry limit is reached first.
        m_idBytes += id.size();
        if (m_idBytes > QxtPop3UidlReply::MaxIdBytes)
            return fail(QStringLiteral("The server's listing is too large"));
        m_uidl.m_list.append({ number, QString::fromLatin1(id) });
        return QByteArray();
    }
    case Done:
        break;
    }
    return QByteArray();
}
