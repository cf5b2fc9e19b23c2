#include "RecipientLookUp.h"

#include "ServiceAddress.h"
#include "Utils.h"

RecipientLookUp::RecipientLookUp(const QStringList &addresses)
    : AccountTypeLookUp(addresses)
{
    setObjectName(QStringLiteral("RecipientLookUp"));
}

QHash<QString, RecipientClass> RecipientLookUp::result() const
{
    QHash<QString, RecipientClass> classes;
    const QHash<QString, int> answers = types();
    for (auto it = answers.constBegin(); it != answers.constEnd(); ++it) {
        const QString &address = it.key();
        const int type = it.value();
        RecipientClass c;
        c.service = Utils::isServiceDomainAddress(address) || type == 4 || type == 5;
        c.homeBridge = address.endsWith(QLatin1Char('@') + Utils::mailDomain(), Qt::CaseInsensitive) && type == 3;
        c.unanswered = wasAsked() && type == 0;
        classes.insert(address, c);
    }
    return classes;
}
