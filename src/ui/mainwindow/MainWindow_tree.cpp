// The accounts tree: account nodes with their eight standard folders and
// their custom folders, the account-type checks run when it is filled, and
// the lookups of nodes and of the current folder.
#include "MainWindow.h"
#include "ui_MainWindow.h"

#include "AccountStartPage.h"
#include "AddressBookWindow.h"
#include "DisplayTexts.h"
#include "MessageTableLayout.h"
#include "NamedLogger.h"
#include "Utils.h"

#include <QStandardItemModel>

// Builds a two-level model in accountsModel: top-level rows are accounts and their children are
// folders, told apart by the kind, class and id stored under item roles. fillAccountsTree and the
// slots for new or changed accounts all end in the three-argument addAccountToTree, which sets up
// the per-account page numbers and table states along with the node; deleteAccountFromTree takes
// both away again. The page hashes and allTreeCountsAfterPage are shared state: the flag must be
// set before nodes are added, since addFolderToTree reads it to decide whether to count at once.
// Folder ids are unique only within their class, so lookups need the class as well as the id.
static NamedLogger logger("MainWindow");

namespace {

struct FolderEntry
{
    // Holds the untranslated source text. It is only marked for translation here and goes through
    // tr() when the nodes are made, so the table can be a plain constant.
    const char *name;
    const char *icon;
};

// The order is fixed by the folder ids: the folder with id n is entry n - 1, so id 3 gives entry
// 2, "Drafts" with "draftsbox.png". Moving or inserting a row without changing the ids would give
// folders each other's names and icons.
const FolderEntry standardFolders[] = {
    { QT_TRANSLATE_NOOP("MainWindow", "Inbox"), "inbox.png" },
    { QT_TRANSLATE_NOOP("MainWindow", "Outbox"), "outbox.png" },
    { QT_TRANSLATE_NOOP("MainWindow", "Drafts"), "draftsbox.png" },
    { QT_TRANSLATE_NOOP("MainWindow", "Sent"), "sentbox.png" },
    { QT_TRANSLATE_NOOP("MainWindow", "Spam"), "spambox.png" },
    { QT_TRANSLATE_NOOP("MainWindow", "Trash"), "trashbox.png" },
    { QT_TRANSLATE_NOOP("MainWindow", "Favorite"), "favorite.png" },
    { QT_TRANSLATE_NOOP("MainWindow", "Important"), "importance-head.png" },
};

QIcon image(const QString &name)
{
    return QIcon(QStringLiteral(":/res/images/") + name);
}

} // namespace

// ---- Texts and icons

QString MainWindow::accountText(const Profile &profile)
{
    return accountLabel(profile);
}

// Custom folders share one icon whatever their id. The range check comes before the table is
// indexed, so an unknown standard id yields an empty icon and not a read outside the array.
QIcon MainWindow::folderIcon(int folderClass, int folderId)
{
    if (folderClass == CustomFolderClass)
        return image(QStringLiteral("custombox.png"));
    if (folderId < Inbox || folderId > Important)
        return QIcon();
    return image(QLatin1String(standardFolders[folderId - 1].icon));
}

// States not named in a case get the LAN icon, so a newly added state would show as connected
// until it has a case of its own.
QIcon MainWindow::connectionStateIcon(Manager::HbState state)
{
    switch (state) {
    case Manager::HbDirect:
        return image(QStringLiteral("norvane-connected-internet.png"));
    case Manager::HbRelay:
        return image(QStringLiteral("norvane-connected-relay.png"));
    case Manager::HbDisconnected:
        return image(QStringLiteral("norvane-disconnected.png"));
    default:
        return image(QStringLiteral("norvane-connected-lan.png"));
    }
}

// The mapping is spelled out because the two numberings differ in order: type 2 is Sent and type 3
// is Drafts, while the folder table has Drafts before Sent. Adding 1 to the type would swap the
// two. An unknown type is logged and gives 0, which is below the ids the table covers.
int MainWindow::emailTypeToFolderId(int emailType)
{
    switch (emailType) {
    case 0:
        return Inbox;
    case 1:
        return Outbox;
    case 2:
        return Sent;
    case 3:
        return Drafts;
    default:
        logger.error() << QStringLiteral("Can't convert emailType %1 to FolderId").arg(emailType);
        return 0;
    }
}

