/*
 * Builds a picture entry, either empty with id 0 or from given values.
 */
#include "SignatureImage.h"

SignatureImage::SignatureImage()
    : DbEntity(0)
{
}

SignatureImage::SignatureImage(int id, int signatureId, const QString &relativeFilePath, const QString &name)
    : DbEntity(id)
    , m_signatureId(signatureId)
    , m_relativeFilePath(relativeFilePath)
    , m_name(name)
{
}
