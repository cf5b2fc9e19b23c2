/*
 * Shows the address books with their groups in a tree and the contacts of the current node in a
 * table. The tree's selection model is the hub: a change there runs onCurrentBookChanged, which
 * sets the toolbar buttons and reloads the table. Renaming a book or removing a book or group goes
 * through Manager first and touches the tree after it succeeded, whereas a new or edited group
 * rebuilds the whole tree. Code that changes rows blocks the selection signals meanwhile and then
 * selects a node once, so the table is loaded from a complete tree. Both ways of closing first
 * close the open composers.
 */
#include "AddressBookWindow.h"
#include "ui_AddressBookWindow.h"

#include "EventFilter.h"
#include "GroupPropertiesDialog.h"
#include "ImportContactsWizard.h"
#include "InviteContactsWizard.h"
#include "Manager.h"
#include "NamedLogger.h"
#include "NewAddressBookDialog.h"
#include "SendMailForm.h"
#include "UserPrompt.h"
#include "WidgetHelpers.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDropEvent>
#include <QHeaderView>
#include <QMenu>
#include <QStandardItemModel>
#include <QToolButton>

namespace {

NamedLogger logger("AddressBookWindow");

QString appName()
{
    return QCoreApplication::applicationName();
}

QIcon menuIcon(const char *fileName)
{
    return QIcon(QStringLiteral(":/res/images/") + QLatin1String(fileName));
}

} // namespace

const char *const AddressBookWindow::ColumnsIniKey = "ContactsTableColumns";

AddressBookWindow::AddressBookWindow(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::AddressBookWindow)
{
    // The window deletes itself once it has closed, so it must live on the heap, and a pointer to
    // it can't be used after that.
    setAttribute(Qt::WA_DeleteOnClose);
    ui->setupUi(this);

    m_toolButtons = { ui->newBookBtn, ui->deleteBookBtn, ui->newGroupBtn, ui->editGroupBtn, ui->deleteGroupBtn,
        ui->newContactBtn, ui->editContactBtn, ui->deleteContactBtn, ui->importBtn, ui->inviteBtn, ui->writeBtn };
    for (QToolButton *button : qAsConst(m_toolButtons))
        setWidgetFontSize(button, 2);
    // With their texts the buttons need more than a laptop's screen is wide
    // in some fonts; the layout may give each no less than its icon needs.
    const QMargins margins = layout()->contentsMargins();
    // Taken while the buttons still show their texts and before they get explicit minimum widths,
    // which would replace the text-based minimum in the layout's sum.
    m_textToolbarWidth = ui->toolbarLayout->minimumSize().width() + margins.left() + margins.right();
    for (QToolButton *button : qAsConst(m_toolButtons)) {
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
        // sizeHint depends on the current style, so the button is switched to icon-only just for
        // this measurement and back afterwards.
        button->setMinimumWidth(button->sizeHint().width());
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    }
    m_keyFilter = new EventFilter(this);

    m_treeModel = new QStandardItemModel(this);
    m_treeModel->setHorizontalHeaderLabels({ tr("Address Books") });
    // Must precede the connections to the tree's selection model below, because setting a model
    // gives the view a new one.
    ui->booksTreeView->setModel(m_treeModel);
    setWidgetFontSize(ui->booksTreeView, 2);
    ui->booksTreeView->setIconSize(QSize(20, 20));
    ui->booksTreeView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ui->booksTreeView, &QWidget::customContextMenuRequested, this, &AddressBookWindow::contextMenuOfBooksTree);
    // Drops onto a view arrive at its viewport, so that is where eventFilter has to watch.
    ui->booksTreeView->viewport()->installEventFilter(this);

    setUpContactsTable();

    connect(ui->newBookBtn, &QAbstractButton::clicked, this, &AddressBookWindow::showNewBookDialog);
    connect(ui->deleteBookBtn, &QAbstractButton::clicked, this, &AddressBookWindow::removeAddressBook);
    connect(ui->newGroupBtn, &QAbstractButton::clicked, this, &AddressBookWindow::onNewGroupClicked);
    connect(ui->editGroupBtn, &QAbstractButton::clicked, this, &AddressBookWindow::onEditGroupClicked);
    connect(ui->deleteGroupBtn, &QAbstractButton::clicked, this, &AddressBookWindow::onDeleteGroupClicked);
    connect(ui->newContactBtn, &QAbstractButton::clicked, this, &AddressBookWindow::showNewContactDialog);
    connect(ui->editContactBtn, &QAbstractButton::clicked, this, &AddressBookWindow::showContactPropertiesDialog);
    connect(ui->deleteContactBtn, &QAbstractButton::clicked, this, &AddressBookWindow::onDeleteContactsButtonClicked);
    connect(ui->importBtn, &QAbstractButton::clicked, this, &AddressBookWindow::importContacts);
    connect(ui->inviteBtn, &QAbstractButton::clicked, this, &AddressBookWindow::inviteContacts);
    connect(ui->writeBtn, &QAbstractButton::clicked, this, &AddressBookWindow::writeEmailToContact);
    connect(ui->contactsTableView, &QAbstractItemView::doubleClicked, this,
        &AddressBookWindow::showContactPropertiesDialog);
    connect(ui->contactsTableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
        &AddressBookWindow::currentContactChanged);
    connect(ui->booksTreeView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
        &AddressBookWindow::onCurrentBookChanged);
    connect(ui->booksTreeView, &QAbstractItemView::doubleClicked, this, &AddressBookWindow::renameAddressBook);
    connect(m_keyFilter, &EventFilter::keyPressed, this, &AddressBookWindow::onContactsTableKeyPressed);
    connect(ui->searchButton, &QAbstractButton::clicked, this, &AddressBookWindow::onSearchBtnClicked);
    connect(ui->searchEdit, &QLineEdit::returnPressed, this, &AddressBookWindow::onSearchBtnClicked);
    connect(ui->searchEdit, &LineEdit::clearClicked, this, &AddressBookWindow::onSearchClearBtnClicked);

    restoreTableColumnsState();
    // Comes last, since selecting the first book already runs onCurrentBookChanged through the
    // connections made above.
    fillBooksTree();
}

