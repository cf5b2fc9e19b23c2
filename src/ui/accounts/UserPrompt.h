#pragma once

#include <QString>

class QWidget;

// The message boxes a window shows, behind one small interface so that tests
// can answer them. standard() shows the real boxes.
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

    static UserPrompt *standard();
};
