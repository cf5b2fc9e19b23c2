// Commands on whole accounts and folders of the accounts tree: the tree's
// context menus, marking a whole folder read, unread or trashed, custom
// folders with their sender rules, the archive import's notifications and
// the removal of an account with its keys.
#include "MainWindow.h"
#include "ui_MainWindow.h"

#include "AddNewFolderDialog.h"
#include "DeleteCustomFolderDialog.h"
#include "DisplayTexts.h"
#include "KeyStore.h"
#include "KeystoreObserver.h"
#include "NamedLogger.h"
#include "ProgressDialog.h"
#include "StoreRemovals.h"
#include "StoreWriteNotice.h"
#include "UserPrompt.h"
#include "Utils.h"

#include <QFutureWatcher>
#include <QMenu>
#include <QStandardItemModel>
#include <QtConcurrent>

// Turns choices made on the accounts tree into store changes through Manager, then brings the
// tree's counts and the shown message list into line. The context menus feed the same methods that
// other callers reach by profile and folder ids, and these find the tree item before doing the
// work. Where a store call's result decides the next step, the tree is touched only after success,
// so it doesn't show a folder change that was not saved. Removing an account is the one job done
// in two halves: the database work runs on another thread, and the keys and tree row go once it
// reports back.
static NamedLogger logger("MainWindow");

namespace {

// The icons come from the Qt resources built into the program, so a misspelled name gives an
// action without a picture and no error.
QIcon image(const QString &name)
{
    return QIcon(QStringLiteral(":/res/images/") + name);
}

// The email type of a standard folder that holds one type; -1 for the others.
int folderEmailType(int folderId)
{
    switch (folderId) {
    case MainWindow::Inbox:
        return InboxEmail;
    case MainWindow::Outbox:
        return OutboxEmail;
    case MainWindow::Drafts:
        return DraftEmail;
    case MainWindow::Sent:
        return SentEmail;
    default:
        // The whole-folder methods take any result of 0 or more as a type, so the email types
        // returned here must stay non-negative. Spam, for example, yields -1 and goes to its own
        // Manager call.
        return -1;
    }
}

} // namespace

// ---- Context menus

void MainWindow::contextMenuOfAccountsTree(const QPoint &pos)
{
    // The position is in viewport coordinates, as indexAt() expects. A click below the last row
    // gives an invalid index, and then no menu opens.
    const QModelIndex index = ui->accountsTreeView->indexAt(pos);
    QStandardItem *item = index.isValid() ? accountsModel->itemFromIndex(index) : nullptr;
    if (!item)
        return;
    if (item->data(NodeKindRole).toInt() == AccountNode)
        contextMenuOfAccountItem(pos);
    else if (item->data(NodeKindRole).toInt() == FolderNode)
        contextMenuOfFolderItem(pos);
}

void MainWindow::contextMenuOfAccountItem(const QPoint &pos)
{
    QStandardItem *item = accountsModel->itemFromIndex(ui->accountsTreeView->indexAt(pos));
    if (!item)
        return;
    QMenu menu;
    menu.setObjectName(QStringLiteral("accountMenu"));
    QAction *newFolder
        = menu.addAction(image(QStringLiteral("new-folder.png")), tr("New Folder") + QStringLiteral("..."));
    QAction *settings = menu.addAction(image(QStringLiteral("properties.png")), tr("Settings") + QStringLiteral("..."));
    // The actions belong to the menu on the stack, so the returned pointer may be compared only
    // while this method runs. A dismissed menu returns null, which matches neither action.
    QAction *chosen = UserPrompt::instance()->execMenu(&menu, ui->accountsTreeView->viewport()->mapToGlobal(pos));
    if (chosen == newFolder) {
        showAddNewFolderDialogForItem(item);
    } else if (chosen == settings) {
        int profileId, folderId = 0, folderClass = 0, nodeKind = 0;
        currentFolder(profileId, folderId, folderClass, nodeKind);
        showSettingsDialogFor(profileId, SettingsFormId::Identity);
    }
}