AddressBookWindow::~AddressBookWindow() = default;

void AddressBookWindow::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    fitToolbar();
}

// Switches the whole toolbar between texts and bare icons by the window's width. With
// m_textToolbarWidth at 1000, a window 900 wide gets icons and the texts become tool tips; at 1000
// the texts return and the tool tips go.
void AddressBookWindow::fitToolbar()
{
    const bool texts = width() >= m_textToolbarWidth;
    const Qt::ToolButtonStyle style = texts ? Qt::ToolButtonTextUnderIcon : Qt::ToolButtonIconOnly;
    for (QToolButton *button : qAsConst(m_toolButtons)) {
        // Resizing calls this again and again; buttons that already have the right style are left
        // alone, which avoids needless layout work.
        if (button->toolButtonStyle() == style)
            continue;
        button->setToolButtonStyle(style);
        button->setToolTip(texts ? QString() : button->text());
    }
}

void AddressBookWindow::setComposeEnabled(bool enabled)
{
    // The flag is stored before currentContactChanged runs, so that the selection is judged under
    // the new setting.
    m_composeEnabled = enabled;
    ui->writeBtn->setEnabled(enabled);
    // A contact without a home address still cannot be written to.
    if (enabled)
        currentContactChanged();
}

// ---- Tree

void AddressBookWindow::fillBooksTree()
{
    QItemSelectionModel *selection = ui->booksTreeView->selectionModel();
    {
        // Removing rows moves the selection, and without the blocker each move would run
        // onCurrentBookChanged on a half-built tree.
        const QSignalBlocker blocker(selection);
        m_treeModel->removeRows(0, m_treeModel->rowCount());
        // Starting from an empty selection, setCurrentIndex below is sure to report a change, even
        // when the first book was selected before. The rebuild thus ends on the first book, not on
        // the node that was current.
        selection->clear();
        const QList<AddressBook> books = Manager::instance()->addressBookList();
        for (const AddressBook &book : books)
            addBookToTree(book);
    }
    if (m_treeModel->rowCount() > 0) {
        ui->booksTreeView->setCurrentIndex(m_treeModel->index(0, 0));
    } else {
        // With no book there is no selection change to react to, so the table and the buttons are
        // reset directly.
        clearContactsTable();
        onCurrentBookChanged();
    }
}

