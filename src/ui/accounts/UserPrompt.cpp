/*
 * Implements the prompts with Qt's stock message boxes and input dialog. The three box methods are
 * overridden in a file-local class, of which standard() hands out one shared object, while
 * textInput has its body in the base class and works for a subclass that doesn't override it.
 */
#include "UserPrompt.h"

#include <QInputDialog>
#include <QMessageBox>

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

} // namespace

UserPrompt::~UserPrompt() = default;

bool UserPrompt::textInput(QWidget *parent, const QString &title, const QString &label, bool password, QString *text)
{
    bool ok = false;
    const QString answer = QInputDialog::getText(
        parent, title, label, password ? QLineEdit::Password : QLineEdit::Normal, QString(), &ok);
    // A cancelled dialog leaves the caller's text untouched; an accepted empty line does overwrite
    // it.
    if (ok && text)
        *text = answer;
    return ok;
}

UserPrompt *UserPrompt::standard()
{
    // Created on first use and owned here, so callers must not delete it.
    static MessageBoxPrompt prompt;
    return &prompt;
}
