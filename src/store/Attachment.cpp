/*
 * Builds attachment records; the default one has id 0, type 0 (InlineImage) and is not fetched.
 */
#include "Attachment.h"

Attachment::Attachment()
    : DbEntity(0)
{
}

Attachment::Attachment(
    int id, int emailId, const QString &relativeFilePath, const QString &name, int type, bool isFetched)
    : DbEntity(id)
    , m_emailId(emailId)
    , m_relativeFilePath(relativeFilePath)
    , m_name(name)
    , m_type(type)
    , m_isFetched(isFetched)
{
}
