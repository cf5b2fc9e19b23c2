// The message table's layouts (one per account and folder kind), the sort of
// the shown folder, the list's sort button and menu, and the switch between
// the list and the table.
#include "MainWindow.h"
#include "ui_MainWindow.h"

#include "DisplayTexts.h"
#include "MessageTableLayout.h"
#include "WidgetHelpers.h"

#include <QHeaderView>
#include <QMenu>
#include <QScopedValueRollback>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <QTimer>

using namespace MessageTableLayout;

namespace {

// Keeps a TableColumnsState per account and folder key in messagesTableStates and carries it both
// ways between there and the table's header. applyTableState writes a stored state to the header,
// takes over its sort and schedules a fit of the columns; the resize, move and menu handlers write
// the user's changes back through storeColumnSetting. tableLayoutByWindow tells the two directions
// apart: while it is set, the resize and move handlers store nothing. A new sort is stored first
// and takes effect through fillMessages, which applies the state again before it requests rows.
bool fixedWidth(const QString &key)
{
    return key == QLatin1String("favorite") || key == QLatin1String("attachment") || key == QLatin1String("importance");
}

// These columns share the spare room in fitTableColumnsToWidth, ahead of the subject.
bool addressColumn(const QString &key)
{
    return key == QLatin1String("from") || key == QLatin1String("to") || key == QLatin1String("cc")
        || key == QLatin1String("bcc");
}

// These columns get at least dateColumnWidth in applyTableState, however narrow the stored width
// is.
bool dateColumn(const QString &key)
{
    return key == QLatin1String("date") || key == QLatin1String("sent_date");
}

// The width a date cell needs for the longest text of the table's locale
// and font (bold, as for unread rows), and for its header.
int dateColumnWidth(const QTableView *table, int column)
{
    QStyleOptionViewItem option;
    option.initFrom(table);
    option.font = table->font();
    option.font.setWeight(QFont::Bold);
    // The metrics do not follow a changed font by themselves; left alone they would measure the
    // regular weight.
    option.fontMetrics = QFontMetrics(option.font);
    // Without HasDisplay the style would leave the text out of the size.
    option.features |= QStyleOptionViewItem::HasDisplay;
    int width = 0;
    // Month names differ in length by locale, so all twelve are measured, with a two-digit day.
    // The two times have two-digit hours in both halves of the day: 22:58:58 reads as 10:58:58 on
    // a 12-hour clock, with the other day-half text.
    for (int month = 1; month <= 12; ++month) {
        for (const QTime &time : { QTime(10, 58, 58), QTime(22, 58, 58) }) {
            option.text
                = messageDateText(QDateTime(QDate(2028, month, 28), time), MessageDateForm::Cell, table->locale());
            width = qMax(
                width, table->style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), table).width());
        }
    }
    // The grid line takes one pixel of the section's width.
    if (table->showGrid())
        ++width;
    return qMax(width, table->horizontalHeader()->sectionSizeHint(column));
}

} // namespace

