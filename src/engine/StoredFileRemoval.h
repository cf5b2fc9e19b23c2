#pragma once

#include "Attachment.h"

#include <QList>

class DbManager;

// Removing the stored files of attachment rows that go: a message deleted
// for good, an emptied Trash, the cleaner's removed messages, a removed
// account. Several messages may name one stored file (the messages stored
// for the recipient groups of one sending share the copies of their
// pictures), so a file goes only once no other message still names it.
namespace StoredFileRemoval {

// Removes the file of each row that no row outside the given ones, of a
// message not completely removed, still names; a path that leads out of the
// file store is left where it is. false when the store could not be asked
// (nothing is removed then) or a file could not be removed.
bool removeUnused(DbManager *db, const QList<Attachment> &attachments);

} // namespace StoredFileRemoval
