#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace FileUtils {

// "1,2,3" for SQL IN lists; empty for an empty list.
QString joinIds(const QList<int> &ids);
// The first dotted IPv4 address in the text, or an empty string.
QString findIpv4Address(const QString &text);
// Drops the first `bytes` bytes of a file through a .tmp copy.
bool truncateFileHead(const QString &path, qint64 bytes);
// Puts the data of the files and their names in their folders on disk, so that
// they survive a power cut: the files go in groups of a few dozen held open at
// a time (whatever the number of paths), the write-back of a group's files
// started first, then each fdatasync'd; each folder is fsync'd once. A folder's own name in the
// folder above is synced the first time the process meets that folder (and
// again when it was made anew), likewise one level further up. The paths
// that are not on disk for certain (missing, unreadable, a sync failed);
// *syncedFolders, when given, lists the folders fsync'd, in order.
QStringList syncToDisk(const QStringList &paths, QStringList *syncedFolders = nullptr);
// Closes a folder to everyone but its owner: clears the group and other
// permission bits and keeps the owner's (a 0400 file stays 0400). When
// recursive, the same for every folder and regular file under it. Entries are
// reached through their folders' descriptors and their modes set without
// following a symbolic link, so a link swapped in during the walk is neither
// followed nor changed. A mode is set only where it differs. False when a
// mode could not be set (the rest is still done).
bool restrictToOwner(const QString &folder, bool recursive);
// For start-up: closes the per-user base folder (Utils::baseDir) and its
// config, data, keys and logs folders to their owner on every start. What is
// inside them is walked only until one walk has finished without a failure
// (kept as a mark in the config folder): everything the client writes there
// since is made private as it is written (ownerOnlyFolder, ownerOnlyFile).
bool restrictUserFoldersToOwner();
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
// Makes the file empty with mode 0600 when it is missing, so that a writer
// that keeps an existing file's mode (QSettings) keeps it private. The path.
QString ownerOnlyFile(const QString &path);

} // namespace FileUtils
