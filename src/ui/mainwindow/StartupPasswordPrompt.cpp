/*
 * Provides the two ready-made sets of answers for the start-up password step: one runs real
 * dialogs and hands back what the user entered, the other only logs and declines. Each lives as a
 * function-local static that is built on first use, so all callers share the one object and must
 * not delete the pointer they get.
 */
#include "StartupPasswordPrompt.h"

#include "AppPasswordDialog.h"
#include "NamedLogger.h"
#include "UserPrompt.h"

#include <QCoreApplication>

static NamedLogger logger("StartupPasswordPrompt");

namespace {

class DialogPrompt : public StartupPasswordPrompt
{
public:
    Answer askPassword(bool setMode, bool legacyDatabase) override
    {
        AppPasswordDialog dialog(setMode, nullptr);
        dialog.setLegacyDatabase(legacyDatabase);
        Answer answer;
        // The password and the check box are copied out after a Cancel too, so a caller has to
        // look at accepted before using them.
        answer.accepted = dialog.exec() == QDialog::Accepted;
        answer.password = dialog.password();
        answer.savePassword = dialog.isSavePasswordChecked();
        return answer;
    }
    void warning(const QString &text) override
    {
        UserPrompt::standard()->warning(nullptr, QCoreApplication::applicationName(), text);
    }
};

class CancellingPrompt : public StartupPasswordPrompt
{
public:
    Answer askPassword(bool setMode, bool) override
    {
        logger.info() << "Password dialog answered with Cancel, set mode:" << setMode;
        return Answer();
    }
    void warning(const QString &text) override { logger.info() << "Warning taken as read:" << text; }
};

} // namespace

StartupPasswordPrompt::~StartupPasswordPrompt() = default;

StartupPasswordPrompt *StartupPasswordPrompt::standard()
{
    static DialogPrompt prompt;
    return &prompt;
}

StartupPasswordPrompt *StartupPasswordPrompt::cancelling()
{
    static CancellingPrompt prompt;
    return &prompt;
}
