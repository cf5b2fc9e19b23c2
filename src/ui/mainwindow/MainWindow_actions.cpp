// What the main window does to messages of the list: the row context menu,
// read and favorite marks, spam with the sender blacklist, Trash and
// Restore, permanent deletion and emptying Trash (pool tasks behind a busy
// dialog), moves by menu and by dragging onto the accounts tree, and the
// mouse and key handling of the views.
#include "MainWindow.h"
#include "ui_MainWindow.h"

#include "KeptMessage.h"
#include "MessageItem.h"
#include "MessagesListModel.h"
#include "NamedLogger.h"
#include "ProgressDialog.h"
#include "ReadMailForm.h"
#include "ReadMarkQueue.h"
#include "StoreDamage.h"
#include "StoreRemovals.h"
#include "StoreSpace.h"
#include "StoreWriteNotice.h"
#include "UserPrompt.h"
#include "Utils.h"

#include <functional>

#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QFutureWatcher>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QSet>
#include <QStandardItemModel>
#include <QtConcurrent>

static NamedLogger logger("MainWindow");

namespace {

// The message id of a table row (column 0). Not "IdRole": inside the
// window's members that name is the tree's id role.
constexpr int RowIdRole = Qt::UserRole + 4;
// These four flags sit on the column 0 item of a table row. The list view keeps no such roles:
// there rowFlag uses the same numbers only as case labels and asks the MessageItem, so callers
// pass one role for both views.
constexpr int ReadRole = Qt::UserRole + 8;
constexpr int DeletedRole = Qt::UserRole + 9;
constexpr int SpamRole = Qt::UserRole + 10;
constexpr int FavoriteRole = Qt::UserRole + 11;
constexpr int SortRole = Qt::UserRole + 12;

// The codes travel in QAction::data. They start at 1 because an action without data converts to 0,
// which processMenuActionOfMessage lets fall to its default branch. The folder entries of "Move
// to" share MoveAction and carry their destination in properties.
enum MessageAction {
    OpenAction = 1,
    SavePdfAction,
    SpamAction,
    TrashAction,
    DeletePermanentlyAction,
    ReadAction,
    FavoriteAction,
    ReplyAction,
    ReplyAllAction,
    ForwardAction,
    MoveAction,
    SaveMessageAction,
};

// Applies change to every message of the parent's conversation and stores
// it; a message that cannot be read is skipped, the first failed write
// stops. "state" names the changed flag in the log. The members are read as
// rows: their own members are not needed.
bool editReferencedEmails(const Email &parent, const char *state, const std::function<void(Email &)> &change)
{
    Manager *manager = Manager::instance();
    for (int id : parent.referencedEmailIds()) {
        bool ok = false;
        Email email = manager->emailRow(id, &ok);
        if (!ok) {
            logger.error() << "failed to get referenced email with id:" << id << "parent email id:" << parent.id();
            continue;
        }
        change(email);
        if (!manager->editEmail(email)) {
            const QByteArray text = "failed to set referenced email's " + QByteArray(state) + " state. id:";
            logger.error() << text.constData() << id << "parent email id:" << parent.id();
            // Members written before this one keep their change, since each is stored by its own
            // editEmail call and nothing here takes it back. The caller only learns that the
            // conversation was not fully stored.
            return false;
        }
    }
    return true;
}

QIcon image(const QString &name)
{
    return QIcon(QStringLiteral(":/res/images/") + name);
}

QIcon favoriteIcon(bool favorite)
{
    const QString name = favorite ? QStringLiteral("favorite.png") : QStringLiteral("favorite-off.png");
    return QIcon(QPixmap(QStringLiteral(":/res/images/") + name).scaled(16, 16));
}

// The text is looked up in the MainWindow translation context at run time and shown as passed when
// no translation is found. The menu owns the new action, and the code set on it is what
// processMenuActionOfMessage switches on.
QAction *addCodeAction(QMenu *menu, const char *text, const QString &icon, int code)
{
    QAction *action = menu->addAction(image(icon), MainWindow::tr(text));
    action->setData(code);
    return action;
}

// The class is tested before the id because the ids of standard and custom folders are separate
// numberings: a custom folder with the same number as Sent must not count as one. The menu and
// dropRefusal both use this to keep such messages out of Spam.
bool isSentFolder(int folderClass, int folderId)
{
    return folderClass == MainWindow::StandardFolderClass
        && (folderId == MainWindow::Outbox || folderId == MainWindow::Drafts || folderId == MainWindow::Sent);
}

} // namespace

// ---- Rows of the shown view

QModelIndex MainWindow::currentMessageIndex() const
{
    if (isListView())
        return ui->messagesListView->currentIndex();
    // The table's current cell can lie in any column, while the id and the flags are kept in
    // column 0, so the index is moved there. Without a current cell the row is -1 and the model
    // gives back an invalid index, which callers test for.
    return tableModel->index(ui->messagesTableView->currentIndex().row(), 0);
}

QModelIndex MainWindow::messageIndexOfRow(int row) const
{
    return isListView() ? listModel->index(row, 0) : tableModel->index(row, 0);
}

// Answers -1 when there is no such row or item. Real ids are above 0, so callers that collect ids
// for a write filter with "id > 0".
int MainWindow::emailIdForIndex(const QModelIndex &index) const
{
    if (!index.isValid())
        return -1;
    if (isListView()) {
        MessageItem *item = listModel->item(index.row());
        return item ? item->id() : -1;
    }
    QStandardItem *item = tableModel->item(index.row(), 0);
    return item ? item->data(RowIdRole).toInt() : -1;
}

// The member ids are those the row was filled with, not a fresh query: the list takes them from
// the item's Email, the table from its own role in column 0. An unknown row has an empty list.
QList<int> MainWindow::rowMembers(const QModelIndex &index) const
{
    if (!index.isValid())
        return {};
    if (isListView()) {
        MessageItem *item = listModel->item(index.row());
        return item ? item->email().referencedEmailIds() : QList<int>();
    }
    QStandardItem *item = tableModel->item(index.row(), 0);
    return item ? item->data(RowMembersRole).value<QList<int>>() : QList<int>();
}

// Both the id and the conversation members come from the row, so the message is read together with
// the conversation the user sees there, and its referencedEmailIds can be used for changes to the
// whole row.
Email MainWindow::rowEmail(const QModelIndex &index, bool *ok) const
{
    return PreviewReader::storedMessage(emailIdForIndex(index), rowMembers(index), ok);
}

// Finds a row by message id rather than by position, which still works after the page was read
// again. The table search starts at row 0 and stops at the first exact hit in column 0; an empty
// table or an id not on the page gives an invalid index.
QModelIndex MainWindow::shownRowOf(int emailId) const
{
    if (isListView()) {
        const QModelIndexList found = listModel->indexesOfEmail(emailId);
        return found.isEmpty() ? QModelIndex() : found.first();
    }
    const QModelIndexList found = tableModel->match(tableModel->index(0, 0), RowIdRole, emailId, 1, Qt::MatchExactly);
    return found.isEmpty() ? QModelIndex() : found.first();
}

