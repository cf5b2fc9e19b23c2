#include "UserPrompt.h"

#include "NamedLogger.h"

#include <QAtomicPointer>
#include <QColorDialog>
#include <QDialog>
#include <QInputDialog>
#include <QMenu>
#include <QPrintDialog>

namespace {

class MessageBoxPrompt : public UserPrompt
{
public:
    void warning(QWidget *parent, const QString &title, const QString &text) override
    {
        QMessageBox::warning(parent, title, text, QMessageBox::Ok);
    }
    void information(QWidget *parent, const QString &title, const QString &text) override
    {
        QMessageBox::information(parent, title, text, QMessageBox::Ok);
    }
    bool question(QWidget *parent, const QString &title, const QString &text) override
    {
        return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton)
            == QMessageBox::Yes;
    }
};

NamedLogger logger("UserPrompt");

class CancellingPrompt : public UserPrompt
{
public:
    void warning(QWidget *, const QString &title, const QString &text) override { taken("warning", title, text); }
    void information(QWidget *, const QString &title, const QString &text) override
    {
        taken("information", title, text);
    }
    bool question(QWidget *, const QString &title, const QString &text) override
    {
        taken("question", title, text);
        return false;
    }
    bool textInput(QWidget *, const QString &title, const QString &label, bool, QString *) override
    {
        taken("input", title, label);
        return false;
    }
    QMessageBox::StandardButton messageBox(QWidget *, QMessageBox::Icon, const QString &title, const QString &text,
        QMessageBox::StandardButtons buttons, QMessageBox::StandardButton, QMessageBox::StandardButton escape) override
    {
        taken("box", title, text);
        if (escape != QMessageBox::NoButton)
            return escape;
        return buttons.testFlag(QMessageBox::No) ? QMessageBox::No : QMessageBox::NoButton;
    }
    QString saveFileName(QWidget *, const QString &caption, const QString &, const QString &) override
    {
        taken("file", caption, QString());
        return QString();
    }
    QString openFileName(QWidget *, const QString &caption, const QString &, const QString &) override
    {
        taken("file", caption, QString());
        return QString();
    }
    QStringList openFileNames(QWidget *, const QString &caption, const QString &, const QString &) override
    {
        taken("file", caption, QString());
        return QStringList();
    }
    QString existingDirectory(QWidget *, const QString &caption, const QString &, QFileDialog::Options) override
    {
        taken("folder", caption, QString());
        return QString();
    }
    QColor color(const QColor &, QWidget *, const QString &title) override
    {
        taken("colour", title, QString());
        return QColor();
    }
    bool printDialog(QPrinter *, QWidget *) override
    {
        taken("print", QString(), QString());
        return false;
    }
    int exec(QDialog *dialog) override
    {
        taken("dialog", dialog ? QString::fromLatin1(dialog->metaObject()->className()) : QString(), QString());
        return QDialog::Rejected;
    }
    QAction *execMenu(QMenu *, const QPoint &) override
    {
        taken("menu", QString(), QString());
        return nullptr;
    }

private:
    static void taken(const char *kind, const QString &title, const QString &text)
    {
        logger.info() << "Prompt answered with Cancel:" << kind << qPrintable(title) << qPrintable(text);
    }
};

QAtomicPointer<UserPrompt> s_installed;

} // namespace

UserPrompt::~UserPrompt() = default;

bool UserPrompt::textInput(QWidget *parent, const QString &title, const QString &label, bool password, QString *text)
{
    bool ok = false;
    const QString answer = QInputDialog::getText(
        parent, title, label, password ? QLineEdit::Password : QLineEdit::Normal, QString(), &ok);
    if (ok && text)
        *text = answer;
    return ok;
}

QMessageBox::StandardButton UserPrompt::messageBox(QWidget *parent, QMessageBox::Icon icon, const QString &title,
    const QString &text, QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton,
    QMessageBox::StandardButton escapeButton)
{
    QMessageBox box(icon, title, text, buttons, parent);
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    if (escapeButton != QMessageBox::NoButton)
        box.setEscapeButton(escapeButton);
    const int answer = box.exec();
    // exec() answers the escape button's value when the box is closed; a box
    // without one answers -1 or the like, which is no button.
    if (buttons.testFlag(QMessageBox::StandardButton(answer)))
        return QMessageBox::StandardButton(answer);
    return escapeButton;
}

QString UserPrompt::saveFileName(QWidget *parent, const QString &caption, const QString &path, const QString &filter)
{
    return QFileDialog::getSaveFileName(parent, caption, path, filter);
}

QString UserPrompt::openFileName(QWidget *parent, const QString &caption, const QString &dir, const QString &filter)
{
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}

QStringList UserPrompt::openFileNames(
    QWidget *parent, const QString &caption, const QString &dir, const QString &filter)
{
    return QFileDialog::getOpenFileNames(parent, caption, dir, filter);
}

QString UserPrompt::existingDirectory(
    QWidget *parent, const QString &caption, const QString &dir, QFileDialog::Options options)
{
    return QFileDialog::getExistingDirectory(parent, caption, dir, options);
}

QColor UserPrompt::color(const QColor &initial, QWidget *parent, const QString &title)
{
    return QColorDialog::getColor(initial, parent, title);
}

bool UserPrompt::printDialog(QPrinter *printer, QWidget *parent)
{
    QPrintDialog dialog(printer, parent);
    return dialog.exec() == QDialog::Accepted;
}

int UserPrompt::exec(QDialog *dialog)
{
    return dialog ? dialog->exec() : int(QDialog::Rejected);
}

QAction *UserPrompt::execMenu(QMenu *menu, const QPoint &globalPos)
{
    return menu ? menu->exec(globalPos) : nullptr;
}

UserPrompt *UserPrompt::standard()
{
    static MessageBoxPrompt prompt;
    return &prompt;
}

UserPrompt *UserPrompt::cancelling()
{
    static CancellingPrompt prompt;
    return &prompt;
}

UserPrompt *UserPrompt::instance()
{
    UserPrompt *prompt = s_installed.loadAcquire();
    return prompt ? prompt : standard();
}

void UserPrompt::install(UserPrompt *prompt)
{
    s_installed.storeRelease(prompt);
}
