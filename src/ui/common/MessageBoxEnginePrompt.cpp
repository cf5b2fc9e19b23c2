/*
 * Translates the engine's icons and buttons into those of QMessageBox, asks through UserPrompt and
 * translates the answer back. One table of pairs serves both directions, so a button missing from
 * it could be neither shown nor returned.
 */
#include "MessageBoxEnginePrompt.h"

#include "UserPrompt.h"

#include <QApplication>
#include <QWidget>

EnginePrompt::Button MessageBoxEnginePrompt::ask(
    Icon icon, const QString &title, const QString &text, Buttons buttons, bool onActiveWindow)
{
    // Indexed by the Icon value, so the order here has to follow that enum.
    static const QMessageBox::Icon icons[]
        = { QMessageBox::Information, QMessageBox::Question, QMessageBox::Warning, QMessageBox::Critical };
    static const struct
    {
        Button ours;
        QMessageBox::StandardButton box;
    } pairs[] = { { Ok, QMessageBox::Ok }, { Yes, QMessageBox::Yes }, { No, QMessageBox::No },
        { Retry, QMessageBox::Retry }, { Cancel, QMessageBox::Cancel } };

    QMessageBox::StandardButtons boxButtons;
    QMessageBox::StandardButton boxEscape = QMessageBox::NoButton;
    const Button escape = escapeButton(buttons);
    for (const auto &p : pairs) {
        if (buttons.testFlag(p.ours))
            boxButtons |= p.box;
        // The escape button is handed over explicitly, so that closing the box gives the same
        // answer as the engine expects.
        if (p.ours == escape)
            boxEscape = p.box;
    }
    // The engine's questions are the windows' questions: one prompt answers both.
    const QMessageBox::StandardButton answer
        = UserPrompt::instance()->messageBox(onActiveWindow ? QApplication::activeWindow() : nullptr, icons[icon],
            title, text, boxButtons, QMessageBox::NoButton, boxEscape);
    for (const auto &p : pairs) {
        if (answer == p.box)
            return p.ours;
    }
    // An answer that matches no pair counts as escaping the question.
    return escape;
}

void MessageBoxEnginePrompt::closeModalWindows()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *w : windows) {
        // Hidden modal windows are left alone; they hold up no input.
        if (w->isModal() && w->isVisible())
            w->close();
    }
}