// A message on the page is read through its row, with that row's members. One that is not on the
// page is asked from the Manager by id, so callers need not care whether the message is currently
// shown.
Email MainWindow::shownEmail(int emailId, bool *ok) const
{
    const QModelIndex row = shownRowOf(emailId);
    return row.isValid() ? rowEmail(row, ok) : Manager::instance()->email(emailId, ok);
}

// A missing row or an unknown role gives an invalid QVariant, which toBool turns into false. Such
// a row therefore reads as unread, not spam, not deleted and not favorite. Any column of the index
// will do, since only its row is used.
QVariant MainWindow::rowFlag(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return QVariant();
    if (!isListView()) {
        QStandardItem *item = tableModel->item(index.row(), 0);
        return item ? item->data(role) : QVariant();
    }
    MessageItem *item = listModel->item(index.row());
    if (!item)
        return QVariant();
    switch (role) {
    case ReadRole:
        return item->isRead();
    case DeletedRole:
        return item->isDeleted();
    case SpamRole:
        return item->isSpam();
    case FavoriteRole:
        return item->isMarked();
    default:
        return QVariant();
    }
}

bool MainWindow::isRowRead(const QModelIndex &index) const
{
    return rowFlag(index, ReadRole).toBool();
}

// Goes from the top in the order of the model and stops at the first unread row; an invalid index
// means that every row is read or that there are none.
QModelIndex MainWindow::firstUnreadRow() const
{
    const int rows = isListView() ? listModel->rowCount() : tableModel->rowCount();
    for (int row = 0; row < rows; ++row) {
        const QModelIndex index = messageIndexOfRow(row);
        if (!isRowRead(index))
            return index;
    }
    return QModelIndex();
}

// Changes only what is shown; storing is up to storeReadMark. In the table the flag belongs to
// column 0 alone, but the font has to change in each column or the row would be half bold. On
// QFont's weight scale 50 is normal and 75 is bold.
void MainWindow::setRowRead(const QModelIndex &index, bool isRead)
{
    if (isListView()) {
        if (MessageItem *item = listModel->item(index.row())) {
            item->setIsRead(isRead);
            listModel->setData(index, QVariant::fromValue(item));
        }
        return;
    }
    for (int column = 0; column < tableModel->columnCount(); ++column) {
        QStandardItem *item = tableModel->item(index.row(), column);
        if (!item)
            continue;
        if (column == 0)
            item->setData(isRead, ReadRole);
        QFont font = item->font();
        font.setWeight(isRead ? 50 : 75);
        item->setFont(font);
    }
}

// Display only, like setRowRead: callers write to the store first and call this after it
// succeeded. In the table the flag and the icon are set together, because the click on the icon
// reads the flag to decide the next state.
void MainWindow::setRowFavorite(const QModelIndex &index, bool isFavorite)
{
    if (isListView()) {
        if (MessageItem *item = listModel->item(index.row())) {
            item->setIsMarked(isFavorite);
            listModel->setData(index, QVariant::fromValue(item));
        }
        return;
    }
    if (QStandardItem *item = tableModel->item(index.row(), 0)) {
        item->setData(isFavorite, FavoriteRole);
        item->setIcon(favoriteIcon(isFavorite));
    }
}

// ---- Context menu

QModelIndex MainWindow::indexOfMessageAtPoint(const QPoint &pos)
{
    if (isListView())
        return ui->messagesListView->indexAt(pos);
    return ui->messagesTableView->indexAt(pos);
}

QPoint MainWindow::mapToGlobalByViewMode(const QPoint &pos)
{
    if (isListView())
        return ui->messagesListView->viewport()->mapToGlobal(pos);
    return ui->messagesTableView->viewport()->mapToGlobal(pos);
}

void MainWindow::contextMenuOfMessagesTable(const QPoint &pos)
{
    // A menu event from above or below the view (a release outside it) is
    // none of its rows'.
    QAbstractItemView *view = isListView() ? static_cast<QAbstractItemView *>(ui->messagesListView)
                                           : static_cast<QAbstractItemView *>(ui->messagesTableView);
    const QModelIndex index = indexOfMessageAtPoint(pos);
    if (!index.isValid() || !view->viewport()->rect().contains(pos))
        return;
    // The selection has to be settled before the menu is built: buildMenuForMessage counts the
    // selected rows to decide on the single message entries, and most commands then act on that
    // selection.
    selectRowForMenu(index);
    QMenu menu;
    menu.setObjectName(QStringLiteral("messageMenu"));
    buildMenuForMessage(index.row(), &menu);
    // The chosen action belongs to the menu on the stack, so it must be handled before this
    // function returns. A menu closed without a choice is expected to give null, which the next
    // call ignores.
    QAction *chosen = UserPrompt::instance()->execMenu(&menu, mapToGlobalByViewMode(pos));
    processMenuActionOfMessage(index.row(), chosen);
}

