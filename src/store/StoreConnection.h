#pragma once

#include <QElapsedTimer>
#include <QString>

class QSqlDatabase;

// The rules of the store's connections, in one place: the key a connection
// opens the file with, its journal, how its commits reach the disk, how long
// it waits, and who moves the write-ahead log into the file.
//
// - Journal: the store file is in write-ahead-log (WAL) mode. A store of an
//   older version is converted at its first opening, in one rollback-journal
//   transaction, which a kill at any moment leaves undone or done. Readings
//   never wait for writes nor writes for readings; a reading sees the store
//   as it was when it began, to its end. The -wal and -shm files beside the
//   store take its mode (0600). The look at the file with the previous
//   password at a start and the re-keying's copy keep the file's journal as
//   it is (the copy, a new file, is one whole file once committed).
// - Key: the key the file has now, which is the previous application
//   password while a change waits for the next start's re-keying
//   (PasswordHolder::password, as the stored files use it).
// - Sync: commits are appended to the WAL without a disk sync
//   (synchronous=NORMAL); a checkpoint syncs the WAL before it copies it and
//   the file after. A power cut can lose the last commits, never corrupt the
//   store: each WAL frame carries a checksum of itself and of every frame
//   before it, so recovery keeps the commits up to the first frame that was
//   not wholly written. Before a server deletes what the store says it holds,
//   syncCommits puts every commit so far on disk.
//   The one sync of a commit under NORMAL comes with the commit that
//   begins the WAL anew (the first into a new WAL, or into one wholly
//   copied into the file): it syncs the WAL's header (and the folder of a
//   new WAL), so that frames of the WAL before it can never be taken for
//   new ones after a power cut. A worker makes that commit as soon as one
//   is due: after each checkpoint that copied the whole WAL, the thread that
//   made it, and at the start, after the first page (beginLogAhead). The
//   window's commits then append to a begun WAL and sync nothing (but for
//   one that comes between such a checkpoint and that commit).
// - Waits: the writes of the process take turns (WriteTurn). The window's
//   thread (the application's) waits for its turn at most kWindowTurnWaitMs
//   and for another process's lock at most kWindowBusyTimeoutMs, so that a
//   write it cannot make at once fails and is told at once; every other
//   thread waits up to kBusyTimeoutMs for a lock. A worker's work of many
//   rows (DbManager::runInPieces) commits and gives the turn up after the
//   piece during which the window came to wait for it: the window waits for
//   one piece, not a batch, also when a cold page cache makes every row a
//   read from the disk. A worker's turn held over kWindowTurnWaitMs is
//   logged.
// - Checkpoints: no connection checkpoints by itself. At the end of a write
//   turn that left kCheckpointFrames or more in the WAL, a thread other than
//   the window's copies it into the file at once (passively: no reading and
//   no writer waits for it); the window's thread never waits for the disk
//   syncs of one, and leaves it to the next such turn, the store's upkeep
//   and the last connection's close. None runs while checkpoints are held
//   (the check of the file owed has no verdict yet,
//   SqlCipherDriver::holdCheckpoints).
class StoreConnection
{
public:
    static constexpr int kBusyTimeoutMs = 20000;
    static constexpr int kWindowBusyTimeoutMs = 100;
    static constexpr int kWindowTurnWaitMs = 100;
    static constexpr int kCheckpointFrames = 1000;
    // The WAL's file is cut back to this after a checkpoint has emptied it:
    // to nothing, so that the commits after the one that begins the log
    // append to the file. Written over, the pages of an older log that are
    // no longer cached are read back from the disk first, a wait on the
    // disk inside the window's commit.
    static constexpr int kWalSizeLimit = 0;

    enum class Key {
        Current, // the key the file has now
        Previous, // the previous application password (the re-keying's source)
        New, // the new application password (the re-keying's copy)
    };
    // Wal: the file is put in WAL mode if it is not yet; AsItIs: left as it is.
    enum class Journal { Wal, AsItIs };

    // Opens `path` on a new connection named by a fresh uuid (*db keeps it,
    // also when the open failed), with the key and journal given and the
    // waits of the calling thread. The driver's error is in db->lastError().
    static bool open(QSqlDatabase *db, const QString &path, Key key, Journal journal = Journal::Wal);
    // The thread of the application object: the window's.
    static bool isWindowThread();

    // On a thread other than the window's: when the next commit would begin
    // the connection's WAL anew (see above), makes that commit here, after a
    // passive checkpoint unless checkpoints are held.
    static void beginLogAhead(const QSqlDatabase &db);

    // Puts every commit made so far on the connection's file on disk (syncs
    // its WAL and the WAL's folder); true when there is no WAL. False
    // (logged) when a sync failed.
    static bool syncCommits(const QSqlDatabase &db);

    // The turn of one write (a statement or a transaction) among the store's
    // connections of the process; recursive on a thread. The window's
    // thread waits for it a bounded while and then writes without it
    // (SQLite's own lock, with the window's short busy time-out, decides).
    // A thread that waits beyond the window lets the window go first. Its
    // end checkpoints as said above.
    class WriteTurn
    {
    public:
        explicit WriteTurn(const QSqlDatabase &db);
        ~WriteTurn();
        WriteTurn(const WriteTurn &) = delete;
        WriteTurn &operator=(const WriteTurn &) = delete;
        // Whether this thread holds the process's write turn.
        bool held() const { return m_held; }
        // Whether the window's thread waits for the turn now.
        static bool windowWaits();
        // This thread's longest hold of the turn and its whole wait for it
        // since the last call; the call starts the count anew.
        struct Times
        {
            qint64 longestHeldMs = 0;
            qint64 waitedMs = 0;
        };
        static Times takeTimes();

    private:
        const QSqlDatabase &m_db;
        bool m_held = false;
        QElapsedTimer m_since;
    };

    // How often a connection of the process moved the WAL into the file
    // (test seam).
    static quint64 checkpointsMade();
};
