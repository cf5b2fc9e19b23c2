#pragma once

#include "MimeMessage.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>

namespace mimetic {
class MimeEntity;
}

// Turns one message file into a MimeMessage: a stored file or its decrypted
// copy (parse), or a plain file of the archive import (parseFile). One parser
// per file: configure, call one entry point, read message().
class MimeParser : public QObject
{
    Q_OBJECT

public:
    // The most bytes of a message the parser reads into memory: the copy of
    // a received or archived message whose attachments already went to files
    // of their own (MimeManager), so its text parts and header blocks. A
    // message with more text than this is filed by its header with a text
    // that says it is too large to be shown: its texts stay within what the
    // message page shows at once and a store row carries, and the parse
    // within a few times this in memory. Attachments do not count, whatever
    // their size.
    static const qint64 MaxParsedSize = 32 * 1024 * 1024;

    explicit MimeParser(QObject *parent = nullptr);
    ~MimeParser() override;

    void setAccountAddress(const QString &address) { m_accountAddress = address; }
    void setFilePath(const QString &path) { m_filePath = path; }
    void setDecryptedFilePath(const QString &path) { m_decryptedFilePath = path; }
    // The content of the decrypted copy as its maker kept it in memory
    // (MimeManager::setKeepsText): parsed instead of a file, which was never
    // written. The copy's path is still set, as the name of the copy.
    void setDecryptedText(const QByteArray &text)
    {
        m_decryptedText = text;
        m_textInMemory = true;
    }
    void setEncrypted(bool encrypted) { m_encrypted = encrypted; }
    void setUuid(const QString &uuid) { m_uuid = uuid; }
    void setProfileId(int profileId) { m_message.setProfileId(profileId); }
    // Leaves the stored file behind a parsed decrypted copy in place (the
    // copy itself is still removed), for a caller that removes it once the
    // message is safely stored.
    void setKeepsStoredFile(bool keeps) { m_keepsStoredFile = keeps; }
    // MaxParsedSize unless set.
    void setSizeLimit(qint64 bytes) { m_sizeLimit = bytes; }

    // Parses the decrypted copy when one is set, else the stored file, and
    // emits finished() once. Without decryption failure both files are
    // removed afterwards; with one, the message names the file to retry.
    // A file over the size limit is not parsed whole: only its header block
    // is read, the text body says that the message is too large to be
    // shown (tooLargeText), nothing is removed and the message names the
    // stored file (mime file) as its only form.
    // One HTML part is kept as received (the pages that show a received
    // message clean it); several are cleaned each before they are joined.
    void parse();
    // Parses a plain file of the archive import, read a block at a time;
    // writes its attachments to new stored files as they are read (any size)
    // and removes nothing else. Every Bcc address is kept. False when it
    // cannot be opened or holds more than the size limit besides its
    // attachments (nothing parsed, no file left). The HTML is always cleaned
    // (an imported draft opens in the composer as stored). The message may
    // begin further into the file, at byte `offset`.
    bool parseFile(const QString &path, qint64 offset = 0);
    // Files the stored file (setFilePath) as parse() files one over the size
    // limit, whatever its size: its header block alone is read, the text
    // says it is too large to be shown and the message names the file,
    // which stays. False when the file cannot be read.
    bool parseTooLargeFile();
    MimeMessage message() const { return m_message; }
    // The MIME library failed on the text (it threw): the message holds what
    // its header block gives, a text that says it cannot be shown
    // (unreadableText), and no parts. parse() names the stored file as its
    // only form, as for a message too large to be parsed; parseFile()
    // returns true and leaves keeping the file to its caller.
    bool isUnreadable() const { return m_unreadable; }
    // Parts not reached yet are skipped; headers and the final steps still run.
    // Safe to call from another thread while a parse runs.
    void stop();

