/*
 * Builds a folder blank, from a stored row with its id, or as a new one whose id 0 keeps isValid()
 * false until setId().
 */
#include "CustomFolder.h"

CustomFolder::CustomFolder()
    : DbEntity(0)
{
}

CustomFolder::CustomFolder(int id, int profileId, const QString &name, const QString &emailFilter)
    : DbEntity(id)
    , m_profileId(profileId)
    , m_name(name)
    , m_emailFilter(emailFilter)
{
}

CustomFolder::CustomFolder(int profileId, const QString &name, const QString &emailFilter)
    : DbEntity(0)
    , m_profileId(profileId)
    , m_name(name)
    , m_emailFilter(emailFilter)
{
}