void AddressBookWindow::addBookToTree(const AddressBook &book)
{
    auto *item = new QStandardItem(book.name());
    item->setData(book.id(), IdRole);
    item->setData(book.isCollected(), CollectedRole);
    item->setData(int(AddressBookNode), KindRole);
    m_treeModel->appendRow(item);
    ui->booksTreeView->expand(item->index());

    bool ok = false;
    const QList<AddressGroup> groups = Manager::instance()->addressGroupsByBookId(book.id(), &ok);
    // If the groups can't be read, the book still stays in the tree, just without children.
    if (!ok)
        return;
    for (const AddressGroup &group : groups)
        addGroupToTree(group, item);
}

void AddressBookWindow::addGroupToTree(const AddressGroup &group, QStandardItem *bookItem)
{
    auto *item = new QStandardItem(group.groupName());
    // A group gets no CollectedRole, so reading that role from it yields false, also when its book
    // is a collected one.
    item->setData(group.id(), IdRole);
    item->setData(int(ContactGroupNode), KindRole);
    bookItem->appendRow(item);
}

// Tells what a tree node stands for; output pointers the caller doesn't need may be null. For
// group 7 under book 3 it gives groupId 7 and bookId 3, while for the book node itself it gives
// bookId 3 and leaves groupId alone. A null item changes nothing, so callers must initialise their
// variables.
void AddressBookWindow::parseTreeItem(QStandardItem *item, int *kind, int *bookId, int *groupId) const
{
    if (!item)
        return;
    const int itemKind = item->data(KindRole).toInt();
    if (kind)
        *kind = itemKind;
    if (itemKind == AddressBookNode) {
        if (bookId)
            *bookId = item->data(IdRole).toInt();
        return;
    }
    if (groupId)
        *groupId = item->data(IdRole).toInt();
    if (bookId && item->parent())
        *bookId = item->parent()->data(IdRole).toInt();
}

int AddressBookWindow::currentBookId() const
{
    QStandardItem *item = currentTreeItem();
    return item ? item->data(IdRole).toInt() : 0;
}

QStandardItem *AddressBookWindow::currentTreeItem() const
{
    // An invalid current index, as in an empty tree, yields null, which callers have to check.
    return m_treeModel->itemFromIndex(ui->booksTreeView->currentIndex());
}

QStandardItem *AddressBookWindow::selectedTreeItem() const
{
    // The selected row and the current index are separate things in Qt: an item can stay current
    // without being selected.
    const QModelIndexList rows = ui->booksTreeView->selectionModel()->selectedRows();
    return rows.isEmpty() ? nullptr : m_treeModel->itemFromIndex(rows.first());
}

int AddressBookWindow::bookIdOfItem(QStandardItem *item) const
{
    int bookId = 0;
    parseTreeItem(item, nullptr, &bookId, nullptr);
    return bookId;
}

