/*
 * Maps between the numbers and keys that describe the message table: view columns to saved keys,
 * store columns and sort texts, and folders to layout keys. The column table is the shared source,
 * and a view column is simply an index into it. The default layouts are built from the same table,
 * so they hold every column, shown or not.
 */
#include "MessageTableLayout.h"

#include <QCoreApplication>

namespace {

struct Column
{
    const char *key;
    int storeColumn;
    const char *sortText;
};

// The order is fixed by use elsewhere: the literal column numbers in defaultTableState(),
// storeSortColumn() and sortOrderText() are positions here, and columnCount must equal the number
// of entries. A null sort text means the column has no sort button text.
const Column columns[] = {
    { "favorite", 14, QT_TRANSLATE_NOOP("MainWindow", "Sort by Favorite") },
    { "importance", 10, QT_TRANSLATE_NOOP("MainWindow", "Sort by Importance") },
    { "attachment", 22, QT_TRANSLATE_NOOP("MainWindow", "Sort by Attachment") },
    { "subject", 4, QT_TRANSLATE_NOOP("MainWindow", "Sort by Subject") },
    { "from", 3, QT_TRANSLATE_NOOP("MainWindow", "Sort by From") },
    { "to", 23, QT_TRANSLATE_NOOP("MainWindow", "Sort by To") },
    { "cc", 24, nullptr },
    { "bcc", 25, nullptr },
    { "text", 5, nullptr },
    { "date", 8, QT_TRANSLATE_NOOP("MainWindow", "Sort by Date") },
    { "sent_date", 7, nullptr },
};

// Indexed by folder id minus one, so id 4 gives "sent".
const char *const folderKeys[] = { "inbox", "outbox", "draft", "sent", "spam", "deleted", "favorite", "important" };

QString tr(const char *text)
{
    // The context must match the one in the QT_TRANSLATE_NOOP marks above, or the table's texts
    // would not be found in the translations.
    return QCoreApplication::translate("MainWindow", text);
}

} // namespace

namespace MessageTableLayout {

QString columnKey(int column)
{
    return column >= 0 && column < columnCount ? QLatin1String(columns[column].key) : QString();
}

int columnOfKey(const QString &key)
{
    for (int i = 0; i < columnCount; ++i) {
        if (key == QLatin1String(columns[i].key))
            return i;
    }
    return -1;
}

QString folderKey(int folderClass, int folderId)
{
    if (folderClass != 1)
        return QStringLiteral("custom");
    return folderId >= 1 && folderId <= 8 ? QLatin1String(folderKeys[folderId - 1]) : QString();
}

TableColumnsState defaultTableState(bool incoming)
{
    TableColumnsState state;
    // Column 9 is "date", and order 1 is descending, as in sortOrderText().
    state.sortColumn = 9;
    state.sortOrder = 1;
    const QStringList shown = incoming
        ? QStringList { "favorite", "importance", "attachment", "subject", "from", "date" }
        : QStringList { "favorite", "importance", "attachment", "subject", "to", "sent_date" };
    for (int i = 0; i < columnCount; ++i) {
        const QString key = QLatin1String(columns[i].key);
        state.columns << ColumnSetting { key, i, shown.contains(key), 150 };
    }
    return state;
}

QHash<QString, TableColumnsState> defaultTableStates()
{
    QHash<QString, TableColumnsState> states;
    // Together the two loops cover the eight standard folder keys and "custom", so each non-empty
    // result of folderKey() has a default.
    for (const char *key : { "inbox", "spam", "deleted", "custom", "favorite" })
        states.insert(QLatin1String(key), defaultTableState(true));
    for (const char *key : { "outbox", "draft", "sent", "important" })
        states.insert(QLatin1String(key), defaultTableState(false));
    return states;
}

int storeSortColumn(int viewColumn, bool listView)
{
    // Tested before the range check, because 11 lies just past the last table column.
    if (viewColumn == readStateColumn)
        return 12;
    // The same view column 9 gives store column 7 in the list and 8 in the table.
    if (listView && viewColumn == 9)
        return 7;
    // A damaged layout's column orders by message id.
    return viewColumn >= 0 && viewColumn < columnCount ? columns[viewColumn].storeColumn : -1;
}

QString sortButtonText(int viewColumn)
{
    if (viewColumn == readStateColumn)
        return tr("Sort by Unread");
    if (viewColumn < 0 || viewColumn >= columnCount || !columns[viewColumn].sortText)
        return QString();
    return tr(columns[viewColumn].sortText);
}

QString sortOrderText(int viewColumn, int order)
{
    // Matches Qt::DescendingOrder, whose value is 1.
    const bool descending = order == 1;
    switch (viewColumn) {
    case 0:
        return descending ? tr("Starred on Top") : tr("Unstarred on Top");
    case 1:
        return descending ? tr("High importance on Top") : tr("Low importance on Top");
    case 2:
        return descending ? tr("Attachments on Top") : tr("No Attachments on Top");
    case 3:
    case 4:
    case 5:
        return descending ? tr("Z to A") : tr("A to Z");
    case 9:
        return descending ? tr("Newest Messages on Top") : tr("Older Messages on Top");
    case 11:
        return descending ? tr("Read on Top") : tr("Unread on Top");
    default:
        return descending ? tr("Descending") : tr("Ascending");
    }
}

} // namespace MessageTableLayout
