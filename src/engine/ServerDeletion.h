#pragma once

#include <QString>
#include <QStringList>

class DbManager;

// The one rule for every deletion on an account's server: the retention by
// age, the messages deleted from the Trash, and the service's copies of sent
// mail (DELETE OUTBOX). The server's copy may be the last intact one, so a
// message is deleted there only when every download record of the account
// under its uid is the account's own server's and still there (not one an
// import brought, not deleted there already), and what the deletion leaves
// as its only copy reads back here: the message's row, its attachment rows
// and every file they name, decrypted to the size the file holds, and the
// kept raw download. A message the user removed here leaves nothing to read
// back but its rows.
//
// A copy that does not read back is damage: nothing more is deleted on any
// server while the process runs (deletionsAllowed), and the user is told
// once (damage the store's driver found is told by its own notice).
//
// One ServerDeletion decides the candidates of one run a slice at a time,
// so that a long list (the first retention run of a large account reads
// many files) gives the thread's other work its turns; a run that meets a
// copy that does not read back, or a reading that fails, deletes nothing.
class ServerDeletion
{
public:
    enum class Verdict {
        Deletable,
        NotOnServer, // no record of the account's server under that uid: nothing to delete there
        Unread, // the store could not be read just now: nothing of the run, asked again later
        Damaged, // a copy does not read back: nothing deleted in this process
    };

    // File bytes a slice reads back at most (past its first candidate).
    static const qint64 kSliceBytes = 16 * 1024 * 1024;

    ServerDeletion(DbManager *db, int profileId, const QStringList &uids);

    // Decides the next candidates, reading back about kSliceBytes of files
    // at most; true once every candidate is decided or the run stopped.
    bool step(qint64 sliceBytes = kSliceBytes);
    // True when the run is to delete nothing (a copy that does not read back,
    // a reading that failed).
    bool stopped() const { return m_stopped; }
    // The uids that may be deleted: empty while undecided or stopped.
    QStringList deletable() const;
    // The uids with no record of the account's server.
    QStringList notOnServer() const { return m_notOnServer; }

    // The rule for one uid of the account (see above); why: what did not
    // read back. bytesRead: the file bytes read.
    static Verdict decide(
        DbManager *db, int profileId, const QString &uid, QString *why = nullptr, qint64 *bytesRead = nullptr);
    // Records damage found for the account's server deletions, and tells it
    // once a process (unless the store's own notice does).
    static void damageFound(int profileId, const QString &why);
    // Whether deletions on the servers may go on: no damage found in the
    // store, and no copy that did not read back.
    static bool deletionsAllowed();
    // Test seam: forgets the damage found.
    static void reset();

private:
    DbManager *m_db;
    int m_profileId;
    QStringList m_uids;
    int m_next = 0;
    QStringList m_deletable;
    QStringList m_notOnServer;
    bool m_stopped = false;
};
