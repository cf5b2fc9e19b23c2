/*
 * Stands in for modal boxes so that tests run without blocking. Each call appends one
 * "kind|title|..." line to boxes and returns at once with the answer held in the public fields.
 * Tests set those fields before the action and compare the lines afterwards; derived prompts can
 * share the same log.
 */
#pragma once

#include "UserPrompt.h"

#include <QStringList>

// Records every box and answers questions and text inputs from a script.
class ScriptedPrompt : public UserPrompt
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
        return answerYes;
    }
    // Yes/No boxes answer as questions do; Save/Discard boxes Save for yes.
    QMessageBox::StandardButton messageBox(QWidget *, QMessageBox::Icon, const QString &title, const QString &text,
        QMessageBox::StandardButtons buttons, QMessageBox::StandardButton, QMessageBox::StandardButton) override
    {
        boxes << QStringLiteral("box|%1|%2").arg(title, text);
        // Save is looked for first, so it wins over Yes in a box offering both.
        if (buttons.testFlag(QMessageBox::Save))
            return answerYes ? QMessageBox::Save : QMessageBox::Discard;
        if (buttons.testFlag(QMessageBox::Yes))
            return answerYes ? QMessageBox::Yes : QMessageBox::No;
        // Reached when neither Save nor Yes is offered; answerYes has no effect here.
        return QMessageBox::Ok;
    }
    bool textInput(QWidget *, const QString &title, const QString &label, bool password, QString *text) override
    {
        boxes << QStringLiteral("input|%1|%2|%3").arg(title, label, password ? "password" : "normal");
        // A refused input leaves the caller's text unchanged, and a null pointer is skipped.
        if (inputGiven && text)
            *text = inputText;
        return inputGiven;
    }

    QStringList boxes;
    bool answerYes = true;
    bool inputGiven = true;
    QString inputText;
};
