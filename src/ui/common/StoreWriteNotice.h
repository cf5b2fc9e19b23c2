#pragma once

#include <QString>

class QWidget;

// A change the user made in a window that the store refused is told, never
// only logged (the statement's error is logged where it ran): the caller
// keeps showing what is stored, so the user sees that nothing changed and
// can do it again. One box per action, through the prompt; `text` names
// what was not stored, else a change is meant.
void tellStoreWriteFailed(QWidget *parent, const QString &text = QString());