// ---- Account types

void MainWindow::checkAccountsType()
{
    Manager *manager = Manager::instance();
    bool ok = false;
    const QList<Profile> profiles = manager->profilesList(&ok);
    if (!ok) {
        logger.error() << "Can't retrieve profiles list";
        return;
    }
    // Each profile is taken by value because its type is changed before saving. A failed save is
    // logged and the loop goes on, so one account can't keep the others from being updated.
    for (Profile profile : profiles) {
        // Only types 0 and 1 are worked out again from the address; accounts of other types keep
        // what is stored.
        if (profile.type() != 0 && profile.type() != 1)
            continue;
        profile.setType(Utils::accountType(profile.email()));
        if (manager->editProfile(profile))
            logger.debug() << "Account type updated for" << profile.email() << "type = " << profile.type();
        else
            logger.error() << "Can't update type of account:" << profile.email() << "type =" << profile.type();
    }
}

// Returns false only when a changed type could not be saved. By then the caller's profile already
// holds the new type, so fillAccountsTree, which ignores the result, shows the account by its
// recomputed type even if the store kept the old one.
bool MainWindow::checkAccountForIncorrectHipaaView(Profile *profile)
{
    if (Manager::isDatabaseAbove21())
        return true;
    logger.debug() << "Rechecking account type of" << profile->email();
    const int type = Utils::accountType(profile->email());
    logger.debug() << "checked";
    if (type == profile->type())
        return true;
    logger.debug() << "Update account type from" << profile->type() << "to" << type;
    profile->setType(type);
    if (!Manager::instance()->editProfile(*profile)) {
        logger.error() << "Can't edit profile with id:" << profile->id();
        return false;
    }
    logger.debug() << "updated";
    return true;
}

// ---- Filling

void MainWindow::fillAccountsTree()
{
    accountsModel->removeRows(0, accountsModel->rowCount());
    const QList<Profile> profiles = Manager::instance()->activeProfilesList();
    // The folders' counts start once the selected folder's page is shown:
    // started now, they would hold the store before the page the user waits
    // for (startPendingTreeCounts).
    allTreeCountsAfterPage = !profiles.isEmpty();
    for (const Profile &active : profiles) {
        Profile profile = active;
        checkAccountForIncorrectHipaaView(&profile);
        // Adds without selecting: the selection is made once, after the loop, and doesn't jump
        // from account to account while the tree fills.
        addAccountToTree(profile, Manager::HbDisconnected, false);
    }
    if (accountsModel->rowCount() == 0) {
        ui->toolbarWidget->hide();
        ui->widget->hide();
        return;
    }
    ui->accountsTreeView->expandAll();
    // The inner index is the first account, the outer one its first child, which is the Inbox
    // because the standard folders are appended first in id order.
    const QModelIndex inbox = accountsModel->index(0, 0, accountsModel->index(0, 0));
    ui->accountsTreeView->selectionModel()->setCurrentIndex(inbox, QItemSelectionModel::SelectCurrent);
}

void MainWindow::addAccountToTree(Profile profile)
{
    addAccountToTree(profile, Manager::HbDisconnected, true);
}

void MainWindow::addAccountToTree(Profile profile, Manager::HbState state)
{
    addAccountToTree(profile, state, true);
}

