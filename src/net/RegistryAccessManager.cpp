/*
 * Creates a reply and starts it before handing it over, so a caller can connect to its signals
 * only after send() has returned.
 */
#include "RegistryAccessManager.h"

#include "NamedLogger.h"
#include "RegistryReply.h"

static NamedLogger logger("NorvaneMail::RegistryAccessManager");

namespace NorvaneMail {

RegistryReply *RegistryAccessManager::post(const RegistryRequest &request, bool blocking)
{
    auto *reply = new RegistryReply(blocking);
    logger.trace(reply) << "sending request" << request.toLogString();
    reply->send(request);
    return reply;
}

} // namespace NorvaneMail
