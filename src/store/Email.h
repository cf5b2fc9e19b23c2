/*
 * Carries one mail message in memory as plain values, each read and replaced through a getter and
 * a setter that check nothing and touch no other field. The two header lists stay lists here; the
 * static helpers turn them into the single text a column holds and back. A default-constructed
 * object already has a defined value in each field, so a reader that fills only some of them
 * leaves the rest at those defaults.
 */
#pragma once

#include "DbEntity.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

// Column type of email.
enum EmailType { InboxEmail = 0, OutboxEmail = 1, SentEmail = 2, DraftEmail = 3 };

// Column importance of email.
enum MessageImportance { LowImportance = 0, NormalImportance = 1, HighImportance = 2 };

// One stored message (table email).
// uuid is filled only by the read that joins the download record; needEncrypted and
// referencedEmailIds are computed by the reads, not stored in the row.
class Email : public DbEntity
{
public:
    // Passes 0 to DbEntity as the id; the other fields take the initial values given at their
    // declarations below.
    Email();

    int profileId() const { return m_profileId; }
    void setProfileId(int profileId) { m_profileId = profileId; }
    int customFolderId() const { return m_customFolderId; }
    void setCustomFolderId(int customFolderId) { m_customFolderId = customFolderId; }
    QString fromAddress() const { return m_fromAddress; }
    void setFromAddress(const QString &fromAddress) { m_fromAddress = fromAddress; }
    QString subject() const { return m_subject; }
    void setSubject(const QString &subject) { m_subject = subject; }
    QString emailText() const { return m_emailText; }
    void setEmailText(const QString &emailText) { m_emailText = emailText; }
    QString emailHtml() const { return m_emailHtml; }
    void setEmailHtml(const QString &emailHtml) { m_emailHtml = emailHtml; }
    QString uuid() const { return m_uuid; }
    void setUuid(const QString &uuid) { m_uuid = uuid; }
    QDateTime sendingDate() const { return m_sendingDate; }
    void setSendingDate(const QDateTime &sendingDate) { m_sendingDate = sendingDate; }
    QDateTime receivedDate() const { return m_receivedDate; }
    void setReceivedDate(const QDateTime &receivedDate) { m_receivedDate = receivedDate; }
    // A plain int rather than EmailType, so a column value can be passed straight in; a number
    // outside 0 to 3 is kept as it is.
    int type() const { return m_type; }
    void setType(int type) { m_type = type; }
    // Also a plain int; the setter does not limit it to the MessageImportance values.
    int importance() const { return m_importance; }
    void setImportance(int importance) { m_importance = importance; }
    bool isRemoteContentBlocked() const { return m_isRemoteContentBlocked; }
    void setIsRemoteContentBlocked(bool isRemoteContentBlocked) { m_isRemoteContentBlocked = isRemoteContentBlocked; }
    QString hdrMessageId() const { return m_hdrMessageId; }
    void setHdrMessageId(const QString &hdrMessageId) { m_hdrMessageId = hdrMessageId; }
    // Returns the separate items; joining them for storage is left to the caller through
    // headerListToText.
    QStringList hdrInReplyTo() const { return m_hdrInReplyTo; }
    void setHdrInReplyTo(const QStringList &hdrInReplyTo) { m_hdrInReplyTo = hdrInReplyTo; }
    QStringList hdrReferences() const { return m_hdrReferences; }
    void setHdrReferences(const QStringList &hdrReferences) { m_hdrReferences = hdrReferences; }
    bool isRead() const { return m_isRead; }
    void setIsRead(bool isRead) { m_isRead = isRead; }
    bool isDeleted() const { return m_isDeleted; }
    void setIsDeleted(bool isDeleted) { m_isDeleted = isDeleted; }
    bool isMarked() const { return m_isMarked; }
    void setIsMarked(bool isMarked) { m_isMarked = isMarked; }
    bool isSpam() const { return m_isSpam; }
    void setIsSpam(bool isSpam) { m_isSpam = isSpam; }
    bool isLocked() const { return m_isLocked; }
    void setIsLocked(bool isLocked) { m_isLocked = isLocked; }
    bool needEncrypted() const { return m_needEncrypted; }
    void setNeedEncrypted(bool needEncrypted) { m_needEncrypted = needEncrypted; }
    bool isCompletelyRemoved() const { return m_isCompletelyRemoved; }
    void setIsCompletelyRemoved(bool isCompletelyRemoved) { m_isCompletelyRemoved = isCompletelyRemoved; }
    QByteArray key() const { return m_key; }
    void setKey(const QByteArray &key) { m_key = key; }
    QList<int> referencedEmailIds() const { return m_referencedEmailIds; }
    void setReferencedEmailIds(const QList<int> &referencedEmailIds) { m_referencedEmailIds = referencedEmailIds; }

    // The stored form of hdrInReplyTo and hdrReferences: the items joined by ",".
    static QString headerListToText(const QStringList &list);
    // A non-empty text split at "," keeping empty items; empty or NULL text: no items.
    static QStringList headerListFromText(const QString &text);

private:
    // Stays 0 until setProfileId is called, as does the folder id below.
    int m_profileId = 0;
    int m_customFolderId = 0;
    QString m_fromAddress;
    QString m_subject;
    QString m_emailText;
    QString m_emailHtml;
    QString m_uuid;
    // A default QDateTime is invalid, so isValid() tells a date that was never set from a real
    // one; the same holds for m_receivedDate.
    QDateTime m_sendingDate;
    QDateTime m_receivedDate;
    // 0 equals InboxEmail, so a message whose type is never set counts as an inbox message.
    int m_type = 0;
    // Starts at 1, not 0: zero would mean LowImportance.
    int m_importance = NormalImportance;
    bool m_isRemoteContentBlocked = false;
    QString m_hdrMessageId;
    QStringList m_hdrInReplyTo;
    QStringList m_hdrReferences;
    bool m_isRead = false;
    bool m_isDeleted = false;
    bool m_isMarked = false;
    bool m_isSpam = false;
    bool m_isLocked = false;
    // Not a column, so it stays false unless the code that reads the message sets it.
    bool m_needEncrypted = false;
    bool m_isCompletelyRemoved = false;
    QByteArray m_key;
    // Empty both when no message is referenced and when the read did not compute the list.
    QList<int> m_referencedEmailIds;
};
