#pragma once

#include <QString>

// Helpers shared by the export and the import of account-data archives.
namespace ImportExportUtils {

// Makes a new folder "archive<N>" (N the first free number from 0) inside
// parent and returns its absolute path; empty when none can be made. The
// default parent is the zip packer's folder in the temporary folder, which
// only this user may enter: the folders hold messages in the clear. Each
// name is taken by mkdir itself, so two runs never share a folder.
QString createTempDir(const QString &parent = QString());
// Removes what an export or import that was killed left in the private
// folder of the temporary archives (`parent`, else the default one): its
// message and contact files in plain text and the packer's archives. Run at
// the start, before any transfer; the number of entries removed.
int removeLeftTempFiles(const QString &parent = QString());

// Whether the store holds any contact (of any address book); false when the
// contacts cannot be read.
bool hasContacts();
// Whether the account has a message to export: in Inbox, Drafts, Sent,
// Spam, Trash or one of its custom folders (the Outbox is not counted).
bool hasMessages(int profileId);

// Folder names of an archive: "Inbox", "Outbox", "Drafts", "Sent", "Spam"
// and "Trash" (case-sensitive) are the standard folders, any other name is
// a custom folder of the account.
bool isCustomFolderName(const QString &name);
// The main window's id of a standard folder name: Inbox 1, Outbox 2,
// Drafts 3, Sent 4, Spam 5, Trash 6; 0 for any other name.
int standardFolderId(const QString &name);

} // namespace ImportExportUtils