// Takes the node from the view instead of the signal's arguments, which allows fillBooksTree and
// showTreeIndex to call it directly for an empty tree.
void AddressBookWindow::onCurrentBookChanged()
{
    QStandardItem *item = currentTreeItem();
    if (!item) {
        // Nothing left to show (the last book went): no item-bound action.
        for (QWidget *button :
            { ui->deleteBookBtn, ui->newGroupBtn, ui->editGroupBtn, ui->deleteGroupBtn, ui->newContactBtn })
            button->setEnabled(false);
        return;
    }
    // A group can be edited and deleted, a book can take new groups, and a collected book can
    // neither be deleted nor given new contacts by hand.
    const bool collected = item->data(CollectedRole).toBool();
    const bool book = item->data(KindRole).toInt() == AddressBookNode;
    ui->newGroupBtn->setEnabled(book);
    ui->editGroupBtn->setEnabled(!book);
    ui->deleteGroupBtn->setEnabled(!book);
    ui->deleteBookBtn->setEnabled(book && !collected);
    ui->newContactBtn->setEnabled(!collected);
    fillCurrentItemContacts();
}

// ---- Books

void AddressBookWindow::showNewBookDialog()
{
    NewAddressBookDialog dialog;
    if (!UserPrompt::instance()->exec(&dialog))
        return;
    AddressBook book;
    book.setIsCollected(false);
    // The name is all that is taken over from the dialog's book.
    book.setName(dialog.addressBook().name());
    if (!Manager::instance()->addAddressBook(&book)) {
        UserPrompt::instance()->warning(this, appName(), tr("Can't add new Address book."));
        return;
    }
    addBookToTree(book);
    columnsState(book.id());
}

void AddressBookWindow::removeAddressBook()
{
    QStandardItem *item = selectedTreeItem();
    if (!item)
        return;
    // A group is removed as a group: its id is no book id.
    if (item->data(KindRole).toInt() != AddressBookNode) {
        deleteGroup(item->index());
        return;
    }
    Manager *manager = Manager::instance();
    bool ok = false;
    const QList<AddressBook> books = manager->addressBookList(&ok);
    if (!ok)
        return;
    // A count of two refuses the removal before the user is asked; with three books the code goes
    // on to the question.
    if (books.size() == 2) {
        UserPrompt::instance()->warning(
            this, appName(), tr("Can't remove Address book. At least one personal address book must be present"));
        return;
    }
    const int bookId = item->data(IdRole).toInt();
    const AddressBook book = manager->addressBook(bookId, &ok);
    if (!ok)
        return;
    if (!UserPrompt::instance()->question(this, appName(),
            tr("All contacts from the book will be deleted. Do you really want to delete the book '%1'?")
                .arg(book.name())))
        return;
    if (!manager->removeAddressBook(bookId)) {
        UserPrompt::instance()->warning(this, appName(), tr("Can't remove Address book!"));
        return;
    }
    // Dropped after the store has confirmed the removal, so a failed attempt keeps the book's
    // column layout.
    m_columnsStates.remove(bookId);
    // Compared before removeRow, which deletes the item.
    const bool wasCurrent = currentTreeItem() == item;
    {
        const QSignalBlocker blocker(ui->booksTreeView->selectionModel());
        m_treeModel->removeRow(item->row());
    }
    // Removing a row makes Qt move the current index to a neighbour, silently here because of the
    // blocker. showTreeIndex then selects that neighbour and loads its contacts. If another node
    // was current and is still selected, the table already shows the right contacts.
    if (wasCurrent || !ui->booksTreeView->selectionModel()->hasSelection())
        showTreeIndex(ui->booksTreeView->currentIndex());
}

void AddressBookWindow::renameAddressBook(const QModelIndex &index)
{
    if (!index.isValid())
        return;
    // Double-clicks and the context menu bring groups here too; their ids belong to groups and
    // must not be looked up as book ids.
    if (index.data(KindRole).toInt() == ContactGroupNode) {
        editGroup(index);
        return;
    }
    bool ok = false;
    const AddressBook stored = Manager::instance()->addressBook(index.data(IdRole).toInt(), &ok);
    // Checked on the stored book, because a double-click gets here for collected books as well.
    if (!ok || stored.isCollected())
        return;
    NewAddressBookDialog dialog;
    dialog.setAddressBook(stored);
    if (!UserPrompt::instance()->exec(&dialog))
        return;
    const AddressBook renamed = dialog.addressBook();
    if (!Manager::instance()->editAddressBook(renamed)) {
        UserPrompt::instance()->warning(this, appName(), tr("Can't rename Address book!"));
        return;
    }
    // Changing the text in place keeps the selection and the loaded contacts, unlike a rebuild
    // with fillBooksTree.
    if (QStandardItem *item = m_treeModel->itemFromIndex(index))
        item->setText(renamed.name());
}

