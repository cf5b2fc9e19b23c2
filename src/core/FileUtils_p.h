#pragma once

#include <QString>

#include <functional>

namespace FileUtils {

// Called by restrictToOwner with an entry's path just before its mode is
// changed; lets a test change the entry in between. Not thread-safe to change
// while a walk runs.
void setBeforeModeChange(std::function<void(const QString &)> probe);

// Called by restrictToOwner with an entry's path in place of changing its
// mode; an error number returned is taken as the change's failure, 0 changes
// it for real. Lets a test give the refusal of a file system without
// permissions, or of another user's file. Not thread-safe to change while a
// walk runs.
void setModeChangeFault(std::function<int(const QString &)> fault);

// Called with a path just before its data (or a folder's entries) are synced
// to disk; an error number returned is taken as the sync's own failure, 0
// syncs for real. Lets a test give a file system's I/O error. Not thread-safe
// to change while a sync runs.
void setSyncFault(std::function<int(const QString &)> fault);

} // namespace FileUtils
