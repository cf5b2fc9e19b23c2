#pragma once

// Widget cosmetics shared by the windows, and a connect that says when it fails.

#include <QList>
#include <Qt>

class QColor;
class QObject;
class QTableView;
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
// Hands the room right of a table's last column to `columns`, in turn, each
// up to what its header and its shown rows' texts ask for; returns the room
// left. Widths given out this way are the window's, not the user's: the
// caller keeps them out of its stored layout (the header's signals still go
// to the view, which places and paints its cells after them).
int growColumnsIntoRoom(QTableView *table, const QList<int> &columns);
// A table of rows with a check box in column 0: that column 25 wide, every
// other one as wide as its header and the texts of its shown rows ask, up to
// 300 px for the texts (an empty column takes the width of its header).
void fitCheckableTableColumns(QTableView *table);
// QObject::connect by SIGNAL()/SLOT() texts; a failure is logged at WARN.
void connectChecked(const QObject *sender, const char *signal, const QObject *receiver, const char *method,
    Qt::ConnectionType type = Qt::AutoConnection);
