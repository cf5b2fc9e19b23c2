#pragma once

#include <QString>

// A read-only descriptor of a store file, for reading it beside the
// library's own connections (the salt at its head, the warm-up of the page
// cache). Record locks belong to a process and a file, not to a descriptor:
// closing any descriptor of the file lets go of every lock the process's
// connections hold on it. In write-ahead-log mode another process (the
// sqlcipher shell, a second instance) could then take the file's exclusive
// lock at its close, checkpoint, and delete the log and its index while this
// process still reads through them. So the descriptor stays open for the rest
// of the process, one per file (a file replaced under the same name gets one
// of its own). Read it with pread and fstat only: its offset is shared.
namespace HeldFile {

// -1 when the file cannot be opened.
int descriptor(const QString &path);

} // namespace HeldFile
