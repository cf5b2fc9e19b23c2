#include "AddressGroup.h"

#include <QStringList>

AddressGroup::AddressGroup()
    : DbEntity(0)
{
}

QString AddressGroup::contactIdsToText(const QList<int> &ids)
{
    QStringList items;
    items.reserve(ids.size());
    for (int id : ids)
        items.append(QString::number(id));
    return items.join(QLatin1Char(','));
}

QList<int> AddressGroup::contactIdsFromText(const QString &text)
{
    QList<int> ids;
    const QStringList items = text.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &item : items) {
        bool ok = false;
        const int id = item.toInt(&ok, 10);
        if (ok && id > 0)
            ids.append(id);
    }
    return ids;
}
