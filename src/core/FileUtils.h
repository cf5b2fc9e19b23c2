#pragma once

#include <QFile>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace FileUtils {

// "1,2,3" for SQL IN lists; empty for an empty list.
QString joinIds(const QList<int> &ids);
// The first dotted IPv4 address in the text, or an empty string.
QString findIpv4Address(const QString &text);
// Drops the first `bytes` bytes of a file through a .tmp copy that takes its
// place (replaceDurably).
bool truncateFileHead(const QString &path, qint64 bytes);
// What became of a path given to syncToDisk, from the best to the worst.
enum class SyncOutcome {
    Synced,
    // The file, or a folder its name lives in, could not be opened (missing,
    // unreadable, the open-file limit of the process or the system reached):
    // nothing was synced and nothing lost by trying, so a later try may work.
    NotOpened,
    // The file system reported an error at the sync itself: written data may
    // be lost. Linux reports a write-back error once, to the sync that meets
    // it; a later sync of the same file reports success without writing
    // anything, so this is never retried into a success.
    SyncFailed,
};

// The outcome of syncToDisk, path by path.
class SyncResult
{
public:
    bool allSynced() const { return m_failures.isEmpty(); }
    // The paths not on disk for certain, in the order they were first asked.
    QStringList failedPaths() const { return m_order; }
    SyncOutcome outcomeOf(const QString &path) const { return m_failures.value(path, SyncOutcome::Synced); }
    // Whether a sync of one of the paths reported an error (SyncOutcome::SyncFailed).
    bool anySyncFailed(const QStringList &paths) const;
    // Records that the path is not on disk; a failed sync outweighs a failed open.
    void fail(const QString &path, SyncOutcome outcome);

private:
    QStringList m_order;
    QHash<QString, SyncOutcome> m_failures;
};

// Puts the data of the files and their names in their folders on disk, so that
// they survive a power cut: the files go in groups of a few dozen held open at
// a time (whatever the number of paths), the write-back of a group's files
// started first, then each fdatasync'd; each folder is fsync'd once. A folder's own name in the
// folder above is synced the first time the process meets that folder (and
// again when it was made anew), likewise one level further up. Says which
// paths are not on disk for certain, and why; *syncedFolders, when given,
// lists the folders fsync'd, in order.
SyncResult syncToDisk(const QStringList &paths, QStringList *syncedFolders = nullptr);
// Puts a file written aside (complete and closed) in the place of another, so
// that a power cut leaves one of the two whole under the name: the data of
// `written` are synced to disk, it is renamed over `target` in one step, and
// the folder that holds the name is synced. False (logged) when a step
// failed: before the rename `target` is untouched and `written` is left to
// the caller; after it (the folder's sync failed) `target` is the new file,
// but its name may not survive a power cut. *renamed, when given, tells the
// two apart. A sync that reported an error is never tried again as if it
// could pass (SyncOutcome::SyncFailed). `written` may be a folder.
bool replaceDurably(const QString &written, const QString &target, bool *renamed = nullptr);
// Writes the content to a file of mode 0600 beside the path (its name and six
// letters) and puts it in the path's place with replaceDurably; the file
// written aside goes when that failed before the rename. As replaceDurably.
bool writeFileDurably(const QString &path, const QByteArray &content, bool *renamed = nullptr);
// What restrictToOwner could not make private, by cause: how many, and the
// first few paths of each.
class NotPrivate
{
public:
    enum Cause {
        // The entry belongs to another user (one left by a run under another
        // account, such as one with sudo): only that user or root may change it.
        OtherOwner,
        // The entry is the process's own, but its mode could not be set or
        // read: a file system without permissions (FAT, exFAT, some network
        // shares) refuses or ignores modes, whatever the program does.
        Refused,
    };
    static const int kNamed = 10;

    bool isEmpty() const { return m_counts[OtherOwner] == 0 && m_counts[Refused] == 0; }
    int count(Cause cause) const { return m_counts[cause]; }
    // The first kNamed paths of the cause, in the order met.
    QStringList named(Cause cause) const { return m_named[cause]; }
    // Counts the path; whether it is among the ones named.
    bool add(Cause cause, const QString &path);

private:
    int m_counts[2] = { 0, 0 };
    QStringList m_named[2];
};

// Closes a folder to everyone but its owner: clears the group and other
// permission bits and keeps the owner's (a 0400 file stays 0400). When
// recursive, the same for every folder and regular file under it. Entries are
// reached through their folders' descriptors and their modes set without
// following a symbolic link, so a link swapped in during the walk is neither
// followed nor changed, and an entry gone during the walk is passed over. A
// mode is set only where it differs. False when a mode could not be set (the
// rest is still done); *notPrivate, when given, gets what and why.
bool restrictToOwner(const QString &folder, bool recursive, NotPrivate *notPrivate = nullptr);
// For start-up: closes the per-user base folder (Utils::baseDir) and its
// config, data, keys and logs folders to their owner on every start. What is
// inside them is walked once (a mark in the config folder says it was),
// also when some entries could not be changed: a walk at every start would
// meet them again. Everything the client writes there since is made private
// as it is written (ownerOnlyFolder, ownerOnlyFile). What the walk could not
// make private, for the user to be told once; empty on the starts after it.
NotPrivate restrictUserFoldersToOwner();
// The mark of the finished walk of restrictUserFoldersToOwner.
QString ownerOnlyWalkMark();

// Makes the folder and the missing ones above it with mode 0700, whatever the
// process umask; whether it is a folder now.
bool makeOwnerOnlyFolder(const QString &path);
// Clears the group and other bits of a file of the client's own, keeping the
// owner's; a symbolic link is left alone. False (logged) when that failed.
bool restrictFileToOwner(const QString &path);
// Gives an open file of the client's own mode 0600; false (logged) when that failed.
bool makeOwnerOnly(int descriptor, const QString &path);
// Opens the file of `file`'s name for writing (with reading when `mode`
// says so); a file this open makes has mode 0600 from the start, whatever
// the umask, and one that is there keeps its mode (Truncate empties it,
// NewOnly refuses it). For files whose content is the user's alone, written
// where a reader could open them while they are written. False (logged)
// when the file could not be opened.
bool openOwnerOnly(QFile *file, QIODevice::OpenMode mode);
// Makes the file empty with mode 0600 when it is missing, so that a writer
// that keeps an existing file's mode (QSettings) keeps it private. The path.
QString ownerOnlyFile(const QString &path);

} // namespace FileUtils
