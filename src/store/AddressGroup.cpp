/*
 * Converts a group's contact ids to stored text and back.
 */
#include "AddressGroup.h"

#include "FileUtils.h"

#include <QStringList>

AddressGroup::AddressGroup()
    : DbEntity(0)
{
}

QString AddressGroup::contactIdsToText(const QList<int> &ids)
{
    return FileUtils::joinIds(ids);
}

QList<int> AddressGroup::contactIdsFromText(const QString &text)
{
    // Order and duplicates survive: "3,,x,0,7,3" gives 3, 7, 3.
    QList<int> ids;
    const QStringList items = text.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &item : items) {
        bool ok = false;
        // Text and numbers too large for int clear ok.
        const int id = item.toInt(&ok, 10);
        if (ok && id > 0)
            ids.append(id);
    }
    return ids;
}
