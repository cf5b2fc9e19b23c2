#pragma once

#include <QString>

// settings.ini in the per-user config folder: how the application password
// is handled at start-up and whether the first start has been dealt with.
// Every user opens its own QSettings on userSettingsFilePath() (INI format)
// for one operation and lets it go at the end, which writes the changes.
namespace UserSettingsFile {

QString userSettingsFilePath();

// The four top-level boolean keys and their defaults when absent.
inline const char askPasswordKey[] = "ask_password"; // default true
inline const char savePasswordKey[] = "save_password"; // default false
inline const char passwordChangedKey[] = "password_changed"; // default false
inline const char firstStartKey[] = "first_start"; // default true

} // namespace UserSettingsFile
