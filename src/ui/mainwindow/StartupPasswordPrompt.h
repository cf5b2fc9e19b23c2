#pragma once

#include <QString>

// What the start-up password step asks the user, behind one small interface
// so that tests can answer it.
class StartupPasswordPrompt
{
public:
    struct Answer
    {
        bool accepted = false;
        QString password;
        bool savePassword = false;
    };

    virtual ~StartupPasswordPrompt();

    // Runs the application password dialog modally, without a parent.
    virtual Answer askPassword(bool setMode, bool legacyDatabase) = 0;
    // A warning box without a parent, titled with the application name.
    virtual void warning(const QString &text) = 0;

    // The real dialogs and message boxes.
    static StartupPasswordPrompt *standard();
    // Answers every password dialog with Cancel and takes every warning as
    // read, without showing anything. Start-up uses it only when the
    // environment variable NMC_TEST_CANCEL_PROMPTS is set, so that tests can
    // drive the real binary offscreen; it can do nothing a user pressing
    // Cancel could not.
    static StartupPasswordPrompt *cancelling();
};
