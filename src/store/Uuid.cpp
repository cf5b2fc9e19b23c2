/*
 * Builds download records in memory, with 0 passed to DbEntity by both constructors alike.
 */
#include "Uuid.h"

Uuid::Uuid()
    : DbEntity(0)
{
}

Uuid::Uuid(int profileId, int emailId, const QString &uuid, bool decryptFailed, const QString &mimeFile)
    : DbEntity(0)
    , m_profileId(profileId)
    , m_emailId(emailId)
    , m_uuid(uuid)
    , m_decryptFailed(decryptFailed)
    , m_mimeFile(mimeFile)
{
}
