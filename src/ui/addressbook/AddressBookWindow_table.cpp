// The contacts table of the address-book window: rows of a book or a group,
// the search, the details pane and the per-book column layouts.
#include "AddressBookWindow.h"
#include "ui_AddressBookWindow.h"

#include "EventFilter.h"
#include "FileNames.h"
#include "Manager.h"
#include "NamedLogger.h"
#include "UserPrompt.h"
#include "Utils.h"
#include "WidgetHelpers.h"

#include <QAction>
#include <QCoreApplication>
#include <QDataStream>
#include <QHeaderView>
#include <QMenu>
#include <QScopedValueRollback>
#include <QSet>
#include <QSettings>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QTimer>

#include <algorithm>

namespace {

// Shows the contacts of a book or group in a table and keeps a column layout for each book.
// Filling from a book loads its layout first, because that sets the sort order the store is asked
// for; a group fills rows without touching layout or sort. Model rows and m_contacts run in
// parallel, so one row number serves both. Layouts live in m_columnsStates, follow the header's
// signals, and are read from and written to the client ini. While m_layoutByWindow is set, the
// resize and move handlers ignore header changes, so fitted widths are not taken for the user's.
NamedLogger logger("AddressBookWindow");

struct ColumnInfo
{
    // Identifies the column in saved layouts, so a changed key no longer matches what an ini
    // already holds. The "email_" prefix also matters: it selects the columns that
    // fitContactsColumnsToWidth may grow.
    const char *key;
    const char *caption;
    QString (Contact::*field)() const;
};

// An entry's index is the logical column everywhere: in the model, in sort columns and in
// editContactInTable. Reordering entries therefore also changes what orderByColumn returns for a
// field.
const ColumnInfo columns[AddressBookWindow::ColumnCount] = {
    { "first_name", "First Name", &Contact::firstName },
    { "middle_name", "Middle Name", &Contact::middleName },
    { "last_name", "Last Name", &Contact::lastName },
    { "company", "Company", &Contact::company },
    { "job_title", "Job Title", &Contact::jobTitle },
    { "email_home", "Email Home", &Contact::emailHome },
    { "email_work", "Email Work", &Contact::emailWork },
    { "email_other", "Email Other", &Contact::emailOther },
    { "display_as", "Display As", &Contact::displayAs },
    { "work_phone", "Work Phone Number", &Contact::phoneNumberWork },
    { "mobile_phone", "Mobile Phone Number", &Contact::phoneNumberMobile },
    { "home_phone", "Home Phone Number", &Contact::phoneNumberHome },
    { "other_phone", "Other Phone Number", &Contact::phoneNumberOther },
    { "fax", "Fax", &Contact::fax },
    { "pager", "Pager", &Contact::pager },
    { "address", "Address", &Contact::address },
    { "notes", "Notes", &Contact::notes },
};

// Used for fresh layouts and whenever a column has no usable width of its own, such as a hidden
// one.
const int defaultWidth = 150;
// Widths read back from the ini above this are taken for damage.
const int maximumColumnWidth = 65535;

// The items have no owner until appendRow hands them to the model. Only the first cell carries the
// contact id, so code that needs the id must look at column 0.
QList<QStandardItem *> contactRow(const Contact &contact)
{
    QList<QStandardItem *> row;
    row.reserve(AddressBookWindow::ColumnCount);
    for (const ColumnInfo &column : columns)
        row << new QStandardItem((contact.*column.field)());
    row.first()->setData(contact.id(), AddressBookWindow::ContactIdRole);
    return row;
}

// Gives the index of the first entry with this key, or -1. An empty key never matches, so a header
// section without a key cannot pick up some other column's setting.
int indexOfKey(const QList<ColumnSetting> &settings, const QString &key)
{
    if (key.isEmpty())
        return -1;
    for (int i = 0; i < settings.size(); ++i) {
        if (settings.at(i).key == key)
            return i;
    }
    return -1;
}

} // namespace

// ---- Set-up and rows