// Appends a node without looking for an existing one with the same id, so the account should not
// be in the tree yet. The roles are set before the folders are added, because addFolderToTree
// checks the node's kind and reads its id.
void MainWindow::addAccountToTree(Profile profile, Manager::HbState state, bool select)
{
    auto *item = new QStandardItem(accountText(profile));
    static const QHash<int, QString> backgrounds
        = { { 3, QStringLiteral("#FFC1C1") }, { 4, QStringLiteral("#B7FFB7") }, { 5, QStringLiteral("#4FAFFF") } };
    if (backgrounds.contains(profile.type()))
        item->setBackground(QColor(backgrounds.value(profile.type())));
    QFont font = item->font();
    font.setWeight(75);
    item->setFont(font);
    item->setData(AccountNode, NodeKindRole);
    item->setData(profile.id(), IdRole);
    item->setData(profile.email(), AddressRole);
    setAccountIcon(item, profile.isNorvaneMail() ? connectionStateIcon(state) : image(QStringLiteral("envelope.png")));
    item->setDropEnabled(false);

    const int id = profile.id();
    // Every view of the account starts on page 1; insert replaces a number left from an earlier
    // fill. The table states below are kept if present, so refilling the tree doesn't reset them.
    for (QHash<int, int> *pages : { &inboxPages, &outboxPages, &sentPages, &draftsPages, &trashPages, &spamPages,
             &favoritePages, &importantPages, &searchPages })
        pages->insert(id, 1);
    if (!messagesTableStates.contains(id))
        messagesTableStates.insert(id, MessageTableLayout::defaultTableStates());

    // The folders' counts look the account up in the tree: the node goes in first.
    accountsModel->appendRow(item);
    addStandardFolders(item);
    bool ok = false;
    const QList<CustomFolder> folders = Manager::instance()->customFoldersList(id, &ok);
    QHash<int, int> customPages;
    if (ok) {
        for (const CustomFolder &folder : folders) {
            addFolderToTree(item, folder.name(), CustomFolderClass, folder.id());
            customPages.insert(folder.id(), 1);
        }
    }
    // Stored even when the folder list could not be read, so the account then has an empty entry
    // and shows just its standard folders.
    customFolderPages.insert(id, customPages);
    ui->accountsTreeView->expand(item->index());
    if (select && item->rowCount() > 0)
        ui->accountsTreeView->selectionModel()->setCurrentIndex(
            item->child(0)->index(), QItemSelectionModel::ClearAndSelect);

    connectProgress(id);
    // Checked at once, unannounced: the busy bar shows it runs, and its line
    // would stand over what other accounts' runs bring meanwhile.
    if (profile.type() == 2)
        updateMailboxFor(profile, false);
    else if (profile.type() == 4 || profile.type() == 5)
        initKeyManager(id);

    // The buttons are disabled when the last account goes, so this runs for the first account
    // added after that and is skipped for later ones.
    if (!ui->composeButton->isEnabled()) {
        ui->composeButton->setEnabled(true);
        ui->updateToolButton->setEnabled(true);
        if (addressBookWindow && addressBookWindow->isVisible())
            addressBookWindow->setComposeEnabled(true);
    }
}

void MainWindow::addStandardFolders(QStandardItem *accountItem)
{
    for (int id = Inbox; id <= Important; ++id)
        addFolderToTree(accountItem, tr(standardFolders[id - 1].name), StandardFolderClass, id);
}

// Does nothing unless the parent is an account node, so folders can't be nested. The item is
// appended before its count is asked for, since the count needs it in place under its account.
void MainWindow::addFolderToTree(QStandardItem *accountItem, const QString &name, int folderClass, int folderId)
{
    if (!accountItem || accountItem->data(NodeKindRole).toInt() != AccountNode)
        return;
    auto *item = new QStandardItem(name);
    item->setIcon(folderIcon(folderClass, folderId));
    item->setData(FolderNode, NodeKindRole);
    item->setData(folderClass, FolderClassRole);
    item->setData(folderId, IdRole);
    accountItem->appendRow(item);
    if (!allTreeCountsAfterPage)
        updateUnreadCount(accountItem, item);
    if (folderClass == CustomFolderClass)
        customFolderPages[accountItem->data(IdRole).toInt()].insert(folderId, 1);
}

// ---- Changes of accounts

void MainWindow::slotUpdateProfile(int profileId, Manager::HbState state)
{
    bool ok = false;
    const Profile profile = Manager::instance()->profile(profileId, &ok);
    if (!ok)
        return;
    if (profile.isActiveProfile()) {
        addAccountToTree(profile, state, true);
        // The HomeBridge connected before the account had its node: what a
        // connection starts is started now.
        if (state != Manager::HbDisconnected)
            onHbStateChanged(profileId, state);
        else
            checkKeyManagerSettings(profileId);
    } else
        deleteAccountFromTree(profileId);
}

void MainWindow::slotExternalAccountCreatedFromSettingsDialog(Profile profile)
{
    addAccountToTree(profile, Manager::HbDisconnected, true);
}