// fillMessages calls this before it launches a request, because the request takes its sort from
// the members set here.
void MainWindow::applyTableState(int profileId, int folderId, int folderClass)
{
    // An unknown account gets the full set of defaults. A known one that lacks just the "custom"
    // layout gets that one alone, so that its other layouts are not lost to the reset below.
    if (!messagesTableStates.contains(profileId))
        messagesTableStates.insert(profileId, defaultTableStates());
    else if (folderClass == CustomFolderClass && !messagesTableStates[profileId].contains(QStringLiteral("custom")))
        messagesTableStates[profileId].insert(QStringLiteral("custom"), defaultTableState(true));

    const QString key = folderKey(folderClass, folderId);
    TableColumnsState state = messagesTableStates[profileId].value(key);
    if (state.columns.size() != columnCount) {
        // A missing key or a layout of another width resets all of the account's layouts.
        messagesTableStates[profileId] = defaultTableStates();
        state = messagesTableStates[profileId].value(key);
    }

    QTableView *table = ui->messagesTableView;
    QHeaderView *header = table->horizontalHeader();
    {
        // The view hears of every change (it places and paints its cells
        // after the header); the layout is not told of its own widths.
        const QScopedValueRollback<bool> byWindow(tableLayoutByWindow, true);
        for (int i = 0; i < tableModel->columnCount(); ++i) {
            const QString columnName = columnKey(i);
            const ColumnSetting setting = findColumnSetting(columnName, state.columns);
            table->setColumnHidden(i, !setting.visible);
            // A date is never cut: a layout's narrower width gives way.
            if (!fixedWidth(columnName))
                header->resizeSection(
                    i, dateColumn(columnName) ? qMax(setting.width, dateColumnWidth(table, i)) : setting.width);
        }
        // moveSection works on visual indexes, and each move shifts the sections in between, so
        // the present place is looked up anew for every column.
        for (int j = 0; j < tableModel->columnCount(); ++j) {
            const ColumnSetting setting = findColumnSetting(columnKey(j), state.columns);
            if (header->visualIndex(j) != setting.position)
                header->moveSection(header->visualIndex(j), setting.position);
        }
    }
    currentSortColumn = state.sortColumn;
    currentSortOrder = state.sortOrder;
    setSortButtonStatus();
    // setSortIndicator emits sortIndicatorChanged; with the header blocked, restoring a stored
    // sort is not taken for a new choice by the user.
    const QSignalBlocker blocker(header);
    header->setSortIndicator(state.sortColumn, Qt::SortOrder(state.sortOrder));
    scheduleTableFit();
}

// Several requests before the event loop runs again end in one fit, which then sees the table's
// settled size.
void MainWindow::scheduleTableFit()
{
    if (tableFitPending)
        return;
    tableFitPending = true;
    QTimer::singleShot(0, this, &MainWindow::fitTableColumnsToWidth);
}

void MainWindow::fitTableColumnsToWidth()
{
    // Cleared first, so that a request made from here on schedules another fit.
    tableFitPending = false;
    const TableColumnsState *state = currentTableState();
    if (!state)
        return;
    QTableView *table = ui->messagesTableView;
    QHeaderView *header = table->horizontalHeader();
    // The layout keeps the user's widths; what is handed out here is not
    // stored, and starts again from them (the room may have shrunk).
    const QScopedValueRollback<bool> byWindow(tableLayoutByWindow, true);
    int subject = -1;
    QList<int> addresses;
    for (int i = 0; i < tableModel->columnCount(); ++i) {
        const QString key = columnKey(i);
        if (header->isSectionHidden(i) || (key != QLatin1String("subject") && !addressColumn(key)))
            continue;
        // Back to the stored width before anything is handed out; otherwise each fit would build
        // on the last one's result and the columns could not shrink again.
        header->resizeSection(i, findColumnSetting(key, state->columns).width);
        if (key == QLatin1String("subject"))
            subject = i;
        else
            addresses << i;
    }
    // The address columns are served first and the subject takes what is left: with a stored
    // subject width of 300 and 120 returned here, it becomes 420.
    const int room = growColumnsIntoRoom(table, addresses);
    if (room > 0 && subject >= 0)
        header->resizeSection(subject, header->sectionSize(subject) + room);
}

int MainWindow::storeSortColumn() const
{
    // The namespace is needed, since the plain name would find this member instead of the
    // function.
    return MessageTableLayout::storeSortColumn(currentSortColumn, isListView());
}

// Returns null when no folder is current. The pointer leads into messagesTableStates, so use it at
// once: applyTableState may replace the account's whole set. A missing entry is created by the
// lookup, without columns of its own.
TableColumnsState *MainWindow::currentTableState()
{
    int profileId, folderId = 0, folderClass = 0, nodeKind = 0;
    if (!currentFolder(profileId, folderId, folderClass, nodeKind))
        return nullptr;
    return &messagesTableStates[profileId][folderKey(folderClass, folderId)];
}

// Changes one column's setting in the current folder's layout. The change works on a copy, which
// is written back to the same place; without a current folder, or for a column the layout does not
// hold, nothing happens.
void MainWindow::storeColumnSetting(int column, const std::function<void(ColumnSetting &)> &change)
{
    TableColumnsState *state = currentTableState();
    if (!state)
        return;
    ColumnSetting setting = findColumnSetting(columnKey(column), state->columns);
    // indexOf compares by equality, so the place must be found before the change alters the copy.
    const int at = state->columns.indexOf(setting);
    if (at < 0)
        return;
    change(setting);
    state->columns[at] = setting;
}

