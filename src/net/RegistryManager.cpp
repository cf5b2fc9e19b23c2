#include "RegistryManager.h"

#include "NamedLogger.h"
#include "RegistryAccessManager.h"
#include "RegistryReply.h"
#include "RegistryReplyParser.h"

static NamedLogger logger("RegistryManager");

using namespace NorvaneMail;

RegistryManager::RegistryManager(QObject *parent)
    : QObject(parent)
{
}

void RegistryManager::requestAccountName(const QString &name)
{
    const RegistryRequest request(RegistryRequest::HOMEBRIDGE_FIND, QVariantMap { { QStringLiteral("NAME"), name } });
    RegistryReply *reply = RegistryAccessManager::post(request, false);
    connect(reply, &RegistryReply::finished, this, &RegistryManager::handleRegistryReply);
    connect(reply, &RegistryReply::error, this, &RegistryManager::handleRegistryReply);
}

void RegistryManager::handleRegistryReply()
{
    auto *reply = qobject_cast<RegistryReply *>(sender());
    if (!reply)
        return;
    reply->deleteLater();
    if (reply->status() != RegistryReplyStatus::Ok) {
        const QString text = RegistryReply::statusText(reply->status());
        logger.error(this) << "Get firstname and lastname error. Registry error " << text << ". Request "
                           << reply->request().toLogString() << ". Reply " << reply->response();
        emit requestAccountNameError(text);
        return;
    }
    if (reply->requestType() != RegistryRequest::HOMEBRIDGE_FIND)
        return;
    const QVariantMap fields = RegistryReplyParser::parse(RegistryRequest::HOMEBRIDGE_FIND, reply->response()).toMap();
    emit requestAccountNameFinished(fields.value(QStringLiteral("FIRST_NAME")).toString(),
        fields.value(QStringLiteral("LAST_NAME")).toString(),
        reply->request().data().toMap().value(QStringLiteral("NAME")).toString());
}
