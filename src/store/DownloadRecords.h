#pragma once

#include "Uuid.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

class DbManager;

// The download records of the accounts (table uuid): one row per server id
// (uid) of a message this client has dealt with, through the connection of
// the DbManager it is given. Every rule of what a record means lives here:
//
// - downloaded and stored: the row names its message (email_id) and the date
//   it was stored; a message the user has removed here leaves its row with
//   no message (email_id NULL), so that it is not downloaded again;
// - a decryption placeholder: decrypt_failed set, mime_file naming the raw
//   download that the decryptor retries;
// - deleted from the server: deleted_from_server set; the retention rule no
//   longer selects it;
// - not yet dated: download_date NULL, a row written without its date (the
//   server copy of a sent message, one the export gave a uid, an imported
//   message, or one written by an old version); the start-up backfill dates
//   it, and the retention rule counts from that date.
//
// Every statement holds the store lock; each call is one statement unless it
// says otherwise.
class DownloadRecords
{
public:
    explicit DownloadRecords(DbManager *store);

    // ---- Writing records

    // One record, with its date as given (none: not yet dated).
    bool add(Uuid *record);
    // The records in one transaction (one disk sync), setting their ids;
    // false and nothing stored when one of them fails.
    bool addAll(QList<Uuid> *records);
    bool update(const Uuid &record);
    // Dates every record still without a date with the present moment (the
    // start-up backfill).
    bool dateUndated();
    // The message of the account with that uid was deleted from its server
    // (or is no longer there): no retention run asks for it again. False when
    // the record cannot be read or written; true when there is none.
    bool markDeletedFromServer(int profileId, const QString &uid);
    // The record names no raw file and is no longer retried; it stays, so the
    // message is not downloaded again.
    bool forgetRawFile(int recordId);
    // Every record of the account (its removal).
    bool removeAccount(int profileId);

    // ---- Reading records

    // The first record with that uid in any account.
    Uuid record(const QString &uid, bool *ok = nullptr);
    Uuid record(int profileId, const QString &uid, bool *ok = nullptr);
    // The record of a stored message.
    Uuid recordOf(int profileId, int emailId, bool *ok = nullptr);
    // Every uid the account has a record of.
    QStringList knownUids(int profileId, bool *ok = nullptr);
    // The uids the retention rule deletes from the server: downloaded before
    // the date and not yet deleted from it.
    QStringList downloadedBefore(const QDateTime &date, int profileId, bool *ok = nullptr);
    // Failed decryptions whose raw file is still known.
    QList<Uuid> decryptFailed(int profileId, bool *ok = nullptr);
    // The records with a raw file (a decrypt-failed placeholder's, or a
    // message's too large to be shown) whose message the user removed
    // completely.
    QList<Uuid> removedWithRawFile(int profileId, bool *ok = nullptr);

    // ---- Messages chosen by their records

    // Failed decryptions whose raw file is not known cannot be retried: their
    // records go (after their placeholders), so a later run fetches them again.
    bool removeDecryptFailedWithoutFile(int profileId);
    // The messages of the account with these uids (the sent-copies clean-up);
    // their records stay, without a message.
    bool removeMessages(int profileId, const QStringList &uids);

private:
    QList<Uuid> rawFileRecordsWhere(int profileId, const QString &condition, bool *ok, const char *signature);

    DbManager *m_store;
};