void AddressBookWindow::setUpContactsTable()
{
    m_contactsModel = new QStandardItemModel(this);
    ui->contactsTableView->setModel(m_contactsModel);
    // Set before there are any rows, so that the header has its sections, captions and keys even
    // for an empty table.
    m_contactsModel->setColumnCount(ColumnCount);
    for (int i = 0; i < ColumnCount; ++i) {
        m_contactsModel->setHeaderData(i, Qt::Horizontal, QString::fromLatin1(columns[i].caption), Qt::DisplayRole);
        // The key travels with the header section; columnKey reads it back from this role.
        m_contactsModel->setHeaderData(i, Qt::Horizontal, QString::fromLatin1(columns[i].key), Qt::UserRole);
    }
    ui->contactsTableView->installEventFilter(m_keyFilter);
    // A Qt scroll area receives mouse events on its viewport, so a filter on the view alone would
    // miss them.
    ui->contactsTableView->viewport()->installEventFilter(this);
    ui->contactsTableView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ui->contactsTableView, &QWidget::customContextMenuRequested, this,
        &AddressBookWindow::contextMenuOfContactsTable);
    // Must come before the disconnect below, since this call makes the connection that is cut
    // there. It also shows the sort arrow in the header.
    ui->contactsTableView->setSortingEnabled(true);
    QHeaderView *header = ui->contactsTableView->horizontalHeader();
    // A sort change reloads the rows in the store's order (which ignores
    // letter case), so the view's own sort of the model would be thrown away
    // at once; it would also leave the items' row hints stale, which makes
    // removing a large book's rows quadratic.
    QObject::disconnect(header, SIGNAL(sortIndicatorChanged(int, Qt::SortOrder)), ui->contactsTableView, nullptr);
    header->setSectionsMovable(true);
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(header, &QWidget::customContextMenuRequested, this, &AddressBookWindow::contextMenuOfContactsTableHeader);
    connect(header, &QHeaderView::sortIndicatorChanged, this, &AddressBookWindow::readSortColumnAndOrder);
    connect(header, &QHeaderView::sectionResized, this, &AddressBookWindow::onContactsTableSectionResized);
    connect(header, &QHeaderView::sectionMoved, this, &AddressBookWindow::onContactsTableSectionMoved);
}

void AddressBookWindow::clearContactsTable()
{
    // Removing rows leaves the columns and header data in place; clearing the whole model would
    // also drop the captions and the keys that the layouts depend on.
    m_contactsModel->removeRows(0, m_contactsModel->rowCount());
    m_contacts.clear();
}

void AddressBookWindow::fillCurrentItemContacts()
{
    clearContactsTable();
    QStandardItem *item = currentTreeItem();
    if (!item) {
        logger.error(this) << "Failed to get item of Books Tree";
        return;
    }
    int kind = 0;
    int bookId = 0;
    int groupId = 0;
    parseTreeItem(item, &kind, &bookId, &groupId);
    if (kind == AddressBookNode) {
        // Has to run before the fill: it sets m_sortColumn and m_sortOrder, which
        // fillContactsTable passes to the store.
        loadTableColumnsState(bookId);
        fillContactsTable(bookId, ui->searchEdit->text());
    } else {
        fillContactsTableByGroup(groupId);
    }
}

// Callers empty the table first. This method resets m_contacts but only appends to the model, so
// leftover rows would shift the row numbers away from the indexes in m_contacts.
void AddressBookWindow::fillContactsTable(int bookId, const QString &searchText)
{
    const QString pattern = Utils::escapeLikePattern(searchText);
    bool ok = false;
    const QList<Contact> contacts
        = Manager::instance()->contactsList(bookId, pattern, orderByColumn(m_sortColumn), m_sortOrder, &ok);
    m_contacts.clear();
    for (const Contact &contact : contacts)
        addContactToTable(contact);
    finishFill();
}

void AddressBookWindow::fillContactsTableByGroup(int groupId)
{
    bool ok = false;
    const AddressGroup group = Manager::instance()->addressGroup(groupId, &ok);
    if (!ok) {
        logger.error(this) << "Failed to read AddressGroup from DB. Address group id:" << groupId;
        return;
    }
    if (group.contactIds().isEmpty())
        return;
    const QList<Contact> contacts = Manager::instance()->contactsListByIds(group.contactIds(), &ok);
    m_contacts.clear();
    for (const Contact &contact : contacts)
        addContactToTable(contact);
    finishFill();
}

