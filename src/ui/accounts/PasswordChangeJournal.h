#pragma once

#include <QString>

// Keeps what a change of the application password replaces, the checker file
// and the password keys of settings.ini, in the file "checker_" beside the
// checker until the change is complete. A change cut off at any step (a
// failed write, a crash, the process killed) is undone from it: at the next
// start the checker and the keys are those from before the change, which
// prove the old password. Removing the journal is what completes a change.
namespace PasswordChangeJournal {

QString path();
bool exists();

// Writes the journal (complete and on disk, or not at all); false when it
// cannot be written, and then nothing may be changed.
bool begin();
// The change is complete: the journal goes.
bool finish();
// Puts the checker and the keys back as the journal holds them and removes
// it; false (the journal kept for the next try) when that fails.
bool rollBack();
// At start, before the checker is read: undoes a change that was cut off.
// True when there was none or it was undone.
bool recover();

} // namespace PasswordChangeJournal
