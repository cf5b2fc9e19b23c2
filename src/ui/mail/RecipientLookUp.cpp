/*
 * Names the look-up object and turns the account types it gathered into flags for each recipient.
 */
#include "RecipientLookUp.h"

#include "ServiceAddress.h"
#include "Utils.h"

RecipientLookUp::RecipientLookUp(const QStringList &addresses)
    : AccountTypeLookUp(addresses)
{
    setObjectName(QStringLiteral("RecipientLookUp"));
}

QHash<QString, RecipientClass> RecipientLookUp::classify(const QHash<QString, int> &types, bool asked)
{
    QHash<QString, RecipientClass> classes;
    for (auto it = types.constBegin(); it != types.constEnd(); ++it) {
        const QString &address = it.key();
        const int type = it.value();
        RecipientClass c;
        // Either test is enough: an address in the service's domain counts even with type 0.
        c.service = Utils::isServiceDomainAddress(address) || type == 4 || type == 5;
        // The leading "@" keeps out longer domains that merely end alike.
        c.homeBridge = address.endsWith(QLatin1Char('@') + Utils::mailDomain(), Qt::CaseInsensitive) && type == 3;
        c.unanswered = asked && type == 0;
        classes.insert(address, c);
    }
    return classes;
}