// Common end of both fills. With rows present the first one becomes current; an empty table has no
// valid index to set, so the details pane and buttons are refreshed directly.
void AddressBookWindow::finishFill()
{
    scheduleContactsFit();
    const QModelIndex first = m_contactsModel->index(0, 0);
    if (first.isValid())
        ui->contactsTableView->setCurrentIndex(first);
    else
        currentContactChanged();
}

// Adds to the model and to m_contacts together, which keeps row n and m_contacts[n] the same
// contact.
void AddressBookWindow::addContactToTable(const Contact &contact)
{
    m_contactsModel->appendRow(contactRow(contact));
    m_contacts.append(contact);
}

Contact AddressBookWindow::getContact(int row) const
{
    // A row out of range yields a default-constructed Contact instead of an assertion.
    return m_contacts.value(row);
}

// Rewrites one row in place, without asking the store again, so the row keeps its position even if
// the edited field is the sorted one. Rows outside the model are ignored.
void AddressBookWindow::editContactInTable(int row, const Contact &contact)
{
    if (row < 0 || row >= m_contactsModel->rowCount())
        return;
    for (int column = 0; column < ColumnCount; ++column) {
        QStandardItem *item = m_contactsModel->item(row, column);
        // The model returns null for a cell that was never given an item, so one is made here;
        // setItem passes its ownership to the model.
        if (!item) {
            item = new QStandardItem;
            m_contactsModel->setItem(row, column, item);
        }
        item->setText((contact.*columns[column].field)());
    }
    m_contactsModel->item(row, 0)->setData(contact.id(), ContactIdRole);
    if (row < m_contacts.size())
        m_contacts[row] = contact;
    currentContactChanged();
}

// Qt counts a row here only if all its columns are selected. The numbers come in the selection
// model's order, which need not be ascending.
QList<int> AddressBookWindow::selectedRows() const
{
    QList<int> rows;
    for (const QModelIndex &index : ui->contactsTableView->selectionModel()->selectedRows())
        rows << index.row();
    return rows;
}

// Turns a table column into the number contactsList takes for its order: column 0 gives 2, column
// 5 gives 7, and anything outside the table, such as -1, gives -1.
int AddressBookWindow::orderByColumn(int column)
{
    return column >= 0 && column < ColumnCount ? column + 2 : -1;
}

QString AddressBookWindow::columnKey(int column) const
{
    return m_contactsModel->headerData(column, Qt::Horizontal, Qt::UserRole).toString();
}

// ---- Details and buttons

void AddressBookWindow::currentContactChanged()
{
    // Buttons are set from the selection first and then narrowed by the checks further down, so
    // the later setEnabled(false) calls must stay after these. With several rows selected, the
    // details are those of the first in the list.
    const QList<int> rows = selectedRows();
    const bool any = !rows.isEmpty();
    ui->deleteContactBtn->setEnabled(any);
    ui->editContactBtn->setEnabled(any);
    ui->writeBtn->setEnabled(m_composeEnabled && any);
    if (!any) {
        ui->textBrowser->clear();
        return;
    }
    if (QStandardItem *item = selectedTreeItem()) {
        // Contacts of an item marked as collected can be deleted but not edited.
        if (item->data(CollectedRole).toBool())
            ui->editContactBtn->setEnabled(false);
    }
    const Contact contact = getContact(rows.first());
    if (contact.emailHome().isEmpty())
        ui->writeBtn->setEnabled(false);

    // Each line has a single %1 filled by a single arg call, so a "%1" inside a contact's own text
    // is left as it is. Empty fields are skipped below, label included.
    const QList<QPair<const char *, QString>> lines {
        { "First Name: %1\n", contact.firstName() },
        { "Middle Name: %1\n", contact.middleName() },
        { "Last Name: %1\n", contact.lastName() },
        { "Company: %1\n", contact.company() },
        { "Job Title: %1\n", contact.jobTitle() },
        { "Email: %1\n", contact.emailHome() },
        { "Email: %1\n", contact.emailWork() },
        { "Email: %1\n", contact.emailOther() },
        { "Work Phone: %1\n", contact.phoneNumberWork() },
        { "Mobile Phone: %1\n", contact.phoneNumberMobile() },
        { "Home Phone: %1\n", contact.phoneNumberHome() },
        { "Other Phone: %1\n", contact.phoneNumberOther() },
        { "Fax: %1\n", contact.fax() },
        { "Pager: %1\n", contact.pager() },
        { "Address: %1\n", contact.address() },
    };
    QString text;
    for (const auto &line : lines) {
        if (!line.second.isEmpty())
            text += QString::fromLatin1(line.first).arg(line.second);
    }
    // Plain text: the fields are whatever was typed or imported.
    ui->textBrowser->setPlainText(text);
}

