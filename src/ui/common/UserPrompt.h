#pragma once

#include <QColor>
#include <QFileDialog>
#include <QMessageBox>
#include <QString>
#include <QStringList>

class QAction;
class QDialog;
class QMenu;
class QPoint;
class QPrinter;
class QRect;
class QWidget;

// Every question a window puts to the user goes through this one interface:
// message boxes, file, folder, colour and print dialogs, and the exec() of a
// child dialog, so that tests answer them and nothing blocks. standard()
// shows the real boxes and dialogs; instance() is the prompt the windows use
// (standard() until another one is installed).
class UserPrompt
{
public:
    virtual ~UserPrompt();

    // A warning box with an OK button.
    virtual void warning(QWidget *parent, const QString &title, const QString &text) = 0;
    // An information box with an OK button.
    virtual void information(QWidget *parent, const QString &title, const QString &text) = 0;
    // A question box with Yes and No and no default button; true for Yes.
    virtual bool question(QWidget *parent, const QString &title, const QString &text) = 0;
    // An input dialog for one line of text, echoed as a password when asked;
    // false when it was cancelled.
    virtual bool textInput(QWidget *parent, const QString &title, const QString &label, bool password, QString *text);

    // A message box with any standard buttons; the answer is the button
    // pressed, or the escape button when the box was closed.
    virtual QMessageBox::StandardButton messageBox(QWidget *parent, QMessageBox::Icon icon, const QString &title,
        const QString &text, QMessageBox::StandardButtons buttons,
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton,
        QMessageBox::StandardButton escapeButton = QMessageBox::NoButton);

    // File and folder dialogs: an empty answer means cancelled.
    virtual QString saveFileName(QWidget *parent, const QString &caption, const QString &path, const QString &filter);
    virtual QString openFileName(QWidget *parent, const QString &caption, const QString &dir, const QString &filter);
    virtual QStringList openFileNames(
        QWidget *parent, const QString &caption, const QString &dir, const QString &filter);
    virtual QString existingDirectory(QWidget *parent, const QString &caption, const QString &dir,
        QFileDialog::Options options = QFileDialog::ShowDirsOnly);
    // A colour dialog; an invalid colour means cancelled.
    virtual QColor color(const QColor &initial, QWidget *parent, const QString &title);
    // The print dialog for the printer; true when the user chose to print.
    virtual bool printDialog(QPrinter *printer, QWidget *parent);
    // Runs a child dialog modally and returns its result (QDialog::Accepted
    // or Rejected, or what the dialog's done() was given).
    virtual int exec(QDialog *dialog);
    // Runs a pop-up menu at a global position; the chosen action, or null
    // when the menu was dismissed.
    virtual QAction *execMenu(QMenu *menu, const QPoint &globalPos);

    // Keeps a box to the screen: a text taller than half of the room (the
    // available geometry of the screen the box shows on, when `room` is
    // null) is shown as its first paragraph, cut to one line, with the whole
    // text behind "Show Details" (a scrolling field), so that the box and
    // its buttons stay on the screen. Every box of standard() and every box
    // that exec() runs goes through it.
    static void keepOnScreen(QMessageBox *box, const QRect &room);
    static void keepOnScreen(QMessageBox *box);

    // The real boxes and dialogs.
    static UserPrompt *standard();
    // Shows nothing: every box is answered with its escape button (No when it
    // has no other), every dialog with Cancel, and each question is logged.
    // Start-up installs it only when NMC_TEST_CANCEL_PROMPTS is set, so that
    // tests can drive the real binary; it does nothing a user pressing Cancel
    // could not.
    static UserPrompt *cancelling();
    // The prompt the windows ask; standard() until one is installed.
    static UserPrompt *instance();
    // Not owned; null puts standard() back.
    static void install(UserPrompt *prompt);
};
