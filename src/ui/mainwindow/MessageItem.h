#pragma once

// The value behind one row of the message list: a copy of the stored message
// with its recipients, the folder it is shown in (named like a tree node:
// rowKind 2, FolderClass, folder id), whether it has file attachments and the
// size of its conversation.

#include "Address.h"
#include "Email.h"

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>

class MessageItem
{
public:
    MessageItem() = default;

    int id() const { return m_email.id(); }
    const Email &email() const { return m_email; }
    QList<Address> addresses() const { return m_addresses; }
    int rowKind() const { return m_rowKind; }
    int folderType() const { return m_folderType; }
    int folderId() const { return m_folderId; }
    bool hasAttachments() const { return m_hasAttachments; }
    int threadCount() const { return m_threadCount; }

    QString fromAddress() const { return m_email.fromAddress(); }
    QString subject() const { return m_email.subject(); }
    // The subject the row shows: the member's for a row that shows one
    // (below), else the message's own.
    QString shownSubject() const { return m_memberSender.isEmpty() ? subject() : m_memberSubject; }
    int importance() const { return m_email.importance(); }
    bool isRead() const { return m_email.isRead(); }
    bool isMarked() const { return m_email.isMarked(); }
    bool isDeleted() const { return m_email.isDeleted(); }
    bool isSpam() const { return m_email.isSpam(); }
    // Both in local time.
    QDateTime sendingDate() const;
    QDateTime receivedDate() const;
    // The HTML text when there is one, else the plain text.
    QString previewText() const;
    // The first 200 characters of the preview as simplified plain text; made
    // once per item, not per paint.
    QString shortPreview() const;
    // The To addresses joined with ", ".
    QString recipientsText() const;
    // An Inbox conversation row whose message the user sent (a reply
    // standing for the conversation) shows the sender, subject and received
    // date (local time) of the conversation's newest received message; empty
    // and null for other rows.
    QString memberSender() const { return m_memberSender; }
    QDateTime memberReceivedDate() const { return m_memberReceivedDate.toLocalTime(); }

    void setEmail(const Email &email);
    void setAddresses(const QList<Address> &addresses) { m_addresses = addresses; }
    void setRowKind(int rowKind) { m_rowKind = rowKind; }
    void setFolderType(int folderType) { m_folderType = folderType; }
    void setFolderId(int folderId) { m_folderId = folderId; }
    void setHasAttachments(bool hasAttachments) { m_hasAttachments = hasAttachments; }
    void setThreadCount(int threadCount) { m_threadCount = threadCount; }
    void setIsMarked(bool isMarked) { m_email.setIsMarked(isMarked); }
    void setIsRead(bool isRead) { m_email.setIsRead(isRead); }
    // The member's preview text (HTML or plain) is the row's preview.
    void setMember(
        const QString &sender, const QString &subject, const QDateTime &receivedDate, const QString &previewText)
    {
        m_memberSender = sender;
        m_memberSubject = subject;
        m_memberReceivedDate = receivedDate;
        m_memberPreview = previewText;
        m_shortPreviewMade = false;
        m_shortPreview.clear();
    }

private:
    Email m_email;
    QList<Address> m_addresses;
    int m_rowKind = 0;
    int m_folderType = 0;
    int m_folderId = 0;
    bool m_hasAttachments = false;
    int m_threadCount = 0;
    QString m_memberSender;
    QString m_memberSubject;
    QDateTime m_memberReceivedDate;
    QString m_memberPreview;
    mutable QString m_shortPreview;
    mutable bool m_shortPreviewMade = false;
};

Q_DECLARE_METATYPE(MessageItem *)
