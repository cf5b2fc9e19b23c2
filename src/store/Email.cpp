/*
 * Gives a new message the id 0 and turns header lists into comma-joined text and back.
 */
#include "Email.h"

Email::Email()
    : DbEntity(0)
{
}

QString Email::headerListToText(const QStringList &list)
{
    return list.join(QLatin1Char(','));
}

QStringList Email::headerListFromText(const QString &text)
{
    // Splitting an empty text with KeepEmptyParts would give a list of one empty item instead of
    // no items.
    if (text.isEmpty())
        return {};
    return text.split(QLatin1Char(','), Qt::KeepEmptyParts);
}