void MainWindow::contextMenuOfFolderItem(const QPoint &pos)
{
    QStandardItem *item = accountsModel->itemFromIndex(ui->accountsTreeView->indexAt(pos));
    if (!item || !item->parent())
        return;
    // The profile id is read from the parent row, so a folder item must sit directly under its
    // account item.
    const int profileId = item->parent()->data(IdRole).toInt();
    const int folderClass = item->data(FolderClassRole).toInt();
    const int folderId = item->data(IdRole).toInt();
    const bool custom = folderClass != StandardFolderClass;

    QMenu menu;
    menu.setObjectName(QStringLiteral("folderMenu"));
    // Actions that don't apply to the folder stay null, and the comparisons at the end rely on the
    // early return for a null choice.
    QAction *markRead = nullptr;
    QAction *markUnread = nullptr;
    QAction *trash = nullptr;
    QAction *emptyTrashAction = nullptr;
    QAction *properties = nullptr;
    QAction *deleteFolder = nullptr;
    // The range test depends on the numeric order of the folder ids from Inbox to Trash. Outbox is
    // taken out by name, so a new id placed inside the range becomes markable without further
    // change here.
    const bool markable = custom || (folderId >= Inbox && folderId <= Trash && folderId != Outbox);
    if (markable) {
        markRead = menu.addAction(tr("Mark All Read"));
        markUnread = menu.addAction(tr("Mark All Unread"));
    }
    // Trash is left out because its messages are already there. It gets the emptying command below
    // instead.
    if (custom || folderId == Inbox || folderId == Drafts || folderId == Sent || folderId == Spam
        || folderId == Favorite || folderId == Important)
        trash = menu.addAction(tr("Move All to Trash"));
    if (!custom && folderId == Trash) {
        emptyTrashAction = menu.addAction(tr("Empty Trash"));
        // The entry stays visible but greyed out when the account has nothing deleted. The count
        // is asked for only with a positive profile id; otherwise the entry stays enabled.
        if (profileId > 0 && Manager::instance()->deletedEmailsCount(profileId, QString()) <= 0)
            emptyTrashAction->setEnabled(false);
    }
    if (custom) {
        properties = menu.addAction(tr("Folder properties..."));
        deleteFolder = menu.addAction(tr("Delete Folder"));
    }
    // The standard Outbox gets none of the entries above, so no empty popup is shown for it.
    if (menu.isEmpty())
        return;
    QAction *chosen = UserPrompt::instance()->execMenu(&menu, ui->accountsTreeView->viewport()->mapToGlobal(pos));
    // This check must come before the comparisons. For Inbox the trash-emptying action was not
    // created and is null, so a dismissed menu would compare equal to it and open the dialog for
    // emptying the trash.
    if (!chosen)
        return;
    if (chosen == markRead)
        setFolderReadStatus(profileId, folderClass, folderId, true);
    else if (chosen == markUnread)
        setFolderReadStatus(profileId, folderClass, folderId, false);
    else if (chosen == trash)
        setFolderDeletedStatus(profileId, folderClass, folderId, true);
    else if (chosen == emptyTrashAction)
        showEmptyTrashDialog(profileId);
    else if (chosen == properties)
        showFolderPropertiesDialogForItem(item);
    else if (chosen == deleteFolder)
        showDeleteFolderDialogForItem(item);
}

// ---- Whole folders

bool MainWindow::setEmailsReadStateOfFolderStandart(int profileId, EmailType type, bool isRead)
{
    return Manager::instance()->setEmailsReadStateOfFolderStandartGrouped(profileId, type, isRead);
}

bool MainWindow::setEmailsDeletedStateOfFolderStandart(int profileId, int type, bool isDeleted)
{
    return Manager::instance()->setEmailsDeletedStateOfFolderStandartGrouped(profileId, type, isDeleted);
}

void MainWindow::setFolderReadStatus(int profileId, int folderClass, int folderId)
{
    setFolderReadStatus(profileId, folderClass, folderId, true);
}

