#pragma once

// Where the file dialogs start. None of them ever starts in the program's
// working folder.

#include <QString>

// Where a file the user saves starts: the Downloads folder, else the home
// folder (never the program's working folder).
QString saveStartFolder();
// saveStartFolder() + "/" + name: the start of a save dialog.
QString saveStartPath(const QString &name);
// Where the user's own documents start (archives, address lists): the
// Documents folder, else the home folder (never the working folder).
QString documentsStartFolder();
// documentsStartFolder() + "/" + name.
QString documentsStartPath(const QString &name);
