#pragma once

#include <QString>

#include <functional>

namespace CryptFileDeviceFaults {

// Called with the file's name before each write of a file's bytes to the
// disk (an encrypted file's) or to its buffer (a plain file's); an error number returned is taken as the write's own
// failure (ENOSPC for a full disk), 0 writes for real. Lets a test give a file system's refusal. Not thread-safe to
// change while a write runs.
void setWriteFault(std::function<int(const QString &)> fault);

} // namespace CryptFileDeviceFaults
