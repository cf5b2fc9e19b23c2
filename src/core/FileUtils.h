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
// Makes a folder its owner's alone (mode 0700) and, when recursive, every
// folder under it 0700 and every regular file 0600. Symbolic links are
// neither changed nor followed. A mode is set only where it differs. False
// when a mode could not be set (the rest is still done).
bool restrictToOwner(const QString &folder, bool recursive);
// For start-up, after the process umask was set to 077: makes the per-user
// base folder (Utils::baseDir) and its config, data, keys and logs folders
// with everything in them reachable by their owner only, mending what an
// earlier start left open. False when a mode could not be set.
bool restrictUserFoldersToOwner();

} // namespace FileUtils
