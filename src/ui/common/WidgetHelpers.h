#pragma once

// Widget cosmetics shared by the windows, and a connect that says when it fails.

#include <Qt>

class QColor;
class QObject;
class QTextEdit;
class QWidget;

// Size codes: 1 = 9 pt, 2 = 10, 3 = 12, 4 = 14, 5 = 8, 6 = 7; others keep the size.
void setWidgetFontSize(QWidget *widget, int sizeCode);
// The red border of an invalid input field, added once / removed.
void setErrorBorder(QWidget *widget);
void clearErrorBorder(QWidget *widget);
// The text colour of a field in every colour group.
void setTextColor(QWidget *widget, const QColor &color);
// Fixes the height of a header: 100 when its document is higher, else the
// document height + 5. Returns 0.
int fitHeaderHeight(QTextEdit *textEdit);
// Escape anywhere in the window closes it, as it closes a dialog.
void closeOnEscape(QWidget *window);
// QObject::connect by SIGNAL()/SLOT() texts; a failure is logged at WARN.
void connectChecked(const QObject *sender, const char *signal, const QObject *receiver, const char *method,
    Qt::ConnectionType type = Qt::AutoConnection);
