#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace mimetic {
class MimeEntity;
}

// Builds one message file under working names beside its final path, so that
// only a finished file ever carries the final name:
//   "<path>_tmp"  the entity text with attachment placeholders,
//   "<path>_new"  the same with the placeholders expanded,
//   "<path>_enc"  the encrypted text.
// Working files of an earlier, broken-off build are removed first; whatever
// is left when the builder goes away is removed as well.
class ContentFileBuilder
{
public:
    struct Key
    {
        QByteArray password;
        QByteArray salt;
    };
    enum MissingAttachment { MissingAttachmentFails, MissingAttachmentLeftEmpty };

    // The application password and salt that stored files are written with.
    static Key applicationKey();

    ContentFileBuilder(const QString &path, const Key &key);
    ~ContentFileBuilder();

    bool writeEntity(const mimetic::MimeEntity &top);
    bool expandPlaceholders(MissingAttachment missing);
    // For every key (all must load); without keys, with a generated session key.
    bool encrypt(const QList<QByteArray> &publicKeys, QByteArray *sessionKeyHex);
    // How finish() puts the working file in place.
    enum Placement {
        // A file that later runs reuse whenever it exists (the content file
        // of an outgoing message): its data are on disk before it takes the
        // final name, and the name after (FileUtils::replaceDurably), so a
        // power cut never leaves a cut-short file under that name. An
        // existing file is not replaced.
        Durable,
        // A scratch file read back at once (an export's): replaces an
        // existing file, nothing synced.
        Scratch,
    };
    bool finish(Placement placement);

private:
    QString workingPath(const char *suffix) const;
    void removeWorkingFiles();

    QString m_path;
    Key m_key;
    QString m_current;
};