// Standard folders with a single email type go through the grouped update, Spam and Trash have
// calls of their own, and a custom folder is addressed by its id. The selected tree row is then
// refreshed whether or not the write succeeded, so the view follows what the store holds.
void MainWindow::setFolderReadStatus(int profileId, int folderClass, int folderId, bool isRead)
{
    Manager *manager = Manager::instance();
    // Two flags keep "nothing to call for this folder" apart from "the call failed". Only the
    // second is logged and reported to the user.
    bool called = true;
    bool stored = false;
    if (folderClass == StandardFolderClass) {
        const int type = folderEmailType(folderId);
        if (type >= 0)
            stored = setEmailsReadStateOfFolderStandart(profileId, static_cast<EmailType>(type), isRead);
        else if (folderId == Spam)
            stored = manager->setEmailsReadStateOfFolderSpam(profileId, isRead);
        else if (folderId == Trash)
            stored = manager->setEmailsReadStateOfFolderDeleted(profileId, isRead);
        else
            called = false;
    } else {
        stored = manager->setEmailsReadStateOfFolderCustom(profileId, folderId, isRead);
    }
    if (called && !stored) {
        logger.error() << "Failed to update messages read/unread status in this folder";
        tellStoreWriteFailed(this);
    }
    const QModelIndexList selected = ui->accountsTreeView->selectionModel()->selectedRows();
    QStandardItem *item = selected.isEmpty() ? nullptr : accountsModel->itemFromIndex(selected.first());
    if (!item)
        return;
    // The email remembered for the folder is reset to 0 before the mailbox is selected again, so
    // the reload doesn't start from the earlier choice.
    setSelectedEmailIdForFolder(profileId, folderClass, folderId, 0);
    selectMailbox();
    updateUnreadCount(item->parent(), item);
}

void MainWindow::setFolderDeletedStatus(int profileId, int folderClass, int folderId)
{
    setFolderDeletedStatus(profileId, folderClass, folderId, true);
}

// Works like setFolderReadStatus, but with separate calls for Favorite and Important, which have
// no single email type. Trash has no branch, so for it nothing is written.
void MainWindow::setFolderDeletedStatus(int profileId, int folderClass, int folderId, bool isDeleted)
{
    Manager *manager = Manager::instance();
    bool called = true;
    bool stored = false;
    if (folderClass == StandardFolderClass) {
        const int type = folderEmailType(folderId);
        if (type >= 0)
            stored = setEmailsDeletedStateOfFolderStandart(profileId, type, isDeleted);
        else if (folderId == Spam)
            stored = manager->setEmailsDeletedStateOfFolderSpam(profileId, isDeleted);
        else if (folderId == Favorite)
            stored = manager->setEmailsDeletedStateOfFolderFavorite(profileId, isDeleted);
        else if (folderId == Important)
            stored = manager->setEmailsDeletedStateOfFolderImportant(profileId, isDeleted);
        else
            called = false;
    } else {
        stored = manager->setEmailsDeletedStateOfFolderCustom(profileId, folderId, isDeleted);
    }
    if (called && !stored)
        logger.error() << "Failed to update messages deleted status in this folder";
    const QModelIndexList selected = ui->accountsTreeView->selectionModel()->selectedRows();
    QStandardItem *item = selected.isEmpty() ? nullptr : accountsModel->itemFromIndex(selected.first());
    if (!item)
        return;
    setSelectedEmailIdForFolder(profileId, folderClass, folderId, 0);
    // Trashing shifts messages between folders, so the whole account is recounted, where a read
    // mark updates one row. A selected row without a parent is itself taken as the account.
    updateUnreadCounts(item->parent() ? item->parent() : item);
    selectMailbox();
}

// ---- Custom folders

void MainWindow::showAddNewFolderDialogForProfile(int profileId)
{
    if (QStandardItem *account = accountItemById(profileId))
        showAddNewFolderDialogForItem(account);
}

