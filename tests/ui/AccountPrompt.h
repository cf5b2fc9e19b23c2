/*
 * Answers dialogs without showing anything: each call appends one line to a shared list in call
 * order, and questions and button boxes take the next reply from the front of their own queue,
 * falling back to false or Cancel once it is empty.
 */
#pragma once

#include "UserPrompt.h"

#include <QList>
#include <QMessageBox>
#include <QStringList>

// The account dialogs' prompt for tests: records every box as
// "kind|title|text" (a message box run through exec() also with its
// informative and detailed texts) and answers from queues.
class AccountPrompt : public UserPrompt
{
public:
    void warning(QWidget *, const QString &title, const QString &text) override
    {
        boxes << QStringLiteral("warning|%1|%2").arg(title, text);
    }
    void information(QWidget *, const QString &title, const QString &text) override
    {
        boxes << QStringLiteral("information|%1|%2").arg(title, text);
    }
    bool question(QWidget *, const QString &title, const QString &text) override
    {
        boxes << QStringLiteral("question|%1|%2").arg(title, text);
        return questionAnswers.isEmpty() ? false : questionAnswers.takeFirst();
    }
    QMessageBox::StandardButton messageBox(QWidget *, QMessageBox::Icon, const QString &title, const QString &text,
        QMessageBox::StandardButtons buttons, QMessageBox::StandardButton, QMessageBox::StandardButton) override
    {
        // The button set is recorded in hexadecimal, so Yes|No (0x4000 | 0x10000) ends the entry
        // as "14000".
        boxes << QStringLiteral("box|%1|%2|%3").arg(title, text).arg(int(buttons), 0, 16);
        return boxAnswers.isEmpty() ? QMessageBox::Cancel : boxAnswers.takeFirst();
    }
    int exec(QDialog *dialog) override
    {
        if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
            boxes << QStringLiteral("exec|%1|%2|%3|%4")
                         .arg(box->windowTitle(), box->text(), box->informativeText(), box->detailedText());
            return QMessageBox::Ok;
        }
        boxes << QStringLiteral("exec|dialog");
        // 0 equals QDialog::Rejected, so the caller sees any other kind of dialog as cancelled.
        return 0;
    }

    QStringList boxes;
    QList<bool> questionAnswers;
    QList<QMessageBox::StandardButton> boxAnswers;
};
