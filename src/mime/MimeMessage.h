#pragma once

#include "ImportedCopy.h"
#include "MimeAttachment.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

class QIODevice;
class QxtMailMessage;
class MimeBuildEnvironment;

namespace mimetic {
class MimeEntity;
}

// One message between the store and the MIME layer: filled from the stored
// rows for sending, or by the parser from a message file.
class MimeMessage
{
public:
    MimeMessage();

    QString from() const { return m_from; }
    void setFrom(const QString &from) { m_from = from; }
    QString subject() const { return m_subject; }
    void setSubject(const QString &subject) { m_subject = subject; }
    QString textBody() const { return m_textBody; }
    void setTextBody(const QString &body) { m_textBody = body; }
    QString htmlBody() const { return m_htmlBody; }
    void setHtmlBody(const QString &body) { m_htmlBody = body; }
    QDateTime receivedDate() const { return m_receivedDate; }
    void setReceivedDate(const QDateTime &date) { m_receivedDate = date; }
    QDateTime date() const { return m_date; }
    void setDate(const QDateTime &date) { m_date = date; }
    QStringList to() const { return m_to; }
    void setTo(const QStringList &to) { m_to = to; }
    QStringList cc() const { return m_cc; }
    void setCc(const QStringList &cc) { m_cc = cc; }
    QStringList bcc() const { return m_bcc; }
    void setBcc(const QStringList &bcc) { m_bcc = bcc; }
    QList<MimeAttachment> attachments() const { return m_attachments; }
    QList<MimeAttachment> inlineImages() const { return m_inlineImages; }
    QString uuid() const { return m_uuid; }
    void setUuid(const QString &uuid) { m_uuid = uuid; }
    int profileId() const { return m_profileId; }
    void setProfileId(int profileId) { m_profileId = profileId; }
    int id() const { return m_id; }
    void setId(int id) { m_id = id; }
    bool needsEncryption() const { return m_needsEncryption; }
    void setNeedsEncryption(bool needs) { m_needsEncryption = needs; }
    bool isEncrypted() const { return m_encrypted; }
    void setEncrypted(bool encrypted) { m_encrypted = encrypted; }
    QString mimeFile() const { return m_mimeFile; }
    void setMimeFile(const QString &path) { m_mimeFile = path; }
    QList<QByteArray> publicKeys() const { return m_publicKeys; }
    void setPublicKeys(const QList<QByteArray> &keys) { m_publicKeys = keys; }
    bool isSpam() const { return m_spam; }
    void setSpam(bool spam) { m_spam = spam; }
    int priority() const { return m_priority; }
    void setPriority(int priority) { m_priority = priority; }
    QString messageId() const { return m_messageId; }
    // Keeps the first "<id>" of the text without brackets; a text without "<" as is.
    void setMessageId(const QString &text);
    // The Message-ID a field text gives, as setMessageId keeps it.
    static QString messageIdOf(const QString &text);
    // What the download record of the message keeps when it is imported
    // (ImportedCopy); rawSize: the bytes of its raw form, -1 when unknown.
    ImportedCopy importedCopy(qint64 rawSize = -1) const;
    QStringList inReplyTo() const { return m_inReplyTo; }
    void setInReplyTo(const QStringList &ids) { m_inReplyTo = ids; }
    QStringList references() const { return m_references; }
    void setReferences(const QStringList &ids) { m_references = ids; }
    int emailType() const { return m_emailType; }
    void setEmailType(int type) { m_emailType = type; }
    bool isFavorite() const { return m_favorite; }
    void setFavorite(bool favorite) { m_favorite = favorite; }
    // Whether the message had been read, as an archive file says; Unknown
    // for a file that does not say (one of an older client, or any mail).
    enum class ReadMark { Unknown, Read, Unread };
    ReadMark readMark() const { return m_readMark; }
    void setReadMark(ReadMark mark) { m_readMark = mark; }
    // The read mark of an archive field's value ("yes" or "no", in any case).
    static ReadMark readMarkOf(const QByteArray &value);

    // Type 0 goes to the inline images, any other type to the attachments.
    void addAttachment(const MimeAttachment &attachment);
    // Inline images first, then attachments.
    QList<MimeAttachment> allAttachments() const;

    // Every "<id>" of the header text, in order; the previous list is dropped.
    void parseInReplyTo(const QString &headerText);
    void parseReferences(const QString &headerText);
    // Header dates ("Tue, 1 Jan 2019 10:00:00 +0300") as UTC; invalid when unreadable.
    void parseDate(const QString &dateText);
    void parseReceivedDate(const QString &dateText);
    static QDateTime parseHeaderDate(const QString &dateText);

    // Writes the message as one MIME text into the account's content file
    // (attachments expanded, encrypted for the recipients' keys when needed)
    // and returns the record the SMTP client sends. A finished content file of
    // an earlier call is reused as is: a file takes the content file's name
    // only once it is on disk whole. On any failure nothing is left under the
    // content file's name, *ok is false and the record names no content file.
    // Rewrites the HTML body's inline-image references to "cid:".
    QxtMailMessage toQxtMailMessage(bool *ok = nullptr);
    QxtMailMessage toQxtMailMessage(MimeBuildEnvironment *environment, bool *ok = nullptr);
    // The content file's path: the account's data folder and the MD5 hex of
    // the decimal account id followed by the decimal message id.
    QString contentFilePath() const;

    // Writes the message as a plain MIME file "<folder><id>" with the archive
    // fields. False (and no file) when it cannot be written completely.
    bool exportToFile(const QString &folder);
    // The archive fields (name, value) of that file: its uuid, type, received
    // date, favorite mark and read mark (when known), as the archive import
    // reads them back.
    QList<QPair<QByteArray, QByteArray>> archiveFields() const;

    // Building blocks of the MIME text (the caller owns returned entities).
    mimetic::MimeEntity *buildBody();
    static mimetic::MimeEntity *makeTextPart(const QString &body, const QString &mimeType, const QString &charset);
    void addInlineImageParts(mimetic::MimeEntity *related);
    void writeThreadHeaders(mimetic::MimeEntity *entity) const;
    // Base64 lines of 76 characters (57 input bytes) with CRLF; none for no input.
    static QByteArray toBase64Lines(const QByteArray &bytes);
    // An open read-only device on the file: encrypted with the application
    // key, else plain; null when neither opens. The caller owns it.
    static QIODevice *openAttachmentDevice(const QString &path);

private:
    mimetic::MimeEntity *buildTree(const QDateTime &date, bool withBcc);

    QString m_from;
    QString m_subject;
    QString m_textBody;
    QString m_htmlBody;
    QDateTime m_receivedDate;
    QDateTime m_date;
    QStringList m_to;
    QStringList m_cc;
    QStringList m_bcc;
    QList<MimeAttachment> m_attachments;
    QList<MimeAttachment> m_inlineImages;
    QString m_uuid;
    int m_profileId = 0;
    int m_id = 0;
    bool m_needsEncryption = false;
    bool m_encrypted = false;
    QString m_mimeFile;
    QList<QByteArray> m_publicKeys;
    bool m_spam = false;
    int m_priority = 1;
    QString m_messageId;
    QStringList m_inReplyTo;
    QStringList m_references;
    int m_emailType = 0;
    bool m_favorite = false;
    ReadMark m_readMark = ReadMark::Unknown;
};

Q_DECLARE_TYPEINFO(MimeAttachment, Q_MOVABLE_TYPE);
Q_DECLARE_TYPEINFO(MimeMessage, Q_MOVABLE_TYPE);
Q_DECLARE_METATYPE(MimeMessage)
