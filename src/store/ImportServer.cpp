/*
 * Builds a host entry with id 0, either empty or named.
 */
#include "ImportServer.h"

ImportServer::ImportServer()
    : DbEntity(0)
{
}

ImportServer::ImportServer(const QString &host)
    : DbEntity(0)
    , m_host(host)
{
}