// Checks the name, stores the folder, adds its row and finally offers to apply the sender rule to
// messages already received. Each step needs the one before: the row and the rule both use the
// stored folder's id.
void MainWindow::showAddNewFolderDialogForItem(QStandardItem *accountItem)
{
    if (!accountItem)
        return;
    AddNewFolderDialog dialog(this);
    if (UserPrompt::instance()->exec(&dialog) != QDialog::Accepted)
        return;
    CustomFolder folder;
    folder.setProfileId(accountItem->data(IdRole).toInt());
    folder.setName(dialog.folderName());
    folder.setEmailFilter(dialog.emailFilter());
    Manager *manager = Manager::instance();
    bool ok = false;
    const CustomFolder existing = manager->customFolderByName(folder.profileId(), folder.name(), &ok);
    // A failed lookup says nothing about whether the name is taken, so creation stops here rather
    // than risk a second folder with that name. A name that is free comes back as ok with an
    // invalid folder.
    if (!ok) {
        logger.error() << "Can't retrieve custom folder from DB for profile:" << folder.profileId();
        return;
    }
    if (existing.isValid()) {
        UserPrompt::instance()->warning(
            this, tr("Folder already exists"), tr("Folder with this name already exists. New folder not created."));
        return;
    }
    // The folder is passed by pointer and no id has been set on it before; the id used below is
    // read only after this call succeeds.
    if (!manager->addCustomFolder(&folder))
        return;
    addFolderToTree(accountItem, folder.name(), CustomFolderClass, folder.id());
    if (!folder.emailFilter().isEmpty())
        applySenderRule(folder);
}

void MainWindow::showFolderPropertiesDialogFor(int profileId, int folderId)
{
    if (profileId <= 0 || folderId <= 0)
        return;
    // The false asks for a custom folder, since a standard folder could carry the same id. A null
    // item is accepted by the called method, which then does nothing.
    showFolderPropertiesDialogForItem(folderItemOf(accountItemById(profileId), folderId, false));
}

void MainWindow::showFolderPropertiesDialogForItem(QStandardItem *folderItem)
{
    if (!folderItem || !folderItem->parent())
        return;
    Manager *manager = Manager::instance();
    bool ok = false;
    // The current name and rule are read from the store, not from the row's text, and the edited
    // copy keeps the folder's id for the update below.
    CustomFolder folder = manager->customFolder(folderItem->data(IdRole).toInt(), &ok);
    if (!ok)
        return;
    AddNewFolderDialog dialog(this);
    dialog.setFolderName(folder.name());
    dialog.setEmailFilter(folder.emailFilter());
    if (UserPrompt::instance()->exec(&dialog) != QDialog::Accepted)
        return;
    folder.setProfileId(folderItem->parent()->data(IdRole).toInt());
    folder.setName(dialog.folderName());
    folder.setEmailFilter(dialog.emailFilter());
    const CustomFolder existing = manager->customFolderByName(folder.profileId(), folder.name(), &ok);
    if (!ok) {
        logger.error() << "Can't retrieve custom folder from DB for profile:" << folder.profileId()
                       << "folder name:" << folder.name();
        return;
    }
    // Saving without a new name finds the folder itself, so the ids decide. Editing folder 7 and
    // finding 7 passes; finding folder 9 under that name refuses the change.
    if (existing.isValid() && existing.id() != folder.id()) {
        UserPrompt::instance()->warning(
            this, tr("Folder already exist"), tr("Folder with this name already exists. Folder not renamed."));
        return;
    }
    if (!manager->editCustomFolder(folder)) {
        tellStoreWriteFailed(this);
        return;
    }
    // The row is renamed only after the store accepted the edit, so after a failure the tree still
    // shows the old name.
    folderItem->setText(folder.name());
    updateUnreadCount(folderItem->parent(), folderItem);
    if (!folder.emailFilter().isEmpty())
        applySenderRule(folder);
}

