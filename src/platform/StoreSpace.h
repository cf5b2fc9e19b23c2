#pragma once

// A full disk under the program's files: a store statement that ended with
// SQLITE_FULL ("database or disk is full") or a file write that ended with
// ENOSPC is reported here, from any thread; a store write committed after it
// says there is room again. Windows use it to name the cause of a change
// that was not stored, once for each time the disk fills.
namespace StoreSpace {

// A write found the disk full.
void reportFull();
// A write was committed: there was room for it.
void noteWritten();
// Whether the last write outcome reported was a full disk.
bool full();
// Counts the times the disk was found full after room (or at the first
// finding): a window tells each such time once.
unsigned long long fullTimes();

// Test seam: forgets that the disk was full.
void reset();

} // namespace StoreSpace
