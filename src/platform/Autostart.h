#pragma once

#include <QString>

// Whether the program starts when the user logs in.
//
// Linux: an XDG autostart entry NorvaneMailClient.desktop in
// $XDG_CONFIG_HOME/autostart (~/.config/autostart by default) whose Exec
// runs the given program. Windows: the value "NorvaneMailClient" under the
// current user's Run key, holding the program's native path.
namespace Autostart {

// True when the entry (or the Run value) exists.
bool contains();
// Writes the entry for the program; false when it cannot be written (the
// reason is logged as a warning) or the path cannot be expressed.
bool set(const QString &programPath);
// Removes the entry; true when none is left.
bool remove();
// Where the entry lives: the entry's file path, or the Run key's path.
QString location();

// The Exec value for a program path: quoted, with the escapes the
// desktop-entry rules ask for inside quotes and in string values; empty
// for a path holding a line break or a control character.
QString execValue(const QString &programPath);

} // namespace Autostart