// ---- Groups

void AddressBookWindow::onNewGroupClicked()
{
    QStandardItem *item = currentTreeItem();
    if (!item)
        return;
    GroupPropertiesDialog dialog;
    // The current node may be a group, in which case bookIdOfItem goes up to its parent: with
    // group 7 of book 3 current, the new group is created for book 3.
    dialog.setAddressBookId(bookIdOfItem(item));
    if (UserPrompt::instance()->exec(&dialog) == QDialog::Accepted)
        fillBooksTree();
}

void AddressBookWindow::onEditGroupClicked()
{
    editGroup(ui->booksTreeView->currentIndex());
}

void AddressBookWindow::onDeleteGroupClicked()
{
    deleteGroup(ui->booksTreeView->currentIndex());
}

void AddressBookWindow::editGroup(const QModelIndex &index)
{
    // The toolbar slot passes the current index unchecked, so an invalid index or a book is turned
    // away here.
    if (!index.isValid() || index.data(KindRole).toInt() != ContactGroupNode)
        return;
    GroupPropertiesDialog dialog;
    dialog.setGroup(index.data(IdRole).toInt());
    if (UserPrompt::instance()->exec(&dialog) == QDialog::Accepted)
        fillBooksTree();
}

void AddressBookWindow::deleteGroup(const QModelIndex &index)
{
    if (!index.isValid() || index.data(KindRole).toInt() != ContactGroupNode)
        return;
    const int groupId = index.data(IdRole).toInt();
    // Missing item data reads as 0, so 0 is not taken for the id of a group.
    if (groupId == 0)
        return;
    if (!UserPrompt::instance()->question(
            this, tr("Delete group of addresses"), tr("Delete selected group of contacts?")))
        return;
    if (!Manager::instance()->removeAddressGroup(groupId)) {
        logger.error(this) << "Failed to remove group of addresses";
        return;
    }
    // Must be worked out before the row goes, since index no longer refers to this group
    // afterwards.
    const bool wasCurrent = ui->booksTreeView->currentIndex() == index;
    {
        const QSignalBlocker blocker(ui->booksTreeView->selectionModel());
        m_treeModel->removeRow(index.row(), index.parent());
    }
    if (wasCurrent || !ui->booksTreeView->selectionModel()->hasSelection())
        showTreeIndex(ui->booksTreeView->currentIndex());
}

// Makes the given node current and reloads the table even if that node was current already. An
// invalid index falls back to the first book, and an empty tree clears the table and disables the
// buttons tied to a node.
void AddressBookWindow::showTreeIndex(const QModelIndex &index)
{
    QItemSelectionModel *selection = ui->booksTreeView->selectionModel();
    {
        const QSignalBlocker blocker(selection);
        // clear() resets the current index along with the selection; it is blocked so that the
        // table isn't reloaded for this in-between state.
        selection->clear();
    }
    const QModelIndex target = index.isValid() ? index : m_treeModel->index(0, 0);
    if (target.isValid()) {
        // From an empty selection this always reports a change, so the
        // table follows the new current item.
        ui->booksTreeView->setCurrentIndex(target);
    } else {
        clearContactsTable();
        onCurrentBookChanged();
    }
}

// ---- Wizards

