#pragma once

#include <QString>

#include <functional>

namespace FileUtils {

// Called by restrictToOwner with an entry's path just before its mode is
// changed; lets a test change the entry in between. Not thread-safe to change
// while a walk runs.
void setBeforeModeChange(std::function<void(const QString &)> probe);

} // namespace FileUtils
