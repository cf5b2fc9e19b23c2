#pragma once

// The name of a file the client writes in a format of its own choosing (a
// PDF, an archive, a key store): it carries that format's suffix, whatever
// the save dialog or the user typed, so that the open dialogs that list the
// format find it again.

#include <QString>

// fileName + "." + suffix unless it already ends in that (in any case, or
// as written when case-sensitive); an empty name stays empty.
QString withSuffix(
    const QString &fileName, const QString &suffix, Qt::CaseSensitivity sensitivity = Qt::CaseInsensitive);
