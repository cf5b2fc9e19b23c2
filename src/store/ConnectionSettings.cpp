/*
 * Builds server settings, empty with id 0 or complete from a full set of values.
 */
#include "ConnectionSettings.h"

ConnectionSettings::ConnectionSettings()
    : DbEntity(0)
{
}

// Several neighbouring parameters are int, so swapped arguments still compile; keep to this order.
ConnectionSettings::ConnectionSettings(int id, int profileId, int protocol, int direction, const QString &host,
    int port, const QString &username, const QString &password, int connectionType)
    : DbEntity(id)
    , m_profileId(profileId)
    , m_protocol(protocol)
    , m_direction(direction)
    , m_host(host)
    , m_port(port)
    , m_username(username)
    , m_password(password)
    , m_connectionType(connectionType)
{
}