void MainWindow::buildMenuForMessage(int row, QMenu *menu)
{
    // Labels and icons follow the flags of the row the menu was opened on, even when several rows
    // are selected. Only the number of selected rows decides whether the entries for a single
    // message appear.
    const QModelIndex index = messageIndexOfRow(row);
    const bool read = rowFlag(index, ReadRole).toBool();
    const bool spam = rowFlag(index, SpamRole).toBool();
    const bool deleted = rowFlag(index, DeletedRole).toBool();
    const bool favorite = rowFlag(index, FavoriteRole).toBool();
    const bool several = selectedMessageRows().size() > 1;
    int profileId, folderId = 0, folderClass = 0, nodeKind = 0;
    const bool folderSelected = currentFolder(profileId, folderId, folderClass, nodeKind);
    const bool fromSentFolder = folderSelected && isSentFolder(folderClass, folderId);

    addCodeAction(menu, "Open", QStringLiteral("envelope-open.png"), OpenAction);
    addCodeAction(menu, "Save to PDF", QStringLiteral("save.png"), SavePdfAction);
    // A message whose text cannot be shown is kept whole: its text tells to save it.
    if (!several && KeptMessage::isKept(emailIdForIndex(index)))
        addCodeAction(menu, "Save Message", QStringLiteral("save.png"), SaveMessageAction);
    menu->addSeparator();
    // A reply or a forward starts from one message, so these entries are left out for a larger
    // selection instead of silently taking one of its rows.
    if (!several) {
        addCodeAction(menu, "Reply", QStringLiteral("reply.png"), ReplyAction);
        addCodeAction(menu, "Reply to All", QStringLiteral("reply-all.png"), ReplyAllAction);
        addCodeAction(menu, "Forward", QStringLiteral("forward.png"), ForwardAction);
        menu->addSeparator();
    }
    // The spam command also puts the From address on the blacklist. In Outbox, Drafts and Sent
    // that address would be the user's own, so the entry is not offered there.
    if (!fromSentFolder)
        addCodeAction(menu, spam ? "Not Spam" : "Spam", QStringLiteral("spam.png"), SpamAction);
    // Restore and Move To Trash share TrashAction because the command toggles:
    // toggleMessageDeletedState flips the stored flag, so only the label differs. Permanent
    // deletion is offered only for a message that is already in Trash.
    if (deleted) {
        addCodeAction(menu, "Delete Permanently", QStringLiteral("delete-permanently.png"), DeletePermanentlyAction);
        addCodeAction(menu, "Restore", QStringLiteral("undelete.png"), TrashAction);
    } else {
        addCodeAction(menu, "Move To Trash", QStringLiteral("delete.png"), TrashAction);
    }
    menu->addSeparator();
    // The label names the state the command will bring about, not the present one: an unread row
    // offers "Mark as Read".
    addCodeAction(menu, read ? "Mark as Unread" : "Mark as Read",
        read ? QStringLiteral("envelope-closed.png") : QStringLiteral("envelope-open.png"), ReadAction);
    addCodeAction(menu, favorite ? "Not Favorite" : "Favorite",
        favorite ? QStringLiteral("favorite-off.png") : QStringLiteral("favorite.png"), FavoriteAction);
    menu->addSeparator();

    QMenu *moveMenu = menu->addMenu(tr("Move to"));
    moveMenu->setObjectName(QStringLiteral("moveMenu"));
    for (int accountRow = 0; accountRow < accountsModel->rowCount(); ++accountRow) {
        QStandardItem *account = accountsModel->item(accountRow);
        QMenu *accountMenu = moveMenu->addMenu(account->icon(), account->text());
        // The account id is put on the submenu's own action. A folder entry below it knows only
        // its folder, and processMenuActionOfMessage climbs from the entry to this submenu to
        // learn the account.
        accountMenu->menuAction()->setData(account->data(IdRole));
        for (int child = 0; child < account->rowCount(); ++child) {
            QStandardItem *folder = account->child(child);
            const int folderClassOf = folder->data(FolderClassRole).toInt();
            const int folderIdOf = folder->data(IdRole).toInt();
            // Outbox and Important are never offered as destinations, and Spam is missing when the
            // messages come from Outbox, Drafts or Sent. The class test keeps a custom folder with
            // the same number in the menu.
            if (folderClassOf == StandardFolderClass
                && (folderIdOf == Outbox || folderIdOf == Important || (folderIdOf == Spam && fromSentFolder)))
                continue;
            if (folderClassOf != StandardFolderClass && folderClassOf != CustomFolderClass)
                continue;
            QAction *action = accountMenu->addAction(folder->text());
            action->setData(MoveAction);
            action->setProperty("folder_type", folderClassOf);
            action->setProperty("folder_id", folderIdOf);
        }
    }
}

void MainWindow::processMenuActionOfMessage(int row, QAction *const action)
{
    const QModelIndex index = messageIndexOfRow(row);
    // A null action is a menu that was dismissed. The row is checked as well, because the index is
    // rebuilt from a plain row number after the menu has closed.
    if (!action || !index.isValid())
        return;
    switch (action->data().toInt()) {
    case OpenAction:
        // Open, the save entries and the reply entries act on this one row, while the spam, Trash,
        // read, favorite, deletion and move entries act on the whole selection or take their rows
        // from it.
        if (!rowFlag(index, ReadRole).toBool())
            setMessageStatusRead(index, true);
        openMessage(index);
        break;
    case SavePdfAction:
        saveEmailAsPdf(index);
        break;
    case SaveMessageAction:
        KeptMessage::save(this, emailIdForIndex(index));
        break;
    case SpamAction:
        setSelectedMessagesStatusSpam();
        break;
    case TrashAction:
        setSelectedMessagesStatusDelete();
        break;
    case DeletePermanentlyAction:
        deletePermanently();
        selectMailbox();
        break;
    case ReadAction:
        setMessagesStatusRead();
        break;
    case FavoriteAction:
        setMessagesStatusFavorite();
        break;
    case ReplyAction:
        openReplyComposer(emailIdForIndex(index));
        break;
    case ReplyAllAction:
        openReplyAllComposer(emailIdForIndex(index));
        break;
    case ForwardAction:
        openForwardComposer(emailIdForIndex(index));
        break;
    case MoveAction: {
        // QMenu::addAction made the account's submenu the parent of the entry, and that submenu's
        // action holds the account id. Creating the entry under another parent would lose the
        // destination account.
        auto *parentMenu = qobject_cast<QMenu *>(action->parent());
        if (!parentMenu)
            return;
        const int profileId = parentMenu->menuAction()->data().toInt();
        const int folderClass = action->property("folder_type").toInt();
        const int folderId = action->property("folder_id").toInt();
        // Only the messages of the rows themselves are collected; moveMessagesToFolder adds the
        // rest of their conversations on its own and treats them differently from the chosen ones.
        QList<int> ids;
        for (const QModelIndex &selected : selectedMessageRows())
            ids << emailIdForIndex(selected);
        if (moveMessagesToFolder(ids, profileId, folderId, folderClass == StandardFolderClass)) {
            selectMailbox();
        } else {
            UserPrompt::instance()->warning(
                this, QCoreApplication::applicationName(), tr("Can not move email to destination folder."));
        }
        break;
    }
    default:
        break;
    }
}

