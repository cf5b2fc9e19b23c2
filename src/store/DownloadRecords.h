#pragma once

#include "ImportedCopy.h"
#include "ServerUidSet.h"
#include "Uuid.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>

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
// A message a download run would not take is no download record: its refusal
// (table download_refusal, one per account and uid) says why, how many runs
// refused it and what is known of it (size, sender and subject). The start-up
// backfill and the retention rule never see it, so a message that was never
// stored here is never deleted from the server. Only a message larger than
// the most the program downloads is refused for good (and the rows an earlier
// version left, whose cause is unknown); one cut off past its announced size
// or whose files could not be made durable is asked for again by the next
// runs, and given up after kRefusedRuns of them; one that met a full disk is
// asked for again once the free space has grown past its size. When the
// message is stored after all, its record replaces the refusal.
//
// A uid means something only on the server that gave it. A record whose uid
// came from elsewhere (an account-data archive, another mailbox) keeps it
// apart (table imported_record, with where it came from and what the message
// showed there) while its row names an id of its own: no path of this
// version or an older one, which know the row alone, takes it for a message
// of the account's server, to skip, to delete there by age or once trashed,
// or to drop the service's copy of a sent message; the row is also marked
// deleted from the server. Only an archive's uid may be the account's own
// server's: the next download run reads the header of the server's message
// under that uid and settles the record. The same message (the fields of
// ImportedCopy, beyond a sender's Message-ID), and the record takes the uid
// and is an ordinary one from then on; another one, none under that uid, or
// one whose header cannot tell, and the record stays with its own id and the
// server's message is downloaded as new (a possible duplicate beats a message
// never seen); a check that failed (the connection cut, no answer) is tried
// again by later runs, kCheckAttempts times at most. Where a record came from
// stays known (a mailbox import skips what it imported from the same
// mailbox before).
//
// Every write is made in the write turn; each call is one statement unless it
// says otherwise.
class DownloadRecords
{
public:
    // Why a run did not take a message (download_refusal.reason).
    enum class Refusal {
        TooLarge = 1, // larger than the most the program downloads
        PastAnnouncedSize = 2, // its data ran far past the size its server announced
        NoDiskSpace = 3, // the disk ran short of free space
        NotSynced = 4, // its files could not be made durable
        Earlier = 9, // refused by an earlier version, cause unknown
    };
    // Runs that refuse a message for a cause that can pass before it is given up.
    static constexpr int kRefusedRuns = 3;

    struct RefusedDownload
    {
        int id = 0; // of its row
        QString uid;
        Refusal reason = Refusal::Earlier;
        int runs = 0; // the runs that refused it
        qint64 size = 0; // bytes, 0 when unknown
        QString description; // sender and subject, when known
        bool told = false;
        // Never asked for again by the runs (the user may ask).
        bool isForGood() const;
        // Refused by kRefusedRuns runs for a cause that can pass.
        bool isGivenUp() const;
    };

    explicit DownloadRecords(DbManager *store);

    // ---- Writing records

    // One record, with its date as given (none: not yet dated); a refusal of
    // the same message goes with it (in one transaction, when the caller
    // holds one).
    bool add(Uuid *record);
    // The records in one transaction (one disk sync), setting their ids;
    // false and nothing stored when one of them fails.
    bool addAll(QList<Uuid> *records);
    // One record whose uid came from elsewhere (see above): the record keeps
    // that uid, its row gets an id of its own; copy is what the message
    // showed there, checkOnServer whether the account's server may hold it
    // under that uid. In one transaction, when the caller holds one.
    bool addImported(Uuid *record, const QString &source, const ImportedCopy &copy, bool checkOnServer);
    // Where an archive's messages come from.
    static QString archiveSource();
    // Where a mailbox import's messages come from: the server and the user.
    static QString mailboxSource(const QString &host, int port, const QString &user);
    bool update(const Uuid &record);
    // Dates every record still without a date with the present moment (the
    // start-up backfill).
    bool dateUndated();
    // The message of the account with that uid was deleted from its server
    // (or is no longer there): no retention run asks for it again, whichever
    // of the account's records names it. False when the records cannot be
    // written; true when there is none.
    bool markDeletedFromServer(int profileId, const QString &uid);
    // The record names no raw file and is no longer retried; it stays, so the
    // message is not downloaded again.
    bool forgetRawFile(int recordId);
    // Every record and refusal of the account (its removal).
    bool removeAccount(int profileId);

    // ---- Refused downloads