// Runs after the folder is stored, so declining the question leaves the rule in place and only the
// messages already received stay where they are. Callers pass a folder with a non-empty rule and a
// valid id.
void MainWindow::applySenderRule(const CustomFolder &folder)
{
    const QString rule = folder.emailFilter();
    // The two-argument arg() fills both places in one pass, so a rule that happens to contain "%2"
    // is not replaced by the folder name.
    if (!UserPrompt::instance()->question(this, tr("Move emails to folder"),
            tr("Do you want to move already received messages from <b>%1</b> to folder <b>%2</b>?")
                .arg(rule, folder.name())))
        return;
    Manager *manager = Manager::instance();
    bool ok = false;
    // The rule is an address, matched as text: its "%", "_" and "\" are
    // plain characters of it, not pattern syntax.
    const QList<Email> emails
        = manager->emailsListWhereSenderAddressLike(folder.profileId(), Utils::escapeLikePattern(rule), &ok);
    if (!ok) {
        logger.error() << "Failed to read emails list where from address like" << rule << "from DB";
        return;
    }
    QList<int> ids;
    for (const Email &email : emails) {
        // The query only narrows the candidates. Comparing the bare address, without any display
        // name, drops a sender whose longer address merely contains the rule.
        if (Utils::extractEmailAddress(email.fromAddress()) == rule)
            ids << email.id();
    }
    if (ids.isEmpty())
        return;
    if (!manager->editEmailsCustomFolder(folder.profileId(), ids, folder.id())) {
        logger.error() << "Failed to set custom folder id =" << folder.id() << "to emails";
        tellStoreWriteFailed(this);
        return;
    }
    // The messages left the folders they were in: the account's counts and
    // a shown folder of the account follow at once, not at the next click.
    updateUnreadCounts(accountItemById(folder.profileId()));
    int profileId = 0, folderId = 0, folderClass = 0, nodeKind = 0;
    if (currentFolder(profileId, folderId, folderClass, nodeKind) && profileId == folder.profileId())
        fillMessages(profileId, folderId, folderClass, nodeKind, searchActive);
}

void MainWindow::showDeleteFolderDialogFor(int profileId, int folderId)
{
    if (profileId <= 0 || folderId <= 0)
        return;
    showDeleteFolderDialogForItem(folderItemOf(accountItemById(profileId), folderId, false));
}

// Asks what to do with the messages only if there are some, then removes the folder from the store
// and last from the tree.
void MainWindow::showDeleteFolderDialogForItem(QStandardItem *folderItem)
{
    if (!folderItem)
        return;
    Manager *manager = Manager::instance();
    const int folderId = folderItem->data(IdRole).toInt();
    bool ok = false;
    const CustomFolder folder = manager->customFolder(folderId, &ok);
    if (!ok) {
        logger.warn() << "Can't retrieve custom folder with id =" << folderId;
        return;
    }
    const int count = manager->emailsCount(folder.profileId(), folderId, QString(), &ok, false);
    if (!ok) {
        logger.warn() << "Can't retrieve emails count for custom folder with id =" << folderId;
        return;
    }
    // With a count of 0 no dialog appears and this value goes to removeCustomFolder unchanged.
    // With a count of 12 the dialog's choice replaces it, and cancelling leaves folder and
    // messages alone.
    bool deleteAll = true;
    if (count > 0) {
        DeleteCustomFolderDialog dialog(nullptr);
        if (UserPrompt::instance()->exec(&dialog) != QDialog::Accepted)
            return;
        deleteAll = dialog.deleteAllItems();
    }
    if (!manager->removeCustomFolder(folderId, deleteAll))
        return;
    // The parent must be fetched first, because removeRow() destroys the folder item. After that
    // only the account pointer may be used.
    QStandardItem *account = folderItem->parent();
    if (account)
        account->removeRow(folderItem->row());
    updateUnreadCounts(account);
}

// ---- Archive import

void MainWindow::onCustomFolderCreatedImport(int profileId, int folderId)
{
    logger.debug() << "Custom folder created. profileId =" << profileId << "customFolderId =" << folderId;
    QStandardItem *account = accountItemById(profileId);
    if (!account)
        return;
    bool ok = false;
    const CustomFolder folder = Manager::instance()->customFolder(folderId, &ok);
    if (ok)
        addFolderToTree(account, folder.name(), CustomFolderClass, folder.id());
}

// Without a class given, the id is taken as that of a standard folder.
void MainWindow::onFolderImported(int profileId, int folderId)
{
    onFolderImported(profileId, folderId, true);
}

void MainWindow::onFolderImported(int profileId, int folderId, bool isStandart)
{
    logger.debug() << "Folder imported. profile =" << profileId << "folderId =" << folderId
                   << "isStandart =" << isStandart;
    // The folder's row must already be in the tree, or the notification is ignored. For a custom
    // folder created by the import, onCustomFolderCreatedImport adds that row, so its notification
    // has to arrive first.
    QStandardItem *account = accountItemById(profileId);
    if (!account || !folderItemOf(account, folderId, isStandart))
        return;
    updateUnreadCounts(account);
    updateSelectedFolderImport(profileId, folderId, isStandart);
}

