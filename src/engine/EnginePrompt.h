#pragma once

#include <QFlags>
#include <QString>

// The questions the engine puts to the user (an account that already exists,
// a failed account-type check, a new version), behind one small interface:
// the engine links no widgets, start-up installs a message-box form, and tests
// install one that answers from a script.
class EnginePrompt
{
public:
    enum Icon { Information, Question, Warning, Critical };
    enum Button { NoButton = 0x0, Ok = 0x1, Yes = 0x2, No = 0x4, Retry = 0x8, Cancel = 0x10 };
    Q_DECLARE_FLAGS(Buttons, Button)

    virtual ~EnginePrompt();

    // A modal box with the given buttons; the answer is the button chosen, or
    // the box's escape button (No, Cancel or Ok) when it was closed.
    // onActiveWindow: shown over the active window, else without a parent.
    virtual Button ask(Icon icon, const QString &title, const QString &text, Buttons buttons,
        bool onActiveWindow = true)
        = 0;
    // Closes every top-level window that is modal (before the program quits).
    virtual void closeModalWindows() = 0;

    // The installed prompt; until one is installed a prompt that shows nothing,
    // logs the question and answers the escape button.
    static EnginePrompt *instance();
    // Not owned; null puts the silent prompt back.
    static void install(EnginePrompt *prompt);

    // No, else Cancel, else Ok, else NoButton: what closing the box answers.
    static Button escapeButton(Buttons buttons);
};

Q_DECLARE_OPERATORS_FOR_FLAGS(EnginePrompt::Buttons)