// ---- Search

void AddressBookWindow::onSearchBtnClicked()
{
    const QString text = ui->searchEdit->text();
    // Searching for nothing means leaving the search, which reloads the rows only if a search was
    // active.
    if (text.isEmpty()) {
        onSearchClearBtnClicked();
        return;
    }
    QStandardItem *item = selectedTreeItem();
    if (!item) {
        UserPrompt::instance()->warning(
            this, QCoreApplication::applicationName(), tr("Please, select address book in which need to search."));
        return;
    }
    clearContactsTable();
    fillContactsTable(bookIdOfItem(item), text);
    // Lets onSearchClearBtnClicked tell a filtered table from a full one; without it, clearing
    // would do nothing.
    m_searchActive = true;
}

void AddressBookWindow::onSearchClearBtnClicked()
{
    if (!m_searchActive)
        return;
    QStandardItem *item = selectedTreeItem();
    if (!item)
        return;
    clearContactsTable();
    fillContactsTable(bookIdOfItem(item), QString());
    m_searchActive = false;
}

// ---- Layouts

TableColumnsState AddressBookWindow::defaultColumnsState()
{
    // These keys must match the column table; a misspelt one would simply leave its column hidden.
    static const QStringList visible { "first_name", "middle_name", "last_name", "email_home", "display_as" };
    TableColumnsState state;
    state.sortColumn = 0;
    state.sortOrder = Qt::AscendingOrder;
    for (int i = 0; i < ColumnCount; ++i) {
        ColumnSetting setting;
        setting.key = QString::fromLatin1(columns[i].key);
        // Position equals the logical column, so a fresh layout shows the columns in table order.
        setting.position = i;
        setting.visible = visible.contains(setting.key);
        setting.width = defaultWidth;
        state.columns << setting;
    }
    return state;
}

// Creates the default layout on first use, so callers need no check for a missing book. The
// reference leads into m_columnsStates: writing through it changes the stored layout.
TableColumnsState &AddressBookWindow::columnsState(int bookId)
{
    auto found = m_columnsStates.find(bookId);
    if (found == m_columnsStates.end())
        found = m_columnsStates.insert(bookId, defaultColumnsState());
    return found.value();
}

// The choice is written to the book's layout before the reload, because the reload takes its sort
// from there. Without a book (id 0) nothing is stored or reloaded.
void AddressBookWindow::readSortColumnAndOrder(int column, Qt::SortOrder order)
{
    const int bookId = bookIdOfItem(currentTreeItem());
    if (bookId == 0)
        return;
    TableColumnsState &state = columnsState(bookId);
    state.sortColumn = column;
    state.sortOrder = order;
    fillCurrentItemContacts();
}

