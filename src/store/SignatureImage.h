/*
 * Links a picture to its signature by signatureId and records its path and name. It holds only the
 * path as text, not the picture's data, and changing it here does not touch the file system.
 */
#pragma once

#include "DbEntity.h"

#include <QString>

// A picture of a signature (table signature_images); relativeFilePath in fan-out form.
class SignatureImage : public DbEntity
{
public:
    SignatureImage();
    SignatureImage(int id, int signatureId, const QString &relativeFilePath, const QString &name);

    int signatureId() const { return m_signatureId; }
    void setSignatureId(int signatureId) { m_signatureId = signatureId; }
    QString relativeFilePath() const { return m_relativeFilePath; }
    void setRelativeFilePath(const QString &relativeFilePath) { m_relativeFilePath = relativeFilePath; }
    QString name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }

private:
    // 0 until set; the entry then names no particular signature.
    int m_signatureId = 0;
    QString m_relativeFilePath;
    QString m_name;
};
