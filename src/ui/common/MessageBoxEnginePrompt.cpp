#include "MessageBoxEnginePrompt.h"

#include <QApplication>
#include <QMessageBox>
#include <QWidget>

EnginePrompt::Button MessageBoxEnginePrompt::ask(
    Icon icon, const QString &title, const QString &text, Buttons buttons, bool onActiveWindow)
{
    static const QMessageBox::Icon icons[] = { QMessageBox::Information, QMessageBox::Question,
        QMessageBox::Warning, QMessageBox::Critical };
    static const struct {
        Button ours;
        QMessageBox::StandardButton box;
    } pairs[] = { { Ok, QMessageBox::Ok }, { Yes, QMessageBox::Yes }, { No, QMessageBox::No },
        { Retry, QMessageBox::Retry }, { Cancel, QMessageBox::Cancel } };

    QMessageBox::StandardButtons boxButtons;
    for (const auto &p : pairs) {
        if (buttons.testFlag(p.ours))
            boxButtons |= p.box;
    }
    QMessageBox box(icons[icon], title, text, boxButtons, onActiveWindow ? QApplication::activeWindow() : nullptr);
    const Button escape = escapeButton(buttons);
    for (const auto &p : pairs) {
        if (p.ours == escape)
            box.setEscapeButton(p.box);
    }
    const int answer = box.exec();
    for (const auto &p : pairs) {
        if (answer == p.box)
            return p.ours;
    }
    return escape;
}

void MessageBoxEnginePrompt::closeModalWindows()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *w : windows) {
        if (w->isModal() && w->isVisible())
            w->close();
    }
}
