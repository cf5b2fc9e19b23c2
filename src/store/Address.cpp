/*
 * Builds recipient records; the default one has id 0 and the header's initial values.
 */
#include "Address.h"

Address::Address()
    : DbEntity(0)
{
}

Address::Address(int id, int emailId, const QString &address, const QString &alias, int type)
    : DbEntity(id)
    , m_emailId(emailId)
    , m_address(address)
    , m_alias(alias)
    , m_type(type)
{
}