void MainWindow::selectRowForMenu(const QModelIndex &index)
{
    // The menu acts on the row it was opened on: a row outside the selection
    // becomes the selected and current one first, so the preview shows what
    // the menu's commands act on. A row of the selection keeps the selection.
    QAbstractItemView *view = isListView() ? static_cast<QAbstractItemView *>(ui->messagesListView)
                                           : static_cast<QAbstractItemView *>(ui->messagesTableView);
    QItemSelectionModel *selection = view->selectionModel();
    if (!selection->isRowSelected(index.row(), index.parent()))
        selection->setCurrentIndex(
            index.sibling(index.row(), 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// Tells which message to show once the selected rows are gone, so it must be called while they are
// still in the model. With rows 0 to 5 and rows 1 and 3 selected, last is 3 and row 4 is taken.
// With rows 3 to 5 selected nothing follows, so the search goes up from first - 1 and takes row 2.
// With all rows selected the answer is 0, meaning no message.
int MainWindow::messageIdAfterSelectedRows() const
{
    const QModelIndexList selected = selectedMessageRows();
    if (selected.isEmpty())
        return 0;
    QSet<int> leaving;
    int first = selected.first().row();
    int last = first;
    for (const QModelIndex &index : selected) {
        leaving.insert(index.row());
        first = qMin(first, index.row());
        last = qMax(last, index.row());
    }
    const int rows = isListView() ? listModel->rowCount() : tableModel->rowCount();
    for (int row = last + 1; row < rows; ++row) {
        if (!leaving.contains(row))
            return emailIdForIndex(messageIndexOfRow(row));
    }
    for (int row = first - 1; row >= 0; --row) {
        if (!leaving.contains(row))
            return emailIdForIndex(messageIndexOfRow(row));
    }
    return 0;
}

void MainWindow::selectNextRowAfterRemoval()
{
    // The page read again after the change selects and shows the folder's
    // remembered message: the row after the leaving ones, else the one
    // before them.
    int profileId = 0, folderId = 0, folderClass = 0, nodeKind = 0;
    if (currentFolder(profileId, folderId, folderClass, nodeKind))
        setSelectedEmailIdForFolder(profileId, folderClass, folderId, messageIdAfterSelectedRows());
}

// ---- Read and favorite

void MainWindow::setMessageStatusRead(const QModelIndex &index)
{
    setMessageStatusRead(index, true);
}

void MainWindow::setMessageStatusRead(const QModelIndex &index, bool isRead)
{
    // A row already in the wanted state ends here, so showing a read message again queues no write
    // and recounts nothing.
    if (!index.isValid() || rowFlag(index, ReadRole).toBool() == isRead)
        return;
    const int emailId = emailIdForIndex(index);
    if (emailId <= 0)
        return;
    // The window marks what it shows on its own: no box asks for a retry at
    // each message shown.
    storeReadMark({ index }, QList<int>() << emailId << rowMembers(index), isRead, StoreChange::OnItsOwn);
}

void MainWindow::setMessagesStatusRead()
{
    const QModelIndex current = currentMessageIndex();
    if (!current.isValid())
        return;
    // The current row decides the direction for the whole selection: if it is unread, all the
    // selected rows become read, including those that already were. The rows are not toggled one
    // by one.
    const bool isRead = !rowFlag(current, ReadRole).toBool();
    const QModelIndexList rows = selectedMessageRows();
    QList<int> ids;
    for (const QModelIndex &row : rows) {
        const int id = emailIdForIndex(row);
        if (id == 0)
            continue;
        // The store gets the message of the row and all members of its conversation, while the
        // display is changed by row. A conversation of 7 with members 5 and 6 adds 7, 5, 6 here
        // but marks one row.
        ids << id << rowMembers(row);
    }
    // Remembers the message the user has just marked unread, and forgets it when the selection is
    // marked read. A true answer means only that the write was queued; if the store refuses it
    // later, the callback in storeReadMark clears the id again.
    if (storeReadMark(rows, ids, isRead, StoreChange::Asked))
        markedUnreadEmailId = isRead ? 0 : emailIdForIndex(current);
}

// Rows are what changes on screen, ids what is written, and ids normally holds more messages than
// there are rows. The answer false means that the write was not even tried and the rows were left
// alone; true means it was queued, with the result following in the callback.
bool MainWindow::storeReadMark(const QModelIndexList &rows, const QList<int> &ids, bool isRead, StoreChange change)
{
    // The ids of the messages the rows show, for the rows of a page read again
    // meanwhile.
    QList<int> shownIds;
    for (const QModelIndex &row : rows)
        shownIds << emailIdForIndex(row);
    // Looks each row up again by message id at every call. The callback can run after the page was
    // filled anew, when the indexes passed in no longer point at the same messages; ids that have
    // left the page are skipped.
    const auto showStored = [this, shownIds](bool read) {
        for (int id : shownIds) {
            const QModelIndex row = shownRowOf(id);
            if (row.isValid())
                setRowRead(row, read);
        }
    };
    // Takes the folder that is current in the tree when the write is done, not the one that was
    // current when the mark was made, as the user may have moved on meanwhile.
    const auto countAgain = [this] {
        const QModelIndex folder = ui->accountsTreeView->selectionModel()->currentIndex();
        if (QStandardItem *folderItem = accountsModel->itemFromIndex(folder))
            updateUnreadCount(folderItem->parent(), folderItem);
    };
    const QString fullText = tr("Not enough free disk space: the read marks of the messages you open are not stored "
                                "until there is room.");
    if (StoreDamage::found() || StoreSpace::full()) {
        // No try can take it now: the rows keep what is stored.
        tellStoreWriteFailed(this, change, change == StoreChange::OnItsOwn ? fullText : QString());
        return false;
    }
    // The write can wait for the disk or for another writer (a cold page
    // cache, a busy disk): the window does not. The mark is shown at once
    // and written on the queue's thread; if the store does not keep it, the
    // rows go back to what is stored and the user is told.
    showStored(isRead);
    // The callback captures its values by copy, since it outlives this function. Rows are touched
    // only with "latest" set, so the answer to an older mark does not overwrite what a newer one
    // shows, but counting and telling the user happen either way.
    readMarks->add(
        ids, isRead, [this, showStored, countAgain, change, fullText, isRead, shownIds](bool stored, bool latest) {
            if (stored) {
                countAgain();
                if (latest)
                    showStored(isRead);
                return;
            }
            if (latest) {
                showStored(!isRead);
                if (!isRead && shownIds.contains(markedUnreadEmailId))
                    markedUnreadEmailId = 0;
            }
            // A mark the window made itself reports in the status bar and passes the text about
            // disk space along; one the user asked for goes to tellStoreWriteFailed without a text
            // of its own.
            if (change == StoreChange::OnItsOwn) {
                ui->statusBar->showMessage(tr("The read mark of the message could not be stored: the message is shown "
                                              "as it is stored."));
                tellStoreWriteFailed(this, change, fullText);
            } else {
                tellStoreWriteFailed(this, change);
            }
        });
    return true;
}

bool MainWindow::setMessageStatusFavorite(int row)
{
    return setMessageStatusFavorite(row, true);
}

bool MainWindow::setMessageStatusFavorite(int row, bool isFavorite)
{
    const QModelIndex index = messageIndexOfRow(row);
    bool ok = false;
    // Read as a row, without the conversation: a click on the icon changes this one message and
    // leaves the other members as they are.
    Email email = Manager::instance()->emailRow(emailIdForIndex(index), &ok);
    if (!ok)
        return false;
    email.setIsMarked(isFavorite);
    if (Manager::instance()->editEmail(email)) {
        if (!isListView()) {
            if (QStandardItem *item = tableModel->item(row, 0))
                item->setData(isFavorite, SortRole);
        }
        setRowFavorite(index, isFavorite);
    } else {
        tellStoreWriteFailed(this);
    }
    int profileId, folderId = 0, folderClass = 0, nodeKind = 0;
    const bool folderSelected = currentFolder(profileId, folderId, folderClass, nodeKind);
    // In the Favorite folder itself a changed mark decides whether the message still belongs on
    // the page, so the page is filled again. In other folders the changed icon is enough.
    if (folderSelected && folderClass == StandardFolderClass && folderId == Favorite)
        fillMessages(profileId, folderId, folderClass, nodeKind, false);
    QStandardItem *account = accountItemById(profileId);
    updateUnreadCount(account, folderItemOf(account, Favorite, true));
    return folderSelected;
}

void MainWindow::setMessagesStatusFavorite()
{
    const QModelIndex current = currentMessageIndex();
    if (!current.isValid())
        return;
    // As with read marks, the current row gives the direction for the whole selection, so a mixed
    // selection ends up uniform.
    const bool isFavorite = !rowFlag(current, FavoriteRole).toBool();
    const QModelIndexList rows = selectedMessageRows();
    QList<int> ids;
    for (const QModelIndex &row : rows)
        ids << emailIdForIndex(row);
    // All messages go to the store in one call, and the icons change only after it succeeded. This
    // is the reverse of storeReadMark, which shows first and takes back later, so a refusal here
    // needs no undoing on screen.
    if (!Manager::instance()->setEmailsFavoriteState(ids, isFavorite)) {
        tellStoreWriteFailed(this);
        return;
    }
    for (const QModelIndex &row : rows)
        setRowFavorite(row, isFavorite);
    int profileId, folderId = 0, folderClass = 0, nodeKind = 0;
    const bool folderSelected = currentFolder(profileId, folderId, folderClass, nodeKind);
    if (folderSelected && folderClass == StandardFolderClass && folderId == Favorite)
        fillMessages(profileId, folderId, folderClass, nodeKind, false);
    QStandardItem *account = accountItemById(profileId);
    updateUnreadCount(account, folderItemOf(account, Favorite, true));
}

// ---- Spam

bool MainWindow::setReferencedEmailsSpamState(const Email &parent, bool isSpam)
{
    return editReferencedEmails(parent, "spam", [isSpam](Email &email) {
        email.setIsSpam(isSpam);
        if (isSpam)
            email.setIsDeleted(false);
    });
}

void MainWindow::setSelectedMessagesStatusSpam()
{
    const QModelIndexList rows = selectedMessageRows();
    // Nothing selected: nothing to report.
    if (rows.isEmpty())
        return;
    const bool wasSpam = rowFlag(rows.first(), SpamRole).toBool();
    // Taken before the loop and before the page is filled again, while the leaving rows still have
    // their neighbours in the model.
    const int nextId = messageIdAfterSelectedRows();
    Manager *manager = Manager::instance();
    QStringList addresses;
    int profileId = 0;
    bool lastRead = false;
    bool stored = true;
    for (const QModelIndex &row : rows) {
        Email email = rowEmail(row, &lastRead);
        if (!lastRead)
            continue;
        email.setIsSpam(!email.isSpam());
        if (email.isSpam())
            email.setIsDeleted(false);
        // The sender is blocked (or let through again) only with a message
        // whose change was stored.
        const bool edited = manager->editEmail(email);
        // The order of the operands matters. "stored" stands last so that an earlier failure does
        // not keep the members of this conversation from being changed, yet is still remembered.
        // If the message itself was not written, its members are left alone.
        stored = edited && setReferencedEmailsSpamState(email, email.isSpam()) && stored;
        const QString address = Utils::extractEmailAddress(email.fromAddress());
        if (edited && !address.isEmpty())
            addresses << address;
        profileId = email.profileId();
    }
    if (!stored)
        tellStoreWriteFailed(this);
    // Several messages of one sender give one address, so the blacklist call below gets each
    // sender once.
    addresses.removeDuplicates();
    if (!addresses.isEmpty()) {
        if (wasSpam)
            manager->removeSpamAddresses(addresses);
        else
            manager->addSpamAddresses(addresses);
    }
    QStandardItem *account = accountItemById(profileId);
    if (!account)
        return;
    updateUnreadCounts(account);
    int currentProfile, folderId = 0, folderClass = 0, nodeKind = 0;
    if (lastRead && currentFolder(currentProfile, folderId, folderClass, nodeKind)) {
        // The rows that left leave the next one shown; a refused change
        // leaves the selection where it was.
        if (stored)
            setSelectedEmailIdForFolder(currentProfile, folderClass, folderId, nextId);
        fillMessages(currentProfile, folderId, folderClass, nodeKind, searchActive);
    }
}

// A change of the spam list can shift messages between Inbox and Spam in any account, so both
// counts are renewed for every active profile that has both folders in the tree. selectMailbox
// then takes care of the page shown.
void MainWindow::processSpamUpdated()
{
    bool ok = false;
    const QList<Profile> profiles = Manager::instance()->activeProfilesList(&ok);
    if (!ok)
        return;
    for (const Profile &profile : profiles) {
        QStandardItem *account = accountItemById(profile.id());
        QStandardItem *spam = folderItemOf(account, Spam, true);
        QStandardItem *inbox = folderItemOf(account, Inbox, true);
        if (!spam || !inbox)
            continue;
        updateUnreadCount(account, spam);
        updateUnreadCount(account, inbox);
    }
    selectMailbox();
}

// ---- Trash and Restore

bool MainWindow::setReferencedEmailsDeletedState(const Email &parent, bool isDeleted)
{
    return editReferencedEmails(parent, "deleted", [isDeleted](Email &email) {
        email.setIsDeleted(isDeleted);
        if (isDeleted)
            email.setIsSpam(false);
    });
}

// Members take the new state of this message instead of being toggled themselves. If the message
// is not deleted and one member is, both end up deleted; separate toggling would have restored
// that member. The passed Email is changed in memory even if the write fails, and a failed write
// leaves the members untouched.
bool MainWindow::toggleMessageDeletedState(Email &email)
{
    email.setIsDeleted(!email.isDeleted());
    if (email.isDeleted())
        email.setIsSpam(false);
    return Manager::instance()->editEmail(email) && setReferencedEmailsDeletedState(email, email.isDeleted());
}

// The window owns the dialog and the watcher only refers to it through the "progress" property,
// where finishBusyJob finds it. Each job started here must end in that function, or the dialog
// stays open.
void MainWindow::startBusyJob(QFutureWatcherBase *watcher, const QString &label)
{
    auto *dialog = new ProgressDialog(this);
    dialog->setLabelText(label);
    dialog->show();
    watcher->setProperty("progress", QVariant::fromValue<QObject *>(dialog));
}

// Runs inside the watcher's own finished signal, so both objects are left to the event loop with
// deleteLater; deleting the sender at once would destroy it while it is still emitting. The
// watcher stays usable until the calling slot returns.
void MainWindow::finishBusyJob(QFutureWatcherBase *watcher)
{
    if (QObject *dialog = watcher->property("progress").value<QObject *>())
        dialog->deleteLater();
    watcher->deleteLater();
}

void MainWindow::setSelectedMessagesStatusDelete()
{
    QList<int> ids;
    for (const QModelIndex &row : selectedMessageRows()) {
        const int id = emailIdForIndex(row);
        if (id > 0)
            ids << id;
    }
    Manager *manager = Manager::instance();
    int profileId = 0;
    QList<int> locked;
    for (int id : ids) {
        bool ok = false;
        const Email email = manager->emailRow(id, &ok);
        if (!ok)
            continue;
        profileId = email.profileId();
        if (email.isLocked())
            locked << id;
    }
    // Sending is stopped for the locked messages before the pool task starts to change them. The
    // ids are gathered first so that this is one call.
    if (!locked.isEmpty())
        manager->stopSendMessages(profileId, locked);

    auto *watcher = new QFutureWatcher<bool>;
    startBusyJob(watcher, tr("Processing emails, please wait a few seconds..."));
    // The finished slot gets no arguments, so what it needs later travels as properties of the
    // watcher. The next message is worked out now because the selection may be different when the
    // task ends.
    watcher->setProperty("profileId", profileId);
    watcher->setProperty("emailList", QVariant::fromValue(ids));
    watcher->setProperty("nextEmailId", messageIdAfterSelectedRows());
    // The connection is made before setFuture: a short task could be done at once, and its
    // finished signal would otherwise be missed and the dialog left open.
    connect(watcher, &QFutureWatcherBase::finished, this, &MainWindow::onSelectedMessagesStatusDeleteFinished);
    watcher->setFuture(QtConcurrent::run(this, &MainWindow::setSelectedMessagesStatusDeleteThread, ids));
}

// Runs on a pool thread and must not touch widgets or the models; it works on its own copy of the
// ids. Messages are read with email rather than emailRow, because toggleMessageDeletedState needs
// the ids of the conversation.
bool MainWindow::setSelectedMessagesStatusDeleteThread(QList<int> ids)
{
    bool stored = true;
    for (int id : ids) {
        bool found = false;
        Email email = Manager::instance()->email(id, &found);
        // The toggle stands before "&& stored", so the remaining messages are still tried after
        // one has failed. A message that cannot be found is skipped and does not count as a
        // failure.
        if (found)
            stored = toggleMessageDeletedState(email) && stored;
    }
    return stored;
}

void MainWindow::onSelectedMessagesStatusDeleteFinished()
{
    auto *watcher = dynamic_cast<QFutureWatcher<bool> *>(sender());
    if (!watcher) {
        logger.warn() << "'set selected messages status delete' future watcher is null";
        return;
    }
    const int profileId = watcher->property("profileId").toInt();
    const QList<int> ids = watcher->property("emailList").value<QList<int>>();
    const int nextId = watcher->property("nextEmailId").toInt();
    const bool stored = watcher->result();
    finishBusyJob(watcher);
    // The list is read again below: it shows what was stored.
    if (!stored)
        tellStoreWriteFailed(this);
    for (int id : ids) {
        // A message open in its own window is loaded again so that the viewer follows the new
        // state. For ids without a viewer the lookup gives null.
        if (ReadMailForm *viewer = readMailForms.value(id))
            viewer->setEmail(id);
    }
    QStandardItem *account = accountItemById(profileId);
    if (!account)
        return;
    updateUnreadCounts(account);
    int currentProfile, folderId = 0, folderClass = 0, nodeKind = 0;
    // The next message is remembered only if everything was stored; after a failure some rows stay
    // where they are and the selection remains with them. The page is filled again in both cases.
    if (!ids.isEmpty() && currentFolder(currentProfile, folderId, folderClass, nodeKind)) {
        if (stored)
            setSelectedEmailIdForFolder(currentProfile, folderClass, folderId, nextId);
        fillMessages(currentProfile, folderId, folderClass, nodeKind, searchActive);
    }
}

// Handles one message directly on the calling thread, without a pool task or a busy dialog. It
// goes through the same toggle as the selection, so the conversation follows here too.
void MainWindow::onToggleDeletedStateRequested(int emailId)
{
    bool ok = false;
    Email email = shownEmail(emailId, &ok);
    if (!ok)
        return;
    if (!toggleMessageDeletedState(email))
        tellStoreWriteFailed(this);
    resyncMessagesStatus();
}

void MainWindow::resyncMessagesStatus()
{
    int profileId, folderId = 0, folderClass = 0, nodeKind = 0;
    if (!currentFolder(profileId, folderId, folderClass, nodeKind))
        return;
    QStandardItem *account = accountItemById(profileId);
    if (!account)
        return;
    // The position is noted before the page is filled, because filling replaces the rows. With row
    // 4 of five current and four rows left, qMin(4, 3) selects row 3, the new last one.
    const int row = ui->messagesTableView->currentIndex().row();
    fillMessages(profileId, folderId, folderClass, nodeKind, searchActive);
    const int rows = isListView() ? listModel->rowCount() : tableModel->rowCount();
    ui->messagesTableView->selectRow(rows == 0 ? -1 : qMin(row, rows - 1));
    updateUnreadCounts(account);
}

// ---- Permanent deletion and emptying Trash

void MainWindow::deletePermanently()
{
    const QModelIndexList rows = selectedMessageRows();
    if (rows.isEmpty())
        return;
    if (UserPrompt::instance()->messageBox(this, QMessageBox::Question, QCoreApplication::applicationName(),
            tr("Are you sure you want to delete selected messages permanently?"), QMessageBox::Yes | QMessageBox::No)
        != QMessageBox::Yes)
        return;
    Manager *manager = Manager::instance();
    QList<int> ids;
    QSet<int> seen;
    int profileId = 0;
    // Keeps the order of the ids and drops repeats: a message can be selected itself and also be a
    // member of another selected conversation.
    auto add = [&](int id) {
        if (!seen.contains(id)) {
            seen.insert(id);
            ids << id;
        }
    };
    for (const QModelIndex &row : rows) {
        const int id = emailIdForIndex(row);
        // The selected message is added before it is read, so one that cannot be read is deleted
        // all the same; only its conversation stays unknown.
        add(id);
        bool ok = false;
        const Email email = rowEmail(row, &ok);
        if (!ok)
            continue;
        if (profileId == 0)
            profileId = email.profileId();
        // A conversation row stands for every message of the conversation
        // in Trash (the members are read in the message's own state): they
        // all go, or the row would come back showing the next one.
        if (!email.isDeleted())
            continue;
        // Only members that are in Trash and not yet completely removed go along. If message 10 in
        // Trash has member 11 in Trash and member 12 in Inbox, the ids are 10 and 11, and 12
        // stays.
        for (int member : email.referencedEmailIds()) {
            bool found = false;
            const Email other = manager->emailRow(member, &found);
            if (found && other.isDeleted() && !other.isCompletelyRemoved())
                add(member);
        }
    }
    // The next row is remembered before the task starts, while the leaving rows are still in the
    // view. The server is told next, before the pool task begins to remove the messages locally.
    selectNextRowAfterRemoval();
    manager->deleteFromServer(profileId, ids);
    auto *watcher = new QFutureWatcher<void>;
    startBusyJob(watcher, tr("Deleting emails, please wait a few seconds..."));
    watcher->setProperty("profileId", profileId);
    connect(watcher, &QFutureWatcherBase::finished, this, &MainWindow::onDeleteEmailsPermanentlyFinished);
    watcher->setFuture(QtConcurrent::run(this, &MainWindow::deleteEmailsPermanentlyThread, ids));
}

// Runs on a pool thread. Results are not collected, hence the void watcher; the page read again in
// the finished slot shows what is left.
void MainWindow::deleteEmailsPermanentlyThread(QList<int> ids)
{
    for (int id : ids)
        removeMessageCompletely(id);
}

void MainWindow::onDeleteEmailsPermanentlyFinished()
{
    auto *watcher = dynamic_cast<QFutureWatcher<void> *>(sender());
    if (!watcher) {
        logger.warn() << "'delete permanently' future watcher is null";
        return;
    }
    const int profileId = watcher->property("profileId").toInt();
    finishBusyJob(watcher);
    selectMailbox();
    QStandardItem *account = accountItemById(profileId);
    updateUnreadCount(account, folderItemOf(account, Trash, true));
}

// The leading "::" selects the free function. Without it the name would mean this member, which
// would call itself without end. Both the permanent deletion task and emptyTrash come through
// here, on pool threads.
bool MainWindow::removeMessageCompletely(int emailId)
{
    // The viewer's Delete Permanently goes through the same function.
    return ::removeMessageCompletely(emailId);
}

void MainWindow::showEmptyTrashDialog(int profileId)
{
    if (UserPrompt::instance()->messageBox(this, QMessageBox::Question, tr("Empty Trash"),
            tr("Do you really want to delete all messages from Trash?"), QMessageBox::Yes | QMessageBox::No)
        != QMessageBox::Yes)
        return;
    auto *watcher = new QFutureWatcher<bool>;
    startBusyJob(watcher, tr("Removing emails, please wait a few seconds..."));
    connect(watcher, &QFutureWatcherBase::finished, this, &MainWindow::onEmptyTrashFinished);
    watcher->setFuture(QtConcurrent::run(this, &MainWindow::emptyTrash, profileId));
}

// Runs on a pool thread, so it reports only by its answer and the log. An already empty Trash
// answers false too: nothing was changed, and onEmptyTrashFinished then has nothing to read again.
bool MainWindow::emptyTrash(int profileId)
{
    Manager *manager = Manager::instance();
    bool ok = false;
    const QList<Email> emails = manager->deletedEmailsList(profileId, &ok);
    if (!ok) {
        logger.warn() << "Failed to read deleted emails list for profile:" << profileId;
        return false;
    }
    if (emails.isEmpty())
        return false;
    QList<int> ids;
    for (const Email &email : emails)
        ids << email.id();
    // The ids are handed over for deletion on the server before the local removal, in the same
    // order as in deletePermanently.
    manager->deleteFromServer(profileId, ids);
    // Every message is tried; a failed one makes the whole answer false.
    bool removed = true;
    for (int id : ids)
        removed = removeMessageCompletely(id) && removed;
    return removed;
}

void MainWindow::onEmptyTrashFinished()
{
    auto *watcher = dynamic_cast<QFutureWatcher<bool> *>(sender());
    if (!watcher) {
        logger.warn() << "emptyTrash future watcher is null";
        return;
    }
    finishBusyJob(watcher);
    // The result can still be read after finishBusyJob, because deleteLater destroys the watcher
    // only once control is back in the event loop.
    if (!watcher->result()) {
        logger.warn() << "emptyTrash result is:" << false;
        return;
    }
    selectMailbox();
    const QModelIndex current = ui->accountsTreeView->selectionModel()->currentIndex();
    if (QStandardItem *item = accountsModel->itemFromIndex(current))
        item->setText(QStringLiteral("Trash"));
}

// ---- Moves

bool MainWindow::moveMessagesToFolder(const QList<int> &ids, int profileId, int folderId, bool standard)
{
    if (ids.isEmpty())
        return false;
    Manager *manager = Manager::instance();
    bool ok = false;
    // The first message stands for the source: its account gets its counts renewed at the end. If
    // it cannot be read, the move stops before anything is written.
    const Email first = shownEmail(ids.first(), &ok);
    if (!ok)
        return false;

    // Starts as a copy of ids and grows at the end, so the entries from ids.size() on are exactly
    // the members. For ids 5 and 8, where 5 has member 6, it becomes 5, 8, 6 and the second loop
    // reads only index 2.
    QList<int> all = ids;
    QList<Email> emails;
    for (int id : ids) {
        bool found = false;
        const Email email = shownEmail(id, &found);
        if (!found)
            continue;
        emails << email;
        all << email.referencedEmailIds();
    }
    // Conversation members are read too: each keeps its own type and folder.
    for (int i = ids.size(); i < all.size(); ++i) {
        bool found = false;
        const Email email = manager->emailRow(all.at(i), &found);
        if (found)
            emails << email;
    }

    int type = first.type();
    bool toSpam = false;
    bool toTrash = false;
    bool toFavorite = false;
    int customFolderId = 0;
    if (standard) {
        switch (folderId) {
        case Inbox:
            type = InboxEmail;
            break;
        case Outbox:
            type = OutboxEmail;
            break;
        case Sent:
            type = SentEmail;
            break;
        case Drafts:
            type = DraftEmail;
            break;
        case Spam:
            toSpam = true;
            break;
        case Trash:
            toTrash = true;
            break;
        case Favorite:
            toFavorite = true;
            break;
        default:
            // Standard folders that are no destination, such as Important, end here before any
            // write.
            return false;
        }
    } else {
        customFolderId = folderId;
    }

    bool stored = true;
    if (toFavorite) {
        // Favorite is a mark and not a place: the messages keep their type and folder. The mark is
        // set and never toggled, so moving a favorite there again leaves it one.
        stored = manager->editEmailsFavoriteState(all, profileId, true);
    } else if (toSpam || toTrash || !standard) {
        // One update per (type, custom folder) of the messages' own: a move
        // never turns a sent message into a received one.
        QMap<QPair<int, int>, QList<int>> groups;
        // A message can be in the list twice, once as chosen and once as a member of another
        // chosen conversation. The first entry counts, so each id lands in one group only.
        QSet<int> seen;
        for (const Email &email : emails) {
            if (seen.contains(email.id()))
                continue;
            seen.insert(email.id());
            // For Spam and Trash the message keeps its custom folder, so it can return there; for
            // a custom destination the new folder replaces it. Moving received message 5 and sent
            // message 6 to custom folder 3 gives the groups (InboxEmail, 3) with 5 and (SentEmail,
            // 3) with 6, and so two updates.
            const int ownFolder = standard ? email.customFolderId() : customFolderId;
            groups[qMakePair(email.type(), ownFolder)] << email.id();
        }
        for (auto it = groups.constBegin(); it != groups.constEnd() && stored; ++it)
            stored = manager->editEmails(
                it.value(), profileId, it.key().second, static_cast<EmailType>(it.key().first), toTrash, toSpam);
    } else {
        // Into Inbox, Sent or Drafts: the chosen messages take the folder's
        // type; the rest of their conversations only leave Spam, Trash and
        // custom folders and keep their own type, so that the user's own
        // replies stay sent and received mail never becomes sent or a draft.
        const QSet<int> chosen(ids.cbegin(), ids.cend());
        QMap<int, QList<int>> byType;
        QSet<int> seen;
        for (const Email &email : emails) {
            if (seen.contains(email.id()))
                continue;
            seen.insert(email.id());
            // If received message 5 is chosen and moved to Inbox while its conversation holds the
            // sent reply 6, then 5 goes under InboxEmail and 6 under SentEmail. Both updates below
            // pass folder 0 and clear the Trash and Spam flags.
            byType[chosen.contains(email.id()) ? type : int(email.type())] << email.id();
        }
        for (auto it = byType.constBegin(); it != byType.constEnd() && stored; ++it)
            stored = manager->editEmails(it.value(), profileId, 0, static_cast<EmailType>(it.key()), false, false);
    }
    if (!stored)
        return false;
    QStandardItem *firstAccount = accountItemById(first.profileId());
    updateUnreadCounts(firstAccount);
    QStandardItem *targetAccount = accountItemById(profileId);
    // A move within one account is already covered by the update above; only a move between
    // accounts changes a second set of counts.
    if (profileId != first.profileId())
        updateUnreadCounts(targetAccount);
    return firstAccount && targetAccount;
}

// ---- Drag and drop

QString MainWindow::dropRefusal(QStandardItem *target) const
{
    // An empty text means no objection. Targets that are not folders get it as well, because
    // handleMessagesDrop turns those away itself without a message.
    if (!target || target->data(NodeKindRole).toInt() != FolderNode)
        return QString();
    const int folderClass = target->data(FolderClassRole).toInt();
    const int folderId = target->data(IdRole).toInt();
    if (folderClass == StandardFolderClass && folderId == Outbox)
        return tr("Messages can't be moved to Outbox folder");
    int profileId, currentId = 0, currentClass = 0, nodeKind = 0;
    // The order of the conditions matters: currentFolder fills currentClass and currentId, which
    // isSentFolder then reads. Without a selected folder the test stops there and nothing is
    // refused.
    if (folderClass == StandardFolderClass && folderId == Spam
        && currentFolder(profileId, currentId, currentClass, nodeKind) && isSentFolder(currentClass, currentId))
        return tr("Messages can't be moved from this folder to Spam folder");
    return QString();
}

bool MainWindow::handleMessagesDrop(QDropEvent *event)
{
    const QModelIndex index = ui->accountsTreeView->indexAt(event->pos());
    QStandardItem *target = index.isValid() ? accountsModel->itemFromIndex(index) : nullptr;
    // The parent is required because the destination account's id is taken from it below; a folder
    // node without an account cannot receive messages.
    if (!target || target->data(NodeKindRole).toInt() != FolderNode || !target->parent())
        return false;
    const QString refusal = dropRefusal(target);
    if (!refusal.isEmpty()) {
        UserPrompt::instance()->warning(this, tr("Move Operation"), refusal);
        return false;
    }
    QList<int> ids;
    for (const QModelIndex &row : selectedMessageRows()) {
        const int id = emailIdForIndex(row);
        if (id > 0)
            ids << id;
    }
    const bool moved = moveMessagesToFolder(ids, target->parent()->data(IdRole).toInt(), target->data(IdRole).toInt(),
        target->data(FolderClassRole).toInt() == StandardFolderClass);
    if (moved)
        selectMailbox();
    return moved;
}

// The answer tells eventFilter whether the event is dealt with; false, over empty space, leaves it
// to the caller as unhandled. A folder that refuses messages is still accepted here, and the
// refusal is explained only on the drop.
bool MainWindow::handleMessagesDragMove(QDragMoveEvent *event)
{
    const QModelIndex index = ui->accountsTreeView->indexAt(event->pos());
    if (!index.isValid())
        return false;
    QStandardItem *item = accountsModel->itemFromIndex(index);
    if (item && item->data(NodeKindRole).toInt() == FolderNode) {
        // Copy, although the messages are moved: after a drag that ended as a move, an item view
        // removes the dragged rows on its own. Here the rows leave only when the store has changed
        // and the page is read again.
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return true;
    }
    event->setDropAction(Qt::IgnoreAction);
    event->ignore();
    return true;
}

// ---- Mouse and keys

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    // Events can still reach the filter while the form does not exist, and everything below goes
    // through ui.
    if (!ui)
        return QMainWindow::eventFilter(watched, event);
    // The preview's web view (its context menu).
    if (filterMessageViewEvent(watched, event))
        return true;
    QWidget *listViewport = ui->messagesListView->viewport();
    QWidget *tableViewport = ui->messagesTableView->viewport();
    const QEvent::Type type = event->type();

    // No return after the two resize cases: the widget itself must still get the event to lay
    // itself out.
    if (watched == tableViewport && type == QEvent::Resize)
        scheduleTableFit();
    if (watched == ui->statusBar && type == QEvent::Resize)
        updateFailureLabel();
    if (watched == tableViewport && (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease)) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        const QModelIndex index = ui->messagesTableView->indexAt(mouse->pos());
        if (mouse->button() == Qt::LeftButton && index.isValid() && index.column() == 0) {
            // Press and release are both swallowed, so a click on the icon neither selects the row
            // nor starts a drag, but only the release toggles. Acting on both would turn the mark
            // on and straight off again.
            if (type == QEvent::MouseButtonRelease)
                setMessageStatusFavorite(index.row(), !rowFlag(index, FavoriteRole).toBool());
            return true;
        }
    }
    if ((watched == ui->messagesListView || watched == ui->messagesTableView) && type == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Delete && key->modifiers() == Qt::NoModifier) {
            // The Delete key follows the button the window shows: with Delete Permanently visible
            // it asks and deletes for good, otherwise it toggles the Trash state. A key with a
            // modifier is left to the view.
            if (ui->deletePermanentlyButton->isVisible())
                deletePermanently();
            else
                setSelectedMessagesStatusDelete();
            return true;
        }
    }
    if (watched == ui->accountsTreeView->viewport()) {
        if (type == QEvent::DragEnter || type == QEvent::DragMove || type == QEvent::Drop) {
            // One cast serves all three events, since the enter and move events derive from
            // QDropEvent in Qt. The source widget tells messages of this window from anything else
            // dragged over the tree.
            auto *drop = static_cast<QDropEvent *>(event);
            const bool fromMessages = drop->source() == ui->messagesListView || drop->source() == ui->messagesTableView;
            // Each drop on the tree ends here, also one from another source or one that was
            // refused, so the tree's model never tries to insert the data itself.
            if (type == QEvent::Drop) {
                if (fromMessages)
                    handleMessagesDrop(drop);
                return true;
            }
            // The tree's own model does not know the list's drag data.
            if (type == QEvent::DragEnter && fromMessages) {
                drop->acceptProposedAction();
                return true;
            }
            if (type == QEvent::DragMove && fromMessages)
                return handleMessagesDragMove(static_cast<QDragMoveEvent *>(event));
        }
    }
    return QMainWindow::eventFilter(watched, event);
}