// Reloads the message list only if the imported folder is the one on show, so an import into
// another folder doesn't disturb what the user is reading.
void MainWindow::updateSelectedFolderImport(int profileId, int folderId, bool standard)
{
    int currentProfile, currentId = 0, currentClass = 0, nodeKind = 0;
    if (!currentFolder(currentProfile, currentId, currentClass, nodeKind) || currentProfile == 0 || currentId == 0)
        return;
    // The class is compared along with the ids, since a custom folder 3 and a standard folder 3 of
    // one account would otherwise look alike.
    if (currentProfile != profileId || currentId != folderId
        || currentClass != (standard ? StandardFolderClass : CustomFolderClass))
        return;
    fillMessages(currentProfile, currentId, currentClass, nodeKind, false);
}

// ---- Account removal

void MainWindow::removeCurrentAccount(int profileId)
{
    logger.debug() << Q_FUNC_INFO;
    if (!UserPrompt::instance()->question(
            this, QCoreApplication::applicationName(), removeAccountQuestion(Manager::instance()->profile(profileId))))
        return;
    ensureProgressDialog();
    progressDialog->setLabelText(tr("Removing account, please wait a few seconds..."));
    progressDialog->show();
    Manager *manager = Manager::instance();
    // Receiving and decrypting are told to stop before the removal is started, so they are not
    // left working for an account whose data is being deleted.
    manager->stopReceiveMessages(profileId);
    manager->stopDecryptMessages(profileId);
    // The watcher has no parent and carries the profile id to removeProfileFinished, which also
    // releases it.
    auto *watcher = new QFutureWatcher<bool>;
    watcher->setProperty("profileId", profileId);
    bool ok = false;
    // The address has to be read now, while the profile is still in the store. The key file name
    // is derived from it after the profile is gone.
    const Profile profile = manager->profile(profileId, &ok);
    if (ok)
        watcher->setProperty("emailAddress", profile.email());
    // Connected before the future is set, so even a removal that ends at once can't finish
    // unnoticed.
    connect(watcher, &QFutureWatcherBase::finished, this, &MainWindow::removeProfileFinished);
    // The removal runs on a pool thread, which keeps the window and its progress dialog
    // responsive.
    watcher->setFuture(QtConcurrent::run(removeProfileFromDb, profileId));
}

void MainWindow::removeProfileFinished()
{
    // Works only as a slot, because sender() is null on a direct call. The cast is a dynamic_cast
    // since QFutureWatcher<bool> is a template without its own meta-object, which qobject_cast
    // would need.
    auto *watcher = dynamic_cast<QFutureWatcher<bool> *>(sender());
    if (!watcher) {
        logger.warn() << "'remove profile' future watcher is null";
        return;
    }
    watcher->waitForFinished();
    const bool removed = watcher->result();
    const int profileId = watcher->property("profileId").toInt();
    const QString email = watcher->property("emailAddress").toString();
    // The watcher is still delivering its signal, so it is released later from the event loop and
    // not deleted here. Its result and properties have been copied out above.
    watcher->deleteLater();
    if (progressDialog)
        progressDialog->close();
    // A failed removal ends here with the keys and the tree row untouched, so the account stays
    // usable for another try.
    if (!removed) {
        UserPrompt::instance()->warning(this, QCoreApplication::applicationName(),
            tr("Can't remove selected account. Please, try later or contact with customer support"));
        return;
    }
    // Without the recursive flag the search covers top-level rows only, so a folder whose id
    // equals the profile id is not mistaken for the account.
    const QModelIndexList found
        = accountsModel->match(accountsModel->index(0, 0), IdRole, profileId, 1, Qt::MatchExactly);
    if (found.isEmpty())
        return;
    KeystoreObserver *observer = KeystoreObserver::instance();
    // The shared pointer holds the key manager until the block ends, so it outlives the unwatch()
    // call. If no manager exists for the profile, the key step is skipped and the row is still
    // removed.
    if (const QSharedPointer<KeyManager> keyManager = observer->keyManager(profileId)) {
        keyManager->deleteKeys(email.isEmpty() ? QString() : KeyStore::fileNameFor(email), Utils::keysDir());
        observer->unwatch(profileId);
    }
    deleteAccountFromTree(profileId);
}