void AddressBookWindow::loadTableColumnsState(int bookId)
{
    // A copy, because making a column visible can cause the header to report a resize, and that
    // handler writes to the stored layout while this loop is still reading.
    const TableColumnsState state = columnsState(bookId);
    QHeaderView *header = ui->contactsTableView->horizontalHeader();
    m_fittedWidths.clear(); // the layout's widths are set below
    QList<QPair<int, int>> moves; // (position, logical column)
    for (int i = 0; i < m_contactsModel->columnCount(); ++i) {
        const int found = indexOfKey(state.columns, columnKey(i));
        // A column the layout does not know keeps its present look; storeColumnsLayout at the end
        // adds it to the layout.
        if (found < 0)
            continue;
        const ColumnSetting &setting = state.columns.at(found);
        ui->contactsTableView->setColumnHidden(i, !setting.visible);
        // The view hears of it (it places and paints its cells after the
        // header); the layout is not told of its own widths.
        const QScopedValueRollback<bool> byWindow(m_layoutByWindow, true);
        // For a hidden column Qt only remembers this size and applies it once the column is shown.
        header->resizeSection(i, setting.width);
        moves << qMakePair(setting.position, i);
    }
    // Placing the columns in the order of their positions puts each one
    // where it belongs: later moves never shift a column already placed.
    std::sort(moves.begin(), moves.end());
    {
        const QScopedValueRollback<bool> byWindow(m_layoutByWindow, true);
        for (const auto &move : moves) {
            // The visual index is looked up afresh for each move, since earlier moves shift the
            // rest. With columns 0, 1, 2 and moves (0,2), (1,0), (2,1), the first gives 2, 0, 1
            // and the other two are already in place.
            const int from = header->visualIndex(move.second);
            if (from != move.first && move.first >= 0 && move.first < header->count())
                header->moveSection(from, move.first);
        }
    }
    m_sortColumn = state.sortColumn;
    m_sortOrder = Qt::SortOrder(state.sortOrder);
    {
        // The signal would run readSortColumnAndOrder, which reloads the table from inside this
        // load.
        const QSignalBlocker blocker(header);
        header->setSortIndicator(m_sortColumn, m_sortOrder);
    }
    // Writes the result back, which puts the layout's entries into the model's column order and
    // corrects the sort column if that order differed.
    storeColumnsLayout(bookId);
}

void AddressBookWindow::storeColumnsLayout(int key)
{
    TableColumnsState &state = columnsState(key);
    const bool sortKnown = state.sortColumn >= 0 && state.sortColumn < state.columns.size();
    // The sort column is an index into the old list, which is rebuilt below, so it is held by key
    // meanwhile. For example, index 1 in a list starting last_name, first_name is found again as
    // column 0.
    const QString sortKey = sortKnown ? state.columns.at(state.sortColumn).key : QString();

    QHeaderView *header = ui->contactsTableView->horizontalHeader();
    QList<ColumnSetting> settings = state.columns;
    const int count = m_contactsModel->columnCount();
    for (int i = 0; i < count; ++i) {
        ColumnSetting setting;
        setting.key = columnKey(i);
        setting.position = header->visualIndex(i);
        setting.visible = !header->isSectionHidden(i);
        // For a column grown by the fit, the layout's own width is stored and not the grown one: a
        // 150 column stretched to 260 is saved as 150. Hidden columns count as 0 and so get the
        // default.
        const int size = setting.visible ? m_fittedWidths.value(i, header->sectionSize(i)) : 0;
        setting.width = size < 1 ? defaultWidth : size;
        // After step i, entries 0 to i are the model's columns 0 to i. Take a saved list b, a for
        // columns a, b: step 0 overwrites to a, a; step 1 no longer finds b and inserts it, giving
        // a, b, a; the trim below leaves a, b.
        if (indexOfKey(settings, setting.key) >= 0 && i < settings.size())
            settings[i] = setting;
        else
            settings.insert(qMin(i, settings.size()), setting);
    }
    while (settings.size() > count)
        settings.removeLast();
    state.columns = settings;

    if (!sortKnown)
        return;
    const int found = indexOfKey(settings, sortKey);
    if (found < 0)
        return;
    // Goes from the stored position back to the logical column, which is the number the header's
    // indicator and m_sortColumn use.
    const int logical = header->logicalIndex(settings.at(found).position);
    if (logical == m_sortColumn)
        return;
    state.sortColumn = logical;
    m_sortColumn = state.sortColumn;
    m_sortOrder = Qt::SortOrder(state.sortOrder);
    const QSignalBlocker blocker(header);
    header->setSortIndicator(m_sortColumn, m_sortOrder);
}

