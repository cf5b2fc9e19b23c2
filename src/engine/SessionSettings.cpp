/*
 * Only sets values on the session: nothing here checks them or starts it, so apply them before
 * starting.
 */
#include "SessionSettings.h"

#include "ConnectionSettings.h"
#include "ProtocolManager.h"

void applyServerSettings(ProtocolManager *session, const ConnectionSettings &settings)
{
    session->setHost(settings.host());
    session->setPort(settings.port());
    session->setUsername(settings.username());
    session->setPassword(settings.password());
    session->setSecurity(settings.connectionType());
}
