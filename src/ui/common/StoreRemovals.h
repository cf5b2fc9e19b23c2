#pragma once

// Removals through the engine that take a message's or an account's stored
// files with them. Both are safe on a thread-pool thread.

// Removes an account and everything stored for it; a thread-pool task.
bool removeProfileFromDb(int profileId);
// Deletes a message permanently: marks it completely removed first, then
// removes the stored files of its attachments and inline images, so a
// refused mark leaves a whole message. True for an id below 1; false when
// the mark was refused. Safe on a thread-pool thread. The main window's and
// the viewer's Delete Permanently both go through here.
bool removeMessageCompletely(int emailId);
