#pragma once

#include <QString>

// Who the client says it is: organisation, application name and version,
// and the main window's title.
namespace ClientIdentity {

// The text a second start sends to the running instance, and how long it
// waits for it to arrive.
inline const char runningInstanceMessage[] = "Is RUNNIG?";
constexpr int runningInstanceTimeoutMs = 5000;

// Sets the organisation name, application name and version, and keeps the
// application running when its last window closes (the main window hides to
// the tray).
void applyToApplication();

// "Norvane Mail Client" (translatable) and the version, separated by a blank.
QString mainWindowTitle();

} // namespace ClientIdentity
