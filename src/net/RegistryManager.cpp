/*
 * Looks up an account holder's names by posting a registry request and turning its reply into a
 * finished or an error signal. Both outcomes of a reply lead to handleRegistryReply(), which finds
 * the reply through sender(), so no list of running look-ups is kept.
 */
#include "RegistryManager.h"

#include "NamedLogger.h"
#include "RegistryAccessManager.h"
#include "RegistryReply.h"
#include "RegistryReplyParser.h"

static NamedLogger logger("RegistryManager");

using namespace NorvaneMail;

namespace {

QString nameField(const QVariantMap &fields, const QString &key)
{
    if (!fields.contains(key))
        return QString();
    const QString value = fields.value(key).toString();
    // A key that is present but converts to a null text becomes empty instead, so null keeps the
    // meaning of an absent key.
    return value.isNull() ? QString(QLatin1String("")) : value;
}

} // namespace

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
    // sender() is set only while a signal is being delivered, so a plain call of this slot does
    // nothing.
    auto *reply = qobject_cast<RegistryReply *>(sender());
    if (!reply)
        return;
    // The reply has no parent, so it is released here. Deletion waits for the event loop, which
    // keeps the reply readable for the rest of this slot.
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
    // A name the reply does not carry (or that could not be read) comes as a
    // null text, a name given empty as an empty one.
    emit requestAccountNameFinished(nameField(fields, QStringLiteral("FIRST_NAME")),
        nameField(fields, QStringLiteral("LAST_NAME")),
        reply->request().data().toMap().value(QStringLiteral("NAME")).toString());
}
