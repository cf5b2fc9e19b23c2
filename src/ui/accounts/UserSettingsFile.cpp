/*
 * Builds the path of settings.ini in the config folder, passing it through
 * FileUtils::ownerOnlyFile.
 */
#include "UserSettingsFile.h"

#include "FileUtils.h"
#include "Utils.h"

namespace UserSettingsFile {

QString userSettingsFilePath()
{
    return FileUtils::ownerOnlyFile(Utils::configDir() + QStringLiteral("settings.ini"));
}

} // namespace UserSettingsFile
