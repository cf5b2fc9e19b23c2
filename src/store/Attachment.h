#pragma once

#include "DbEntity.h"

#include <QString>

// One file of a message (table attachment); also the element of a message's
// attachment and inline-image lists. relativeFilePath is the two-level fan-out form.
class Attachment : public DbEntity
{
public:
    // InlineImage: referenced from the HTML body; only FileAttachment counts as "has attachments".
    enum AttachmentType { InlineImage = 0, FileAttachment = 1 };

    Attachment();
    Attachment(int id, int emailId, const QString &relativeFilePath, const QString &name, int type, bool isFetched);

    int emailId() const { return m_emailId; }
    void setEmailId(int emailId) { m_emailId = emailId; }
    QString relativeFilePath() const { return m_relativeFilePath; }
    void setRelativeFilePath(const QString &relativeFilePath) { m_relativeFilePath = relativeFilePath; }
    QString name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }
    int type() const { return m_type; }
    void setType(int type) { m_type = type; }
    bool isFetched() const { return m_isFetched; }
    void setIsFetched(bool isFetched) { m_isFetched = isFetched; }

private:
    int m_emailId = 0;
    QString m_relativeFilePath;
    QString m_name;
    int m_type = 0;
    bool m_isFetched = false;
};