void AddressBookWindow::onContactsTableSectionResized(int logicalIndex, int, int newSize)
{
    // Hiding a section is reported as a resize to 0; storing that would lose the column's width.
    if (newSize == 0 || m_layoutByWindow)
        return;
    m_fittedWidths.remove(logicalIndex); // the user's width now
    const int bookId = bookIdOfItem(currentTreeItem());
    if (bookId == 0)
        return;
    TableColumnsState &state = columnsState(bookId);
    const int found = indexOfKey(state.columns, columnKey(logicalIndex));
    if (found >= 0)
        state.columns[found].width = newSize;
}

void AddressBookWindow::onContactsTableSectionMoved(int, int, int)
{
    if (m_layoutByWindow)
        return;
    const int bookId = bookIdOfItem(currentTreeItem());
    // Stores the whole layout, because moving one column changes the positions of those it passes.
    if (bookId != 0)
        storeColumnsLayout(bookId);
}

void AddressBookWindow::contextMenuOfContactsTableHeader(const QPoint &pos)
{
    QHeaderView *header = ui->contactsTableView->horizontalHeader();
    QMenu menu(this);
    for (int i = 0; i < m_contactsModel->columnCount(); ++i) {
        QAction *action = menu.addAction(m_contactsModel->headerData(i, Qt::Horizontal).toString());
        action->setCheckable(true);
        action->setChecked(!header->isSectionHidden(i));
        // The action carries its logical column, so the choice does not depend on the caption.
        action->setData(i);
    }
    QAction *chosen = UserPrompt::instance()->execMenu(&menu, header->mapToGlobal(pos));
    if (!chosen)
        return;
    const int column = chosen->data().toInt();
    // Read from the header and not from the action, whose check mark Qt has already flipped by the
    // time the menu returns.
    const bool show = header->isSectionHidden(column);
    ui->contactsTableView->setColumnHidden(column, !show);
    scheduleContactsFit();
    const int bookId = bookIdOfItem(currentTreeItem());
    if (bookId == 0)
        return;
    TableColumnsState &state = columnsState(bookId);
    const int found = indexOfKey(state.columns, columnKey(column));
    if (found >= 0)
        state.columns[found].visible = show;
}

// Several requests before control returns to the event loop end in one fit, which then sees the
// finished rows and columns. The fit must reset m_fitPending, or no further one would be
// scheduled.
void AddressBookWindow::scheduleContactsFit()
{
    if (m_fitPending)
        return;
    m_fitPending = true;
    QTimer::singleShot(0, this, &AddressBookWindow::fitContactsColumnsToWidth);
}

void AddressBookWindow::fitContactsColumnsToWidth()
{
    m_fitPending = false;
    QHeaderView *header = ui->contactsTableView->horizontalHeader();
    // Besides keeping fitted widths out of the layout, this makes the resize handler return before
    // it removes entries from m_fittedWidths, which the next loop is walking through.
    const QScopedValueRollback<bool> byWindow(m_layoutByWindow, true);
    // From the layout's widths again: the room may have shrunk.
    for (auto it = m_fittedWidths.cbegin(); it != m_fittedWidths.cend(); ++it)
        header->resizeSection(it.key(), it.value());
    m_fittedWidths.clear();
    QList<int> emails;
    QHash<int, int> widths;
    for (int i = 0; i < m_contactsModel->columnCount(); ++i) {
        if (!header->isSectionHidden(i) && columnKey(i).startsWith(QLatin1String("email_"))) {
            emails << i;
            widths.insert(i, header->sectionSize(i));
        }
    }
    growColumnsIntoRoom(ui->contactsTableView, emails);
    for (int i : qAsConst(emails)) {
        // Remembers the width before growing, and only for columns that changed. If column 5 goes
        // from 150 to 260, the entry is 5 -> 150, and the next fit starts from 150 again instead
        // of adding to 260.
        if (header->sectionSize(i) != widths.value(i))
            m_fittedWidths.insert(i, widths.value(i));
    }
}

