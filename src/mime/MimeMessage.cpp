/*
 * Reduces header texts of a mail message to ids, UTC dates and a read mark, and sorts its
 * attachments into two lists. The reference headers share one id extractor and both dates share
 * one parser, so each pair follows the same rules. The parse methods replace the earlier value,
 * while addAttachment accumulates.
 */
#include "MimeMessage.h"

#include <QLocale>
#include <QRegularExpression>

namespace {

// Keeps order and duplicates; text outside angle brackets is dropped, so a header without them
// gives an empty list.
QStringList bracketedIds(const QString &text)
{
    static const QRegularExpression id(QStringLiteral("<([^>]+)>"));
    QStringList ids;
    QRegularExpressionMatchIterator it = id.globalMatch(text);
    while (it.hasNext())
        ids << it.next().captured(1);
    return ids;
}

} // namespace

MimeMessage::MimeMessage() = default;

void MimeMessage::setMessageId(const QString &text)
{
    m_messageId = messageIdOf(text);
}

ImportedCopy MimeMessage::importedCopy(qint64 rawSize) const
{
    ImportedCopy copy;
    copy.messageId = m_messageId;
    copy.sender = m_from;
    copy.subject = m_subject;
    copy.date = m_date.isValid() ? m_date.toUTC() : QDateTime();
    copy.rawSize = rawSize;
    return copy;
}

// Text without "<" comes back unchanged, untrimmed; otherwise the first bracketed id counts, and
// an unclosed "<" gives an empty string.
QString MimeMessage::messageIdOf(const QString &text)
{
    if (!text.contains(QLatin1Char('<')))
        return text;
    static const QRegularExpression id(QStringLiteral("<([^>]+)>"));
    return id.match(text).captured(1);
}

MimeMessage::ReadMark MimeMessage::readMarkOf(const QByteArray &value)
{
    const QByteArray mark = value.trimmed().toLower();
    if (mark == "yes")
        return ReadMark::Read;
    if (mark == "no")
        return ReadMark::Unread;
    return ReadMark::Unknown;
}

void MimeMessage::addAttachment(const MimeAttachment &attachment)
{
    if (attachment.type != 0)
        m_attachments.append(attachment);
    else
        m_inlineImages.append(attachment);
}

// Inline images come first, so positions here need not follow the order of adding.
QList<MimeAttachment> MimeMessage::allAttachments() const
{
    return m_inlineImages + m_attachments;
}

void MimeMessage::parseInReplyTo(const QString &headerText)
{
    m_inReplyTo = bracketedIds(headerText);
}

void MimeMessage::parseReferences(const QString &headerText)
{
    m_references = bracketedIds(headerText);
}

void MimeMessage::parseDate(const QString &dateText)
{
    m_date = parseHeaderDate(dateText);
}

void MimeMessage::parseReceivedDate(const QString &dateText)
{
    m_receivedDate = parseHeaderDate(dateText);
}

// Returns UTC, or an invalid QDateTime when the text does not fit the format. "Tue, 5 Mar 2024
// 10:00:00 +0530" gives offset 19800 and 04:30:00 UTC; without a numeric zone the clock time is
// taken as UTC.
QDateTime MimeMessage::parseHeaderDate(const QString &dateText)
{
    const bool positive = dateText.contains(QLatin1Char('+'));
    const bool hasZone = positive || dateText.contains(QLatin1Char('-'));
    const int comma = dateText.indexOf(QLatin1String(", "));
    const int start = comma < 0 ? 0 : comma + 2;

    QString datePart = dateText.mid(start);
    int offset = 0;
    if (hasZone) {
        const int zone = dateText.indexOf(positive ? QLatin1String(" +") : QLatin1String(" -"), start);
        if (zone >= 0) {
            datePart = dateText.mid(start, zone - start);
            // Four digits only, so a trailing "(CET)" is ignored.
            const QString hhmm = dateText.mid(zone + 2, 4);
            offset = hhmm.leftRef(2).toInt() * 3600 + hhmm.midRef(2, 2).toInt() * 60;
            if (!positive)
                offset = -offset;
        }
    }

    QDateTime parsed = QLocale::c().toDateTime(datePart, QStringLiteral("d MMM yyyy hh:mm:ss"));
    if (!parsed.isValid())
        return QDateTime();
    // toDateTime yields local time; rebuilding it as UTC keeps the clock reading and the machine's
    // zone out of the result.
    parsed = QDateTime(parsed.date(), parsed.time(), Qt::UTC);
    return parsed.addSecs(-offset);
}
