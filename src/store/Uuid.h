/*
 * Holds the values of one download record as plain fields behind getters and setters; nothing here
 * checks a value or writes it to the store.
 */
#pragma once

#include "DbEntity.h"

#include <QDateTime>
#include <QString>

// The record of one downloaded message (table uuid); emailId 0 = no stored message.
class Uuid : public DbEntity
{
public:
    Uuid();
    Uuid(int profileId, int emailId, const QString &uuid, bool decryptFailed, const QString &mimeFile);

    int profileId() const { return m_profileId; }
    void setProfileId(int profileId) { m_profileId = profileId; }
    int emailId() const { return m_emailId; }
    void setEmailId(int emailId) { m_emailId = emailId; }
    QString uuid() const { return m_uuid; }
    void setUuid(const QString &uuid) { m_uuid = uuid; }
    bool decryptFailed() const { return m_decryptFailed; }
    void setDecryptFailed(bool decryptFailed) { m_decryptFailed = decryptFailed; }
    QString mimeFile() const { return m_mimeFile; }
    void setMimeFile(const QString &mimeFile) { m_mimeFile = mimeFile; }
    QDateTime downloadDate() const { return m_downloadDate; }
    void setDownloadDate(const QDateTime &downloadDate) { m_downloadDate = downloadDate; }
    bool deletedFromServer() const { return m_deletedFromServer; }
    void setDeletedFromServer(bool deletedFromServer) { m_deletedFromServer = deletedFromServer; }

private:
    int m_profileId = 0;
    int m_emailId = 0;
    // May be empty: the exporter then creates a uuid for the message and queues a new record that
    // holds it.
    QString m_uuid;
    bool m_decryptFailed = false;
    QString m_mimeFile;
    // Invalid until setDownloadDate() is called, as neither constructor takes a date; the same
    // goes for the flag below, which starts as false.
    QDateTime m_downloadDate;
    bool m_deletedFromServer = false;
};