void MainWindow::contextMenuOfMessagesTableHeader(const QPoint &pos)
{
    QHeaderView *header = ui->messagesTableView->horizontalHeader();
    QMenu menu;
    menu.setObjectName(QStringLiteral("messagesTableHeaderMenu"));
    for (int i = 0; i < tableModel->columnCount(); ++i) {
        const QString key = columnKey(i);
        // The subject gets no entry, so this menu cannot hide it.
        if (key == QLatin1String("subject"))
            continue;
        QString text = tableModel->headerData(i, Qt::Horizontal).toString();
        if (key == QLatin1String("favorite"))
            text = tr("Favorite");
        else if (key == QLatin1String("importance"))
            text = tr("Importance");
        else if (key == QLatin1String("attachment"))
            text = tr("Attachment");
        QAction *action = menu.addAction(text);
        action->setCheckable(true);
        action->setChecked(!header->isSectionHidden(i));
        // Entries and columns do not count alike once the subject is skipped, so the action
        // carries its column number.
        action->setData(i);
    }
    QAction *chosen = menu.exec(header->mapToGlobal(pos));
    if (!chosen)
        return;
    const int column = chosen->data().toInt();
    // Hiding a section makes the header report a size of 0, which onMessageTableSectionResized
    // ignores; the stored width therefore survives until the column is shown again.
    header->setSectionHidden(column, !header->isSectionHidden(column));
    const bool shown = !header->isSectionHidden(column);
    storeColumnSetting(column, [shown](ColumnSetting &setting) { setting.visible = shown; });
}

void MainWindow::onMessageTableSectionResized(int logicalIndex, int, int newSize)
{
    // Size 0 means hidden, not a width the user chose.
    if (newSize == 0 || tableLayoutByWindow)
        return;
    storeColumnSetting(logicalIndex, [newSize](ColumnSetting &setting) { setting.width = newSize; });
}

// Stores the new places after a drag. The header has already moved the section, so visualIndex
// gives final positions. Dragging from 2 to 5 shifts the columns in between one place left, to
// 2-4, and the test for 2 or more catches them; a drag from 5 to 2 is caught by the test for 5 or
// less. Columns beyond the drag are written again unchanged.
void MainWindow::onMessageTableSectionMoved(int logicalIndex, int oldVisualIndex, int newVisualIndex)
{
    if (tableLayoutByWindow)
        return;
    QHeaderView *header = ui->messagesTableView->horizontalHeader();
    QHash<int, int> positions;
    for (int i = 0; i < tableModel->columnCount(); ++i) {
        if (i == logicalIndex)
            continue;
        const int visual = header->visualIndex(i);
        if (newVisualIndex > oldVisualIndex ? visual >= oldVisualIndex : visual <= oldVisualIndex)
            positions.insert(i, visual);
    }
    positions.insert(logicalIndex, newVisualIndex);
    for (auto it = positions.cbegin(); it != positions.cend(); ++it) {
        const int position = it.value();
        storeColumnSetting(it.key(), [position](ColumnSetting &setting) { setting.position = position; });
    }
}

// The sort goes into the stored state before fillMessages, which reads it back through
// applyTableState; the other way round, the request would still use the old sort. A running search
// is kept.
void MainWindow::readSortColumnAndOrder(int column, Qt::SortOrder order)
{
    int profileId, folderId = 0, folderClass = 0, nodeKind = 0;
    if (!currentFolder(profileId, folderId, folderClass, nodeKind))
        return;
    TableColumnsState &state = messagesTableStates[profileId][folderKey(folderClass, folderId)];
    state.sortColumn = column;
    state.sortOrder = int(order);
    fillMessages(profileId, folderId, folderClass, nodeKind, searchActive);
    selectMessageInView();
}

void MainWindow::initSortListButton()
{
    sortMenu = new QMenu(this);
    sortMenu->setObjectName(QStringLiteral("sortMenu"));
    ui->sortListButton->setMenu(sortMenu);
    // Filled anew at each opening, so the check marks and the order entries match the sort of that
    // moment.
    connect(sortMenu, &QMenu::aboutToShow, this, &MainWindow::createMenuForSortListButton);
}

