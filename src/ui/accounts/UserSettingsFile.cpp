#include "UserSettingsFile.h"

#include "Utils.h"

namespace UserSettingsFile {

QString userSettingsFilePath()
{
    return Utils::configDir() + QStringLiteral("settings.ini");
}

} // namespace UserSettingsFile
