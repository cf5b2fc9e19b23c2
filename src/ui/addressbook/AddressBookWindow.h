#pragma once

#include "AddressBook.h"
#include "AddressGroup.h"
#include "Contact.h"
#include "TableColumnsState.h"

#include <QDialog>
#include <QHash>
#include <QList>
#include <QModelIndex>

#include <functional>
#include <memory>

class EventFilter;
class QDropEvent;
class QMenu;
class QStandardItem;
class QStandardItemModel;
class QToolButton;

namespace Ui {
class AddressBookWindow;
}

// The address books manager: a tree of the address books with their contact
// groups, the contacts table of the chosen book or group with a details pane,
// the book, group and contact actions, and the search box. A top-level window
// that deletes itself when closed; it saves each book's table layout in the
// client ini ("ContactsTableColumns").
//
// Source files: AddressBookWindow.cpp (construction, tree, book and group
// actions), AddressBookWindow_table.cpp (rows, search, details, layouts),
// AddressBookWindow_contacts.cpp (contact actions, menus, drops, compose).
class AddressBookWindow : public QDialog
{
    Q_OBJECT

public:
    // Tree item data.
    static constexpr int IdRole = Qt::UserRole + 2;
    static constexpr int CollectedRole = Qt::UserRole + 20;
    static constexpr int KindRole = Qt::UserRole + 21;
    // The node kinds under KindRole.
    enum BookTreeNodeKind { AddressBookNode = 1, ContactGroupNode = 2 };
    // Contacts table cells: the contact id on the column-0 cell.
    static constexpr int ContactIdRole = Qt::UserRole + 2;
    static constexpr int ColumnCount = 17;
    // The client ini key of the per-book table layouts.
    static const char *const ColumnsIniKey;

    explicit AddressBookWindow(QWidget *parent = nullptr);
    ~AddressBookWindow() override;

    // Composing allowed (the main window knows whether an account exists).
    void setComposeEnabled(bool enabled);

    // The layout a book gets the first time it is shown: sorted by first
    // name, five visible columns, each 150 wide.
    static TableColumnsState defaultColumnsState();
    // The store's column for a table column: column + 2, or -1.
    static int orderByColumn(int column);
    // Reads the per-book layouts as saved under ColumnsIniKey. A value that
    // is damaged (a short or bad stream, counts above bookCount entries or
    // ColumnCount settings, values out of range) gives ok false and an empty
    // table, so that every book falls back to its default layout.
    static QHash<int, TableColumnsState> decodeColumnsStates(const QByteArray &data, int bookCount, bool *ok);
    static QByteArray encodeColumnsStates(const QHash<int, TableColumnsState> &states);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

public slots:
    // Closing saves the column layouts and first closes the composers opened
    // here through their own close; Escape (reject) does the same.
    void done(int result) override;

private slots:
    // Books and groups.
    void showNewBookDialog();
    void removeAddressBook();
    void renameAddressBook(const QModelIndex &index);
    void onNewGroupClicked();
    void onEditGroupClicked();
    void onDeleteGroupClicked();
    void onCurrentBookChanged();
    void contextMenuOfBooksTree(const QPoint &pos);
    void importContacts();
    void inviteContacts();

    // Contacts table.
    void currentContactChanged();
    void readSortColumnAndOrder(int column, Qt::SortOrder order);
    void onContactsTableSectionResized(int logicalIndex, int oldSize, int newSize);
    void onContactsTableSectionMoved(int logicalIndex, int oldVisualIndex, int newVisualIndex);
    void contextMenuOfContactsTableHeader(const QPoint &pos);
    void onSearchBtnClicked();
    void onSearchClearBtnClicked();

    // Contact actions.
    void showNewContactDialog();
    void showContactPropertiesDialog();
    void onDeleteContactsButtonClicked();
    void contextMenuOfContactsTable(const QPoint &pos);
    void writeEmailToContact();
    void onContactsTableKeyPressed(int key);

private:
    friend class TestAddressBookWindow;