void MainWindow::onSortListButtonClicked()
{
    sortMenu->exec(ui->sortListButton->mapToGlobal(QPoint(0, ui->sortListButton->height())));
}

void MainWindow::createMenuForSortListButton()
{
    // Without this each opening would append the whole set again.
    sortMenu->clear();
    const struct
    {
        const char *text;
        int column;
    } entries[] = { { QT_TR_NOOP("Attachment"), 2 }, { QT_TR_NOOP("Date"), 9 }, { QT_TR_NOOP("From"), 4 },
        { QT_TR_NOOP("Favorite"), 0 }, { QT_TR_NOOP("Subject"), 3 }, { QT_TR_NOOP("To"), 5 },
        { QT_TR_NOOP("Unread"), 11 }, { QT_TR_NOOP("Importance"), 1 } };
    for (const auto &entry : entries)
        addSortMenuAction(tr(entry.text), entry.column);
    sortMenu->addSeparator();
    // For favorite, importance, attachment and date the descending order (1) is listed first; the
    // other columns start with ascending (0). Sorted by date (9) the list is 1, 0; by subject (3)
    // it is 0, 1.
    const bool descendingFirst
        = currentSortColumn == 0 || currentSortColumn == 1 || currentSortColumn == 2 || currentSortColumn == 9;
    for (int order : descendingFirst ? QList<int> { 1, 0 } : QList<int> { 0, 1 })
        addSortMenuAction(sortOrderText(currentSortColumn, order), -1, order);
}

void MainWindow::addSortMenuAction(const QString &text, int column)
{
    addSortMenuAction(text, column, -1);
}

// An entry sets either a column or an order, and -1 marks the one it leaves alone: "Date" carries
// 9 and -1, the descending entry -1 and 1. The check mark compares just the part that is set.
void MainWindow::addSortMenuAction(const QString &text, int column, int order)
{
    QAction *action = sortMenu->addAction(text);
    action->setCheckable(true);
    action->setProperty("sortColumn", column);
    action->setProperty("sortOrder", order);
    if (column != -1)
        action->setChecked(column == currentSortColumn);
    if (order != -1)
        action->setChecked(order == currentSortOrder);
    connect(action, &QAction::triggered, this, &MainWindow::onSortMenuActionTriggered);
}

void MainWindow::onSortMenuActionTriggered()
{
    // sender() is null when this is called directly rather than through a signal.
    auto *action = qobject_cast<QAction *>(sender());
    if (!action)
        return;
    const int column = action->property("sortColumn").toInt();
    const int order = action->property("sortOrder").toInt();
    // The part the entry leaves alone comes from the current sort: with date descending (9, 1)
    // shown, choosing "Subject" (3, -1) asks for 3 and 1.
    if (order == -1)
        readSortColumnAndOrder(column, Qt::SortOrder(currentSortOrder));
    else
        readSortColumnAndOrder(currentSortColumn, Qt::SortOrder(order));
    setSortButtonStatus();
}

void MainWindow::setSortButtonStatus()
{
    // A column without a button text leaves the previous text standing.
    const QString text = sortButtonText(currentSortColumn);
    if (!text.isEmpty())
        ui->sortListButton->setText(text);
}

void MainWindow::onViewModeChanged(int)
{
    // The mode is the entry's data, not its index, so the order of the entries is free. A value
    // other than 0 or 1 changes neither the orientation nor the panes.
    const int mode = ui->viewModeComboBox->currentData().toInt();
    QSplitter *splitter = ui->splitter_rightPanel;
    if (mode == 0) {
        splitter->setOrientation(Qt::Horizontal);
        splitter->widget(0)->show();
        splitter->widget(1)->hide();
    } else if (mode == 1) {
        splitter->setOrientation(Qt::Vertical);
        splitter->widget(0)->hide();
        splitter->widget(1)->show();
    }
    setSizesOfRightPanelSplitter(false);
    // Empties both models and loads the folder again; the sort column sent to the store also
    // depends on isListView().
    selectMailbox();
}