// Refreshes only the label and the address. The icon and background, which depend on the account's
// type, stay as they were when the node was added. Without a node for the account nothing happens.
void MainWindow::updateProfile(Profile profile)
{
    if (QStandardItem *item = accountItemById(profile.id())) {
        item->setText(accountText(profile));
        item->setData(profile.email(), AddressRole);
    }
}

// Drops the account's page numbers and table states, then its row, which takes the folder nodes
// with it. The selection is settled after the removal, so it can't land on the deleted account.
// When no account is left, the start page replaces the message panel and composing and updating
// are disabled.
void MainWindow::deleteAccountFromTree(int profileId)
{
    for (QHash<int, int> *pages : { &inboxPages, &outboxPages, &sentPages, &draftsPages, &trashPages, &spamPages,
             &favoritePages, &importantPages, &searchPages })
        pages->remove(profileId);
    customFolderPages.remove(profileId);
    messagesTableStates.remove(profileId);
    for (int row = 0; row < accountsModel->rowCount(); ++row) {
        QStandardItem *item = accountsModel->item(row);
        if (item->data(NodeKindRole).toInt() == AccountNode && item->data(IdRole).toInt() == profileId) {
            accountsModel->removeRow(row);
            break;
        }
    }
    forgetAccountFailures(profileId);
    selectMailbox();
    if (accountsModel->rowCount() > 0)
        return;
    ui->composeButton->setEnabled(false);
    ui->updateToolButton->setEnabled(false);
    if (addressBookWindow && addressBookWindow->isVisible())
        addressBookWindow->setComposeEnabled(false);
    accountStartPage->updatePage(0);
    ui->accountStartPageWrapper->show();
    ui->splitter_rightPanel->hide();
    ui->toolbarWidget->hide();
}

// The argument is ignored: the panel's own visibility decides, and the arrow is set from the
// visibility after the change.
void MainWindow::onToggleAccountsTree(bool)
{
    QWidget *panel = ui->splitterLeftRightPanels->widget(0);
    panel->setVisible(!panel->isVisible());
    ui->toggleAccountsButton->setArrowType(panel->isVisible() ? Qt::LeftArrow : Qt::RightArrow);
}

// ---- Lookups

QStandardItem *MainWindow::accountItemById(int profileId) const
{
    // Looks at top-level rows only, so a folder whose id equals the account's id is never
    // returned.
    for (int row = 0; row < accountsModel->rowCount(); ++row) {
        QStandardItem *item = accountsModel->item(row);
        if (item && item->data(IdRole).toInt() == profileId)
            return item;
    }
    return nullptr;
}

QStandardItem *MainWindow::folderItemOf(QStandardItem *accountItem, int folderId, bool standard) const
{
    if (!accountItem)
        return nullptr;
    for (int row = 0; row < accountItem->rowCount(); ++row) {
        QStandardItem *child = accountItem->child(row);
        // The class must match too: a custom folder with id 3 and the standard folder with id 3
        // can sit under the same account, and the flag picks between them.
        if (child->data(IdRole).toInt() == folderId
            && (child->data(FolderClassRole).toInt() == StandardFolderClass) == standard)
            return child;
    }
    return nullptr;
}

// Returns true only for a folder. With an account selected it returns false but still sets
// profileId and nodeKind; with nothing selected only profileId is set, to 0. The remaining outputs
// keep the caller's values, so they need initial values if read after false.
bool MainWindow::currentFolder(int &profileId, int &folderId, int &folderClass, int &nodeKind) const
{
    profileId = 0;
    const QModelIndex index = ui->accountsTreeView->selectionModel()->currentIndex();
    QStandardItem *item = index.isValid() ? accountsModel->itemFromIndex(index) : nullptr;
    if (!item)
        return false;
    if (item->data(NodeKindRole).toInt() == AccountNode) {
        nodeKind = AccountNode;
        profileId = item->data(IdRole).toInt();
        return false;
    }
    nodeKind = FolderNode;
    profileId = item->parent() ? item->parent()->data(IdRole).toInt() : 0;
    folderClass = item->data(FolderClassRole).toInt();
    folderId = item->data(IdRole).toInt();
    return true;
}
