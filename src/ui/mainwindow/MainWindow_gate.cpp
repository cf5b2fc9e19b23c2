// The start-up password step: settings.ini, the saved password and the
// application password dialog, before any window or engine exists.
#include "MainWindow.h"

#include "Manager.h"
#include "PasswordChangeJournal.h"
#include "PasswordHolder.h"
#include "StartupPasswordPrompt.h"
#include "UserSettingsFile.h"

#include <QCoreApplication>
#include <QSettings>

using namespace UserSettingsFile;

namespace {

bool readFlag(const char *key, bool defaultValue)
{
    QSettings settings(userSettingsFilePath(), QSettings::IniFormat);
    return settings.value(QLatin1String(key), defaultValue).toBool();
}

void writeFlags(std::initializer_list<std::pair<const char *, bool>> values)
{
    QSettings settings(userSettingsFilePath(), QSettings::IniFormat);
    for (const auto &value : values)
        settings.setValue(QLatin1String(value.first), value.second);
    settings.sync();
}

bool askForPassword(StartupPasswordPrompt &prompt, bool migrated, bool legacyDatabase)
{
    const bool firstStart = readFlag(firstStartKey, true);
    const bool passwordChanged = readFlag(passwordChangedKey, false);
    const bool setMode = firstStart || (!migrated && !passwordChanged);

    const StartupPasswordPrompt::Answer answer = prompt.askPassword(setMode, legacyDatabase);
    if (!answer.accepted) {
        if (!setMode)
            return false;
        writeFlags({ { askPasswordKey, false }, { savePasswordKey, false } });
        return true;
    }
    if (answer.password.isEmpty()) {
        writeFlags({ { askPasswordKey, false }, { savePasswordKey, false } });
        return true;
    }
    PasswordHolder *holder = PasswordHolder::instance();
    holder->setPassword(answer.password.toLocal8Bit());
    // The mark stays until the re-keying has finished: a start cut off on
    // the way loads the previous password again.
    if (passwordChanged)
        holder->loadPreviousPassword();
    if (answer.savePassword) {
        if (holder->savePasswordToDisk()) {
            writeFlags({ { askPasswordKey, false }, { savePasswordKey, true } });
        } else {
            writeFlags({ { askPasswordKey, true }, { savePasswordKey, false } });
            prompt.warning(
                QCoreApplication::translate("MainWindow", "Cannot save password to disk. Please, try again later."));
        }
    }
    return true;
}

bool loadSavedPassword(StartupPasswordPrompt &prompt, bool migrated, bool legacyDatabase)
{
    if (PasswordHolder::instance()->loadSavedPassword())
        return true;
    prompt.warning(
        QCoreApplication::translate("MainWindow", "Cannot load password from disk. Please, enter password again."));
    writeFlags({ { askPasswordKey, true } });
    // Asking is the end of this path: going through the whole step again
    // would find save_password still set and load the same unreadable
    // checker for ever.
    return askForPassword(prompt, migrated, legacyDatabase);
}

} // namespace

bool MainWindow::checkAppPassword()
{
    StartupPasswordPrompt *prompt = qEnvironmentVariableIsSet("NMC_TEST_CANCEL_PROMPTS")
        ? StartupPasswordPrompt::cancelling()
        : StartupPasswordPrompt::standard();
    // isMigrated() must run first: it is what sets the legacy answer.
    const bool migrated = Manager::isMigrated();
    return checkAppPassword(*prompt, migrated, Manager::isLegacyDatabase());
}

bool MainWindow::checkAppPassword(StartupPasswordPrompt &prompt, bool migrated, bool legacyDatabase)
{
    // A password change cut off in an earlier run is undone before the checker is read.
    PasswordChangeJournal::recover();
    const bool askPassword = readFlag(askPasswordKey, true);
    const bool savePassword = readFlag(savePasswordKey, false);
    if (migrated) {
        if (askPassword)
            return askForPassword(prompt, migrated, legacyDatabase);
        if (savePassword)
            return loadSavedPassword(prompt, migrated, legacyDatabase);
        // No application password.
        if (readFlag(passwordChangedKey, false))
            PasswordHolder::instance()->loadPreviousPassword();
        return true;
    }
    if (savePassword)
        return loadSavedPassword(prompt, migrated, legacyDatabase);
    return askForPassword(prompt, migrated, legacyDatabase);
}
