#pragma once

#include <QString>

// One file of a MimeMessage: where its content lies, the name shown to the
// user and written into the message, and its kind (Attachment::AttachmentType:
// 0 inline image of the HTML body, 1 attachment).
struct MimeAttachment
{
    QString filePath;
    QString name;
    int type = 1;

    bool operator==(const MimeAttachment &other) const
    {
        return filePath == other.filePath && name == other.name && type == other.type;
    }
};
