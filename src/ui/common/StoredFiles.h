#pragma once

// The windows' reading of the stored files: the plain size of an attachment
// and a decrypted copy of a stored file.

#include <QString>

class Attachment;

// Size of the attachment's content: the plain size of the stored encrypted
// file (the file's own size when it is stored plain); 0 when missing.
qint64 attachmentFileSize(const Attachment &attachment);
// Decrypts the stored file at relativePath into target in 819200-byte blocks.
// A stored file that cannot be read to its end leaves no target behind;
// *damaged (may be null) tells whether it was found damaged.
bool decryptStoredFile(const QString &relativePath, const QString &target, bool *damaged = nullptr);