    // The toolbar's buttons show their texts under their icons while the
    // window is wide enough for them, else their icons alone with the texts
    // as tool-tips, so that the window fits a small screen.
    void fitToolbar();

    // Tree (AddressBookWindow.cpp).
    void fillBooksTree();
    // False when a composer opened here stays open.
    bool closeComposers();
    void addBookToTree(const AddressBook &book);
    void addGroupToTree(const AddressGroup &group, QStandardItem *bookItem);
    void parseTreeItem(QStandardItem *item, int *kind, int *bookId, int *groupId) const;
    int currentBookId() const;
    QStandardItem *currentTreeItem() const;
    QStandardItem *selectedTreeItem() const;
    // The book a layout change or a search applies to: the item's own id for
    // a book, its parent book's for a group, 0 for none.
    int bookIdOfItem(QStandardItem *item) const;
    void editGroup(const QModelIndex &index);
    // Makes the index current and selected again after a row was removed
    // (the first book when it is invalid), so that the table follows.
    void showTreeIndex(const QModelIndex &index);
    void deleteGroup(const QModelIndex &index);

    // Table (AddressBookWindow_table.cpp).
    void setUpContactsTable();
    void clearContactsTable();
    void fillCurrentItemContacts();
    void fillContactsTable(int bookId, const QString &searchText);
    void fillContactsTableByGroup(int groupId);
    void finishFill();
    void addContactToTable(const Contact &contact);
    Contact getContact(int row) const;
    void editContactInTable(int row, const Contact &contact);
    QList<int> selectedRows() const;
    QString columnKey(int column) const;
    TableColumnsState &columnsState(int bookId);
    void loadTableColumnsState(int bookId);
    void storeColumnsLayout(int key);
    // The room right of the last column goes to the shown e-mail columns, up
    // to what their addresses need; after a fill, a layout change and when
    // the table's width changes. Not stored: the layout keeps its widths.
    void scheduleContactsFit();
    void fitContactsColumnsToWidth();
    void restoreTableColumnsState();
    void saveTableColumnsState();

    // Contacts (AddressBookWindow_contacts.cpp).
    void deleteSelectedContacts();
    void deleteSelectedContactsFromGroup(int groupId);
    void removeContactsFromGroups(const QList<int> &contactIds);
    bool addContactToGroup(int groupId, const Contact &contact);
    // Reads the group, lets `change` edit its member ids and stores the group
    // unless `change` returns false (nothing changed); false when reading or
    // storing failed.
    bool changeGroupMembers(int groupId, const std::function<bool(QList<int> &members)> &change);
    bool addSelectedContactsToGroup(int groupId);
    Contact mergeContacts(const Contact &newer, const Contact &base) const;
    bool showEditContactDialog(const Contact &contact);
    bool moveSelectedContactsTo(int bookId);
    void addMoveToAction(QMenu *menu);
    bool handleContactsDropEvent(QDropEvent *event);

    std::unique_ptr<Ui::AddressBookWindow> ui;
    QStandardItemModel *m_treeModel = nullptr;
    QStandardItemModel *m_contactsModel = nullptr;
    EventFilter *m_keyFilter = nullptr;
    QList<Contact> m_contacts;
    QHash<int, TableColumnsState> m_columnsStates;
    // The layout's widths of the columns the fit widened, by column.
    QHash<int, int> m_fittedWidths;
    bool m_fitPending = false;
    // The window sets the columns' widths and places (a layout, the fit to
    // the room): the header's signals reach the view, not the layout.
    bool m_layoutByWindow = false;
    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
    bool m_searchActive = false;
    bool m_composeEnabled = true;
    QList<QToolButton *> m_toolButtons;
    // The window width the toolbar needs with its texts.
    int m_textToolbarWidth = 0;
};