    // A run refused the message (once more, when it did before): the count of
    // runs grows, the size and description are kept where the new ones say
    // nothing. It is to be told when first refused and when it is given up;
    // a full disk is told by the run itself. The refusal as it stands now.
    RefusedDownload refuse(
        int profileId, const QString &uid, Refusal reason, qint64 size, const QString &description, bool *ok = nullptr);
    QList<RefusedDownload> refusals(int profileId, bool *ok = nullptr);
    // The refusals the user has not been told of yet.
    QList<RefusedDownload> untoldRefusals(int profileId, bool *ok = nullptr);
    // The refusals read (untoldRefusals) were told: each is marked told while
    // it stands as it was read, so that a refusal written or refused once
    // more since the read is told in its turn. One statement per 400 refusals.
    bool markRefusalsTold(const QList<RefusedDownload> &told);
    // The user asks for the refused messages again: every refusal but one
    // for size goes, so the next run asks for them.
    bool forgetRefusals(int profileId);
    // The uids a download run does not ask for: every record (an imported
    // one's own id names nothing there), the refusals for good or given up, and
    // the full-disk refusals of a size that the room (free bytes beyond the
    // margin; negative: unknown) does not exceed.
    ServerUidSet uidsNotToDownload(int profileId, qint64 room, bool *ok = nullptr);
    // The same of the uids a server listed: the ones it holds among them
    // (the others may be left out). A listing of up to kListingProbed uids
    // is looked up by its uids, a longer one reads every record.
    ServerUidSet uidsNotToDownload(int profileId, qint64 room, const QStringList &listed, bool *ok = nullptr);
    static constexpr int kListingProbed = 10000;

    // ---- Imported records

    // Checks of a record that failed before it is downloaded as new.
    static constexpr int kCheckAttempts = 3;

    // The imported records awaiting the account's server's check, by the uid
    // they came with; a download run checks them.
    QHash<QString, ImportedCopy> awaitingServerCheck(int profileId, bool *ok = nullptr);
    // What the server showed, in one transaction: the same message (the
    // record takes the uid), another one or none (the record keeps its own
    // id), a check that failed (tried again, kCheckAttempts times at most).
    bool settleServerCheck(int profileId, const QStringList &same, const QStringList &other, const QStringList &failed);
    // The uids the account's records took from that source.
    QStringList importedUids(int profileId, const QString &source, bool *ok = nullptr);
    // The records of an earlier version that held an imported uid in the
    // row itself (table unconfirmed_record) are made as this version keeps
    // them, once; their Message-ID and the fields of their message are what
    // the server's copy is checked against.
    bool moveEarlierUnconfirmedRecords();
    // A unique id as POP3 servers give them (RFC 1939: 1 to 70 characters
    // from 0x21 to 0x7E) that reads as no path either (no "." or ".." part,
    // no leading "/", no "\\"): what a record may keep of outside input.
    static bool isServerUid(const QString &uid);

    // ---- Reading records

    // The first record with that uid in any account.
    Uuid record(const QString &uid, bool *ok = nullptr);
    Uuid record(int profileId, const QString &uid, bool *ok = nullptr);
    // The record of a stored message.
    Uuid recordOf(int profileId, int emailId, bool *ok = nullptr);
    // Every uid the account has a record of under its own server's ids
    // (refusals are none: the archive import stores a refused message).
    QStringList knownUids(int profileId, bool *ok = nullptr);
    // Every record of the account with that uid.
    QList<Uuid> records(int profileId, const QString &uid, bool *ok = nullptr);
    // The uids the retention rule asks to delete from the server: downloaded
    // before the date and not yet deleted from it (ServerDeletion decides).
    QStringList downloadedBefore(const QDateTime &date, int profileId, bool *ok = nullptr);
    // The uid under which a message the user deleted may be deleted from
    // the account's server by the same rule; empty when there is none.
    QString deletableUidOf(int profileId, int emailId, bool *ok = nullptr);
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
    // The messages of the account with these uids that the user removed
    // completely (the sent-copies clean-up); their records stay, without a
    // message.
    bool removeMessages(int profileId, const QStringList &uids);

private:
    QStringList uidsOf(const QString &statement, const QVariantMap &bindings, bool *ok, const char *signature);
    // Gives `take` each uid the statement reads.
    bool readUids(const QString &statement, const QVariantMap &bindings, const char *signature,
        const std::function<void(const QString &)> &take);
    QList<RefusedDownload> refusalsWhere(int profileId, const QString &condition, bool *ok, const char *signature);
    // The records with a raw file of the account among `from`, which names
    // the records' table "record" (joined as the condition needs).
    QList<Uuid> rawFileRecordsWhere(
        int profileId, const QString &from, const QString &condition, bool *ok, const char *signature);

    DbManager *m_store;
};
