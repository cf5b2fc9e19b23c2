/*
 * Keeps a record's row id and derives its validity from that alone.
 */
#include "DbEntity.h"

DbEntity::DbEntity(int id)
    : m_id(id)
{
}

bool DbEntity::isValid() const
{
    // A negative id passes too.
    return m_id != 0;
}