    // The fields of a header block alone (sender, subject, dates, ids), as
    // parse() reads them; an empty message when the block cannot be read.
    static MimeMessage headerFields(const QByteArray &headerBlock);
    // The text body of a message too large to be parsed, for its size in bytes.
    static QString tooLargeText(qint64 bytes);
    // The text body of a message the MIME library cannot read.
    static QString unreadableText();
    // Reads the text into the entity with its header blocks bounded
    // (HeaderLimiter). The MIME library can throw on hostile text: false
    // (logged), and the entity is left as the failed read made it. Every
    // read of outside text into mimetic goes through here.
    static bool loadEntity(mimetic::MimeEntity &entity, const QByteArray &text);

    // A header date as MimeMessage::parseDate reads it (UTC; invalid when
    // unreadable), with a quick path for the usual form.
    static QDateTime headerDate(const QString &dateText);
    // The date text of a Received field's value; fallback when it has none.
    static QString receivedDateText(const QString &value, const QString &fallback);
    // The entity's body after its Content-Transfer-Encoding.
    static QByteArray decodeBody(const mimetic::MimeEntity &entity);

signals:
    void finished(const QString &uuid);

private:
    // Headers, parts and bodies of the whole text; false when the MIME
    // library threw, with everything the attempt made undone.
    bool readWhole(const QByteArray &text, bool import);
    void discardPartialRead();
    // The fields of a header block alone; nothing when it cannot be read.
    void parseHeaderBlock(const QByteArray &headerBlock);
    // The header block alone of a message over the size limit.
    void parseTooLarge(const QByteArray &headerBlock, qint64 size, const QString &file);
    // A message the MIME library cannot read: filed by its header with
    // unreadableText, its stored file kept.
    void parseUnreadable(const QByteArray &text, const QString &parsedFile, bool onDisk);
    void parseHeaders(const mimetic::MimeEntity &entity);
    struct TopFields;
    void parsePriority(const TopFields &top);
    void parseThreadIds(const TopFields &top);
    void walkPart(const mimetic::MimeEntity &entity, bool import);
    void parseAttachment(const mimetic::MimeEntity &entity, const QByteArray &name, bool isInline);
    void parseAttachmentImport(const mimetic::MimeEntity &entity, const QByteArray &name, bool isInline);
    QString placeholderPath(const QByteArray &body) const;
    QString storeContent(const QByteArray &body);
    void addAttachment(const mimetic::MimeEntity &entity, QString path, const QByteArray &name, bool isInline);
    void finishBodies(bool import);
    QString filesDir() const;
    void finishParsing(const QString &parsedFile, bool onDisk, const QByteArray &text);
    void finishParsingImport();
    // Writes a copy held in memory to its file; false (and no file) on failure.
    bool writeCopy(const QString &path, const QByteArray &text);

    QString m_html;
    QStringList m_htmlParts; // the text/html parts, in order
    QHash<QString, QString> m_contentIds;
    QString m_accountAddress;
    QString m_filePath;
    QString m_decryptedFilePath;
    QByteArray m_decryptedText;
    bool m_textInMemory = false;
    bool m_encrypted = false;
    bool m_keepsStoredFile = false;
    qint64 m_sizeLimit = MaxParsedSize;
    QString m_uuid;
    MimeMessage m_message;
    // Set by stop() from another thread while the parse runs.
    std::atomic<bool> m_stopped { false };
    // The import keeps every Bcc; a received message only the account's own.
    bool m_keepsAllBcc = false;
    // The fields only an archive of this program carries (its uuid, type,
    // arrival date, favourite and read marks) are taken from the archive
    // import's files alone: in received mail any sender could set them.
    bool m_archiveFields = false;

    // Part files that the decryption run behind the parsed copy wrote.
    QSet<QString> m_storedParts;
    QSet<QString> m_usedParts; // the part files that attachments took
    QStringList m_writtenFiles; // the stored files storeContent made
    bool m_unreadable = false;
    mutable QString m_filesDir;
    mutable QString m_filesDirKey; // its registry key, with a closing "/"
    QString m_textBody;
};
