#pragma once

// Where the file dialogs start. Every dialog asks here, so none of them ever
// starts in the program's working folder (the installation folder, or
// wherever the program was started from).

#include <QString>

// The user's folder a dialog would rather start in.
enum class StartFolder {
    // Files the user saves out of a message or picks to put into one.
    Downloads,
    // The user's own files: archives, address lists, key stores.
    Documents,
};

// The preferred folder when it exists, else the Documents folder, else the
// home folder.
QString startFolder(StartFolder preferred);
// startFolder(preferred) + "/" + name: the proposed file of a save dialog.
QString startPath(StartFolder preferred, const QString &name);
// A path the user typed into a field: as it stands when absolute, else
// taken from the start folder (a bare name is never looked for in the
// working folder); empty stays empty.
QString inStartFolder(StartFolder preferred, const QString &typed);