// ---- Client ini

QHash<int, TableColumnsState> AddressBookWindow::decodeColumnsStates(const QByteArray &data, int bookCount, bool *ok)
{
    // Set to false up front so that each early return reports failure. Those returns also give an
    // empty hash, so a partly read set of layouts is never used.
    Utils::setOk(ok, false);
    QHash<int, TableColumnsState> states;
    QDataStream in(data);
    qint32 count = 0;
    in >> count;
    // The count is checked before the loop relies on it; more layouts than there are books is
    // treated as damage.
    if (in.status() != QDataStream::Ok || count < 0 || count > bookCount)
        return {};
    for (qint32 entry = 0; entry < count; ++entry) {
        qint32 bookId = 0;
        qint32 sortColumn = 0;
        qint32 sortOrder = 0;
        qint32 settingCount = 0;
        in >> bookId >> sortColumn >> sortOrder >> settingCount;
        // A sort column of -1 is accepted and stands for no column; orderByColumn passes it on as
        // -1. The setting count is bounded here, before any setting is read.
        if (in.status() != QDataStream::Ok || bookId <= 0 || sortColumn < -1 || sortColumn >= ColumnCount
            || (sortOrder != Qt::AscendingOrder && sortOrder != Qt::DescendingOrder) || settingCount < 0
            || settingCount > ColumnCount)
            return {};
        TableColumnsState state;
        state.sortColumn = sortColumn;
        state.sortOrder = sortOrder;
        for (qint32 i = 0; i < settingCount; ++i) {
            ColumnSetting setting;
            in >> setting;
            if (in.status() != QDataStream::Ok || setting.position < 0 || setting.position >= ColumnCount
                || setting.width < 0 || setting.width > maximumColumnWidth)
                return {};
            state.columns << setting;
        }
        states.insert(bookId, state);
    }
    // Bytes left over mean the data does not have the expected form, even if all the values so far
    // were in range.
    if (!in.atEnd())
        return {};
    Utils::setOk(ok, true);
    return states;
}

// Must mirror decodeColumnsStates: the number of books, then for each one its id, sort column,
// sort order, setting count and settings. The part after the id comes from the stream operator of
// TableColumnsState, so a change there needs the same change in the decoder.
QByteArray AddressBookWindow::encodeColumnsStates(const QHash<int, TableColumnsState> &states)
{
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    out << qint32(states.size());
    for (auto it = states.constBegin(); it != states.constEnd(); ++it)
        out << qint32(it.key()) << it.value();
    return data;
}

void AddressBookWindow::restoreTableColumnsState()
{
    QSettings settings(clientIniFilePath(), QSettings::IniFormat);
    const QByteArray data = settings.value(QLatin1String(ColumnsIniKey)).toByteArray();
    // Nothing saved yet is not damage: no warning is logged, and columnsState supplies defaults as
    // books are opened.
    if (data.isEmpty())
        return;
    const int bookCount = Manager::instance()->addressBookList().size();
    bool ok = false;
    m_columnsStates = decodeColumnsStates(data, bookCount, &ok);
    if (!ok)
        logger.warn(this) << "The saved contacts table layouts are damaged; every book starts with the default";
}

void AddressBookWindow::saveTableColumnsState()
{
    // Books deleted elsewhere since the window was opened leave no layout behind.
    bool ok = false;
    const QList<AddressBook> books = Manager::instance()->addressBookList(&ok);
    // Only a list that was read successfully may prune; after a failed read, an empty list would
    // erase every layout.
    if (ok) {
        QSet<int> stored;
        for (const AddressBook &book : books)
            stored.insert(book.id());
        for (auto it = m_columnsStates.begin(); it != m_columnsStates.end();) {
            if (stored.contains(it.key()))
                ++it;
            else
                it = m_columnsStates.erase(it);
        }
    }
    QSettings settings(clientIniFilePath(), QSettings::IniFormat);
    settings.setValue(QLatin1String(ColumnsIniKey), encodeColumnsStates(m_columnsStates));
    settings.sync();
}
