#pragma once

// The message table's columns and the rules of its saved layouts: folder
// keys, default layouts, the store column a view sort orders by, and the
// texts of the list's sort button and menu.

#include "TableColumnsState.h"

#include <QHash>
#include <QString>

namespace MessageTableLayout {

constexpr int columnCount = 11;
// The list's "Unread" sort; it has no table column.
constexpr int readStateColumn = 11;

// Key of a column index 0..10 ("favorite" .. "sent_date"); empty otherwise.
QString columnKey(int column);
// Column index of a key; -1 when unknown.
int columnOfKey(const QString &key);
// "inbox" .. "important" for standard folders 1..8, "custom" for any folder
// of class 2; empty for a standard id outside 1..8.
QString folderKey(int folderClass, int folderId);

TableColumnsState defaultTableState(bool incoming);
QHash<QString, TableColumnsState> defaultTableStates();

// The store's sort column for a view sort column: 12 (is_read) for the read
// state, 7 (sending_date) for the date in the list view, else the column's
// own; -1 (by message id) for a column outside 0..11.
int storeSortColumn(int viewColumn, bool listView);

// "Sort by ..." for the columns that have one; empty for the others.
QString sortButtonText(int viewColumn);
// The order entries' texts of the sort menu for the current sort column.
QString sortOrderText(int viewColumn, int order);

} // namespace MessageTableLayout
