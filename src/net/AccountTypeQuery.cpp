/*
 * Asks the registry about one address and turns the reply into an account type number. The call
 * waits for the answer, so the calling thread is held until the exchange ends.
 */
#include "AccountTypeQuery.h"

#include "NamedLogger.h"
#include "RegistryAccessManager.h"
#include "RegistryReply.h"
#include "RegistryReplyParser.h"
#include "Utils.h"

#include <memory>

static NamedLogger logger("Utils");

using namespace NorvaneMail;

int AccountTypeQuery::ask(const QString &address)
{
    // Without an "@" the whole text is taken as the domain.
    const int at = address.lastIndexOf(QLatin1Char('@'));
    const QString domain = at < 0 ? address : address.mid(at + 1);

    const RegistryRequest request(
        RegistryRequest::HOMEBRIDGE_FIND, QVariantMap { { QStringLiteral("NAME"), address } });
    logger.debug() << "1begin sync registry request";
    const std::unique_ptr<RegistryReply> reply(RegistryAccessManager::post(request, true));
    logger.debug() << "1end sync registry request";

    switch (reply->status()) {
    case RegistryReplyStatus::Ok: {
        const QVariantMap fields = RegistryReplyParser::parse(reply->requestType(), reply->response()).toMap();
        const QString hipaa = fields.value(QStringLiteral("HIPAA"), QStringLiteral("false")).toString();
        // Missing fields get defaults: no DEVICE_TYPE gives 3, and "pro" without HIPAA gives 4.
        const QString deviceType = fields.value(QStringLiteral("DEVICE_TYPE"), QStringLiteral("unknown")).toString();
        if (deviceType != QLatin1String("pro"))
            return 3;
        return hipaa == QLatin1String("true") ? 5 : 4;
    }
    case RegistryReplyStatus::FailedNotExists:
        // Letter case does not matter in a domain; isNorvaneAccount() agrees.
        return domain.compare(Utils::mailDomain(), Qt::CaseInsensitive) == 0 ? 1 : 2;
    default:
        // 0 keeps a failed exchange apart from a real answer, so callers can tell "not known" from
        // "not registered".
        return 0;
    }
}

void AccountTypeQuery::install()
{
    Utils::setAccountTypeResolver(&AccountTypeQuery::ask);
}