void AddressBookWindow::importContacts()
{
    ImportContactsWizard importWizard;
    // A cancelled import ends here: no invitation is offered and the tree keeps its selection.
    if (UserPrompt::instance()->exec(&importWizard) != QDialog::Accepted)
        return;
    logger.debug(this) << "contacts importer done successfully";
    InviteContactsWizard inviteWizard;
    UserPrompt::instance()->exec(&inviteWizard);
    // The tree is rebuilt after both wizards, whatever the result of the invitation.
    fillBooksTree();
}

void AddressBookWindow::inviteContacts()
{
    InviteContactsWizard wizard;
    UserPrompt::instance()->exec(&wizard);
    activateWindow();
    raise();
}

// ---- Tree menu and drops

void AddressBookWindow::contextMenuOfBooksTree(const QPoint &pos)
{
    const QModelIndex index = ui->booksTreeView->indexAt(pos);
    QMenu menu(this);
    QAction *newBook = nullptr;
    QAction *newContact = nullptr;
    QAction *rename = nullptr;
    QAction *remove = nullptr;
    if (index.isValid()) {
        newContact = menu.addAction(menuIcon("add-new-contact.png"), tr("New Contact"));
        menu.addSeparator();
        rename = menu.addAction(tr("Rename"));
        remove = menu.addAction(menuIcon("delete-book.png"), tr("Delete"));
        menu.addSeparator();
        // Groups don't carry this role, so their entries stay enabled even under a collected book.
        if (index.data(CollectedRole).toBool()) {
            rename->setEnabled(false);
            remove->setEnabled(false);
            newContact->setEnabled(false);
        }
    } else {
        newBook = menu.addAction(menuIcon("add-book.png"), tr("New Book"));
    }
    QAction *chosen = UserPrompt::instance()->execMenu(&menu, ui->booksTreeView->viewport()->mapToGlobal(pos));
    // This return is needed before the comparisons: the actions not added to this menu are null,
    // so a dismissed menu would match the first of them and open a dialog.
    if (!chosen)
        return;
    if (chosen == newBook)
        showNewBookDialog();
    else if (chosen == newContact)
        showNewContactDialog();
    else if (chosen == rename)
        renameAddressBook(index);
    else if (chosen == remove)
        removeAddressBook();
}

bool AddressBookWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui->contactsTableView->viewport() && event->type() == QEvent::Resize)
        scheduleContactsFit();
    // Drops on the tree end here and don't reach the view, so its own drop handling can't alter
    // the model. Those coming from the contacts table are carried out, while others are swallowed
    // without effect.
    if (watched == ui->booksTreeView->viewport() && event->type() == QEvent::Drop) {
        auto *drop = static_cast<QDropEvent *>(event);
        if (drop->source() == ui->contactsTableView)
            handleContactsDropEvent(drop);
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

bool AddressBookWindow::closeComposers()
{
    // The composers opened here are our children and would go with us
    // unasked: each closes through its own close first, which offers to
    // keep an unsent text as a draft. One that stays open keeps us open.
    const QList<SendMailForm *> composers = findChildren<SendMailForm *>(QString(), Qt::FindDirectChildrenOnly);
    for (SendMailForm *composer : composers) {
        // Hidden composers are passed over. Those closed before one refuses stay closed: if the
        // first of two closes and the second doesn't, the result is false with one composer left.
        if (composer->isVisible() && !composer->close())
            return false;
    }
    return true;
}

void AddressBookWindow::closeEvent(QCloseEvent *event)
{
    if (!closeComposers()) {
        event->ignore();
        return;
    }
    // Saved once the composers have agreed, so a refused close writes nothing. The base closeEvent
    // isn't called, as it would go through reject() and so run the steps in done() a second time.
    saveTableColumnsState();
    event->accept();
}

void AddressBookWindow::done(int result)
{
    // Escape ends a dialog through reject() and done(), which bypass
    // closeEvent: the same steps as closing apply.
    if (!closeComposers())
        return;
    // Returning above without reaching QDialog::done is what keeps the window open when a composer
    // refuses to close.
    saveTableColumnsState();
    QDialog::done(result);
}
