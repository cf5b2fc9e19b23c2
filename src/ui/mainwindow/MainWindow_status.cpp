// What happens to an account in the background, as the main window shows it:
// the HomeBridge connection state in the tree, the key managers and their
// synchronisation, rejected logins, transfers in the status bar and the tray
// notice of new mail; and the commands that update mailboxes.
#include "MainWindow.h"
#include "ui_MainWindow.h"

#include "DisplayTexts.h"
#include "KeyStore.h"
#include "KeystoreObserver.h"
#include "LoginFailedDialog.h"
#include "NamedLogger.h"
#include "Progress.h"
#include "StoreWriteNotice.h"
#include "UserPrompt.h"
#include "WidgetHelpers.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFutureWatcher>
#include <QLabel>
#include <QMenu>
#include <QMutexLocker>
#include <QProgressBar>
#include <QSet>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QToolButton>
#include <QtConcurrent>

#include <utility>

static NamedLogger logger("MainWindow");

namespace {

constexpr int statusTimeout = 3000;

bool hasKeyStore(KeyManager *manager)
{
    QMutexLocker lock(KeyStore::mutex());
    return manager->keyStore().isLoaded();
}

} // namespace

// ---- Connection state and key managers

void MainWindow::onHbStateChanged(int profileId, Manager::HbState state)
{
    QStandardItem *item = nullptr;
    for (int row = 0; row < accountsModel->rowCount() && !item; ++row) {
        if (accountsModel->item(row)->data(IdRole).toInt() == profileId)
            item = accountsModel->item(row);
    }
    if (!item)
        return;
    setAccountIcon(item, connectionStateIcon(state));
    if (state == Manager::HbDisconnected)
        return;
    accountRecovered(profileId, ConnectionFailure);
    bool ok = false;
    Manager *manager = Manager::instance();
    const Profile profile = manager->profile(profileId, &ok);
    if (!ok) {
        logger.error() << Q_FUNC_INFO << "Can't retreive profile with id =" << profileId;
        return;
    }
    if (profile.type() == 4 || profile.type() == 5)
        checkKeyManagerSettings(profileId);
    // Whatever its kind, an account whose HomeBridge has become reachable has
    // its mailbox checked now, at start and right after it was added: the
    // key manager above needs no run of its own to finish first (a message
    // its keys cannot open yet is kept for the decryption retry). A check
    // the user did not ask for is not announced: its line would stand over
    // what other accounts' runs bring meanwhile (the busy bar shows it runs).
    updateMailboxFor(profile, false);
    manager->sendQueuedMessages(profileId);
}

void MainWindow::onHbError(HBAccessManager::ErrorCode, const QString &text, const QString &email)
{
    // An account being added hears of it in its own dialog.
    bool ok = false;
    const Profile profile = Manager::instance()->profileByEmail(email, &ok);
    if (!ok || !accountItemById(profile.id()))
        return;
    // Shown until the connection is retried with success.
    accountFailed(profile.id(), ConnectionFailure, tr("%1: %2").arg(email, text));
}

void MainWindow::initKeyManager(int profileId)
{
    KeystoreObserver *observer = KeystoreObserver::instance();
    observer->setParentWidget(this);
    auto *keyManager = new KeyManager;
    if (profileId > 0)
        keyManager->setProperty("profileId", profileId);
    connectChecked(keyManager, SIGNAL(syncStatusChanged(KeyManager::KeySyncStatus, KeyManager::KeySyncStatus)), this,
        SLOT(onSyncStatusChanged(KeyManager::KeySyncStatus, KeyManager::KeySyncStatus)));
    connect(keyManager, &KeyManager::requestKeystoreSettings, this, &MainWindow::onKeystoreSettingsRequested);
    observer->watch(profileId, KeystoreObserver::share(keyManager));
}

void MainWindow::checkKeyManagerSettings(int profileId)
{
    Manager *manager = Manager::instance();
    bool ok = false;
    const Profile profile = manager->profile(profileId, &ok);
    if (!ok || (profile.type() != 4 && profile.type() != 5))
        return;
    // A service account always has its server rows; a damaged store may lack them.
    bool listed = false;
    const QList<ConnectionSettings> settings = manager->connectionSettingsList(profileId, &listed);
    if (!listed || settings.isEmpty()) {
        logger.error() << "No server settings for account with id =" << profileId << "- its key manager is not set up";
        return;
    }
    applyKeyManagerSettings(manager->hbMicroAdminHost(profile.email()), manager->hbMicroAdminPort(profile.email()),
        profile.email(), settings.first().password(), profileId);
}

namespace {

// A key store that does not open with the account's password (a damaged
// file, keys under another password): said once per account and run, with
// what the user can do, since the account's encrypted mail will not decrypt.
void warnOfUnreadableKeyStore(const KeyStore &store, const QString &email)
{
    static QSet<QString> warned;
    if (!store.hasUnreadableKeys() || warned.contains(email))
        return;
    warned.insert(email);
    logger.error() << "The key store of" << email << "does not open with the account's password";
    UserPrompt::instance()->warning(nullptr, QCoreApplication::applicationName(),
        MainWindow::tr("The key store of %1 does not open with the account's password: encrypted messages of this "
                       "account cannot be decrypted. The file is kept as it is in %2. Please, synchronize the key "
                       "store from the security cloud or a key store file (Settings, Manage Keys), or put back a copy "
                       "of the file from a backup and restart the application.")
            .arg(email, QDir::toNativeSeparators(store.filePath())));
}

} // namespace

void MainWindow::applyKeyManagerSettings(
    const QString &host, quint16 port, const QString &email, const QString &password, int profileId)
{
    const QSharedPointer<KeyManager> keyManager = KeystoreObserver::instance()->keyManager(profileId);
    if (!keyManager) {
        logger.error() << "Can't get shared pointer of KeyManager for profile with id =" << profileId;
        return;
    }
    if (!hasKeyStore(keyManager.data())) {
        KeyStore store;
        if (!store.load(email, password))
            logger.error() << "The key store of" << email << "cannot be read";
        keyManager->setKeyStore(store, true);
    }
    warnOfUnreadableKeyStore(keyManager->keyStore(), email);
    // Unknown until the HomeBridge's record arrived; the record sets them then.
    if (!host.isEmpty())
        keyManager->setMicroAdminHost(host);
    if (port != 0)
        keyManager->setMicroAdminPort(port);
}

void MainWindow::onSyncStatusChanged(KeyManager::KeySyncStatus previous, KeyManager::KeySyncStatus current)
{
    switch (current) {
    case KeyManager::Ok:
    case KeyManager::FailedToVerify:
    case KeyManager::KeysDontMatch:
    case KeyManager::FailedToUpload:
    case KeyManager::FailedToDownload:
        break;
    default:
        return;
    }
    auto *keyManager = qobject_cast<KeyManager *>(sender());
    if (!keyManager || !hasKeyStore(keyManager)) {
        logger.error() << Q_FUNC_INFO << " - either sender is not KeyManager either KeyManager::keyStore() is null!";
        return;
    }
    const QString email = keyManager->keyStore().accountName();
    if (previous != KeyManager::Uploading && previous != KeyManager::Downloading)
        return;
    bool ok = false;
    const Profile profile = Manager::instance()->profileByEmail(email, &ok);
    if (!ok) {
        logger.error() << "Can't retrieve profile from DB. Email:" << email;
        return;
    }
    if (!decryptingAccounts.contains(profile.id())) {
        logger.info() << "Retry decrypting messages for account with email:" << email << "id:" << profile.id();
        decryptingAccounts.insert(profile.id(), true);
        Manager::instance()->decryptMessages(profile.id());
        statusLabel->setText(tr("Decrypting..."));
        return;
    }
    logger.debug() << "Decrypting already in process for account:" << email;
    if (current == KeyManager::Ok)
        updateMailboxFor(profile, false);
}

void MainWindow::slotRetryDecryptFinished(int profileId)
{
    statusLabel->clear();
    logger.debug() << "Decrypt finished for profile: " << profileId;
    decryptingAccounts.remove(profileId);
    if (KeystoreObserver::instance()->keyManager(profileId))
        updateMailboxById(profileId, false);
    else
        logger.error() << "Key manager is NULL for profile:" << profileId;
}

void MainWindow::onKeystoreSettingsRequested(int profileId)
{
    showSettingsDialogFor(profileId, SettingsFormId::ManageKeys);
}

// ---- Logins

void MainWindow::onAuthError(int profileId)
{
    logger.trace() << Q_FUNC_INFO << "Login Failed. Profile id:" << profileId;
    if (LoginFailedDialog::isShownFor(profileId))
        return;
    LoginFailedDialog dialog(profileId, this);
    if (UserPrompt::instance()->exec(&dialog) != QDialog::Accepted)
        return;
    bool ok = false;
    Manager *manager = Manager::instance();
    const Profile profile = manager->profile(profileId, &ok);
    if (!ok) {
        logger.error() << Q_FUNC_INFO << "Can't recieve profile from DB. profile id:" << profileId;
        return;
    }
    updateMailboxFor(profile);
    manager->sendQueuedMessages(profileId);
}

// ---- Transfers

void MainWindow::connectProgress(int profileId)
{
    Progress *progress = Manager::instance()->progress(profileId);
    if (!progress)
        return;
    progress->disconnect(this);
    connectChecked(progress, SIGNAL(incomingStarted(int)), this, SLOT(slotIncomingMailStarted(int)));
    connectChecked(progress, SIGNAL(incomingFinished(int)), this, SLOT(slotIncomingMailFinished(int)));
    connectChecked(progress, SIGNAL(incomingError(int, QString)), this, SLOT(slotIncomingMailError(int, QString)));
    connectChecked(progress, SIGNAL(incomingProgress(int)), this, SLOT(slotIncomingMailProgress(int)));
    connectChecked(progress, SIGNAL(outgoingStarted(int)), this, SLOT(slotOutgoingMailStarted(int)));
    connectChecked(progress, SIGNAL(outgoingFinished(int)), this, SLOT(slotOutgoingMailFinished(int)));
    connectChecked(progress, SIGNAL(outgoingError(int, QString)), this, SLOT(slotOutgoingMailError(int, QString)));
}

void MainWindow::startMailRun(QList<int> &running, int profileId)
{
    if (!busyBar->isVisible())
        busyBar->show();
    if (!running.contains(profileId))
        running.append(profileId);
}

void MainWindow::endMailRun(QList<int> &running, QObject *progress)
{
    if (auto *account = qobject_cast<Progress *>(progress))
        running.removeAll(account->profileId());
    if (incomingAccounts.isEmpty() && outgoingAccounts.isEmpty())
        busyBar->hide();
}

void MainWindow::slotIncomingMailStarted(int profileId)
{
    startMailRun(incomingAccounts, profileId);
}

void MainWindow::slotOutgoingMailStarted(int profileId)
{
    startMailRun(outgoingAccounts, profileId);
}

void MainWindow::slotIncomingMailFinished(int value)
{
    if (value == 0) {
        endMailRun(incomingAccounts, sender());
        runEnded(Progress::Incoming, sender());
        if (auto *account = qobject_cast<Progress *>(sender()))
            tellRefusedDownloads(account->profileId());
        return;
    }
    logger.debug() << "Incoming email finished:" << value;
    ui->statusBar->showMessage(accountStatusText(sender(), tr("Incoming message received.")), statusTimeout);
    // The receiver stores mail in batches and reports every message of a
    // batch at once: the tree, the list and the notice are brought up to
    // date once for the messages that came together, after all of them
    // were reported, not once for each (hundreds of refreshes of a large
    // account held the GUI thread for seconds).
    if (auto *progress = qobject_cast<Progress *>(sender()))
        arrivedAccounts.insert(progress->profileId());
    arrivedEmailIds.append(value);
    if (arrivedEmailIds.size() == 1)
        QMetaObject::invokeMethod(this, &MainWindow::showArrivedMail, Qt::QueuedConnection);
}

void MainWindow::showArrivedMail()
{
    const QList<int> ids = std::exchange(arrivedEmailIds, {});
    QSet<int> accounts = std::exchange(arrivedAccounts, {});
    if (ids.isEmpty())
        return;
    // The newest message of the burst stands for it in the notice.
    bool ok = false;
    const Email email = Manager::instance()->emailRow(ids.last(), &ok);
    if (!ok)
        return;
    accounts.insert(email.profileId());
    QStandardItem *account = accountItemById(email.profileId());
    QStandardItem *target = folderItemOf(account, email.isSpam() ? Spam : Inbox, true);
    int shownProfileId = 0, folderId = 0, folderClass = 0, nodeKind = 0;
    currentFolder(shownProfileId, folderId, folderClass, nodeKind);
    // The counts in the tree of the shown account follow its page, so that
    // the tree never counts a message the list does not show yet.
    const bool refreshShown = account && target && shownProfileId != 0;
    const bool pageFollows = refreshShown && nodeKind == FolderNode;
    for (int profileId : qAsConst(accounts)) {
        if (!pageFollows || profileId != shownProfileId) {
            updateUnreadCounts(accountItemById(profileId));
            continue;
        }
        if (treeCountsAfterPage != 0 && treeCountsAfterPage != profileId)
            updateUnreadCounts(accountItemById(treeCountsAfterPage));
        treeCountsAfterPage = profileId;
    }
    bool notice = true;
    if (account && target) {
        if (refreshShown)
            refreshShownFolderForArrivals();
        selectMessageInView();
        const QModelIndexList selected = ui->accountsTreeView->selectionModel()->selectedIndexes();
        if (!selected.isEmpty() && selected.first() == target->index() && isVisible() && !isMinimized())
            notice = false;
    }
    if (notice && !email.isSpam())
        showNewEmailNotification(email);
}

void MainWindow::refreshShownFolderForArrivals()
{
    // A page on its way is shown first, and the folder asked for again after
    // it: a new request would drop it, and a burst of batches while a large
    // account's page is read (as at a start) would keep the list empty until
    // the last batch.
    if (requestSerial != shownRequest) {
        refreshAfterPage = true;
        return;
    }
    int profileId = 0, folderId = 0, folderClass = 0, nodeKind = 0;
    currentFolder(profileId, folderId, folderClass, nodeKind);
    // A search shown stays: its results are asked for again, with what came.
    if (profileId != 0)
        fillMessages(profileId, folderId, folderClass, nodeKind, searchActive);
    // No page follows (an account is shown): the counts waiting for one start now.
    if (profileId == 0 || nodeKind != FolderNode)
        startPendingTreeCounts();
}

void MainWindow::tellRefusedDownloads(int profileId)
{
    // One notice at a time: what another account's run refused while it is
    // open stays untold until that account's next run ends.
    if (tellingRefusals)
        return;
    // The status bar's line of the refusal is soon replaced: this notice
    // stays until it is read, once a message and run of the program.
    const Manager::UntoldRefusals untold = Manager::instance()->takeUntoldDownloadRefusals(profileId);
    if (untold.count == 0)
        return;
    const QString account = Manager::instance()->profile(profileId).email();
    // The status line says how many, in a line that fits; the notice says which.
    ui->statusBar->showMessage(
        tr("%1: %n message(s) left on the server", nullptr, untold.count).arg(account), statusTimeout);
    if (untold.texts.isEmpty())
        return;
    // Titled as this window is. Its first paragraph stands alone: a list
    // taller than the screen goes behind "Show Details".
    const QString title = windowTitle().isEmpty() ? QCoreApplication::applicationName() : windowTitle();
    tellingRefusals = true;
    const QPointer<MainWindow> window(this);
    UserPrompt::instance()->warning(this, title,
        tr("%1: %n message(s) were left on the server:", nullptr, untold.texts.size()).arg(account)
            + QStringLiteral("\n\n") + untold.texts.join(QStringLiteral("\n\n")));
    if (window)
        tellingRefusals = false;
}

void MainWindow::showNewEmailNotification(const Email &email)
{
    if (email.receivedDate().toUTC() <= QDateTime::currentDateTimeUtc().addDays(-1))
        return;
    trayIcon->setProperty("email_id", email.id());
    trayIcon->showMessage(email.fromAddress(), email.subject(), QSystemTrayIcon::Information, 10000);
}

void MainWindow::slotOutgoingMailFinished(int value)
{
    if (value == 0) {
        endMailRun(outgoingAccounts, sender());
        runEnded(Progress::Outgoing, sender());
        return;
    }
    logger.debug() << "Outgoing email finished:" << value;
    ui->statusBar->showMessage(tr("Message sent."), statusTimeout);
    bool ok = false;
    const Email email = Manager::instance()->emailRow(value, &ok);
    if (!ok)
        return;
    QStandardItem *account = accountItemById(email.profileId());
    QStandardItem *outbox = folderItemOf(account, Outbox, true);
    if (!account || !outbox)
        return;
    updateUnreadCount(account, outbox);
    updateReadMailForms(value);
    selectMailbox();
}

void MainWindow::slotIncomingMailError(int id, const QString &text)
{
    // Whole in the log; the window shows one bounded line of it.
    logger.error() << "Incoming email(id=" << id << ") error:" << text;
    if (id == 0)
        runFailed(Progress::Incoming, sender(), text);
    else
        ui->statusBar->showMessage(oneLineText(text), statusTimeout);
}

void MainWindow::slotOutgoingMailError(int id, const QString &text)
{
    logger.error() << "Outgoing email(id=" << id << ") error:" << text;
    if (id == 0)
        runFailed(Progress::Outgoing, sender(), text);
    else
        ui->statusBar->showMessage(oneLineText(text), statusTimeout);
}

void MainWindow::slotIncomingMailProgress(int percent)
{
    const QString text = tr("Incoming email progress: %1%").arg(percent);
    logger.debug() << text;
    ui->statusBar->showMessage(accountStatusText(sender(), text), statusTimeout);
}

QString MainWindow::accountStatusText(QObject *progress, const QString &text) const
{
    // Several accounts' runs share the status line: each text names its
    // account, so that no line reads as news of another one.
    // The address comes from the tree: no store read for each message.
    auto *account = qobject_cast<Progress *>(progress);
    const QStandardItem *node = account ? accountItemById(account->profileId()) : nullptr;
    const QString address = node ? node->data(AddressRole).toString() : QString();
    return address.isEmpty() ? text : tr("%1: %2").arg(address, text);
}

// ---- Update commands

bool MainWindow::updateMailboxFor(const Profile &profile, bool announce)
{
    logger.info() << "Updating Mailbox:" << profile.email();
    if (announce)
        ui->statusBar->showMessage(tr("Updating Mailbox: ") + profile.email() + QStringLiteral("..."), statusTimeout);
    if (profile.id() < 1) {
        logger.warn() << "updateMailboxFor(): Invalid profile id:" << profile.id();
        return false;
    }
    Manager::instance()->requestRetentionCheck(profile.id());
    Manager::instance()->receiveMessages(profile.id());
    return true;
}

void MainWindow::updateMailbox()
{
    auto *action = qobject_cast<QAction *>(sender());
    if (action && !qobject_cast<QToolButton *>(sender())) {
        // One account, chosen from the menu, which names it by its address.
        ui->statusBar->showMessage(tr("Updating Mailbox: ") + action->text() + QStringLiteral("..."), statusTimeout);
        updateMailboxesAskedByUser(action->data().toInt());
        return;
    }
    logger.info() << "Updating all accounts' Mailbox";
    ui->statusBar->showMessage(tr("Updating all accounts' Mailboxes"), statusTimeout);
    updateMailboxesAskedByUser(0);
}

void MainWindow::updateMailboxesAskedByUser(int profileId)
{
    // Asked by the user: the downloads refused before are asked for again.
    // The accounts are read and the refusals forgotten (a write) on a pool
    // thread, which may wait for the disk or another writer; the mailboxes
    // are updated once that is done.
    struct Asked
    {
        QList<Profile> profiles;
        bool forgotten = true;
    };
    auto *watcher = new QFutureWatcher<Asked>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        const Asked asked = watcher->result();
        Manager *manager = Manager::instance();
        for (const Profile &profile : asked.profiles) {
            updateMailboxFor(profile, false);
            manager->sendQueuedMessages(profile.id());
        }
        // Asking again for the downloads refused before is the program's
        // own step of the update.
        if (!asked.forgotten)
            tellStoreWriteFailed(this, StoreChange::OnItsOwn,
                tr("Not enough free disk space to receive mail. The messages are left on the server until there "
                   "is room."));
    });
    watcher->setFuture(QtConcurrent::run([profileId] {
        Manager *manager = Manager::instance();
        Asked asked;
        if (profileId > 0) {
            bool ok = false;
            const Profile profile = manager->profile(profileId, &ok);
            if (ok)
                asked.profiles << profile;
        } else {
            asked.profiles = manager->activeProfilesList();
        }
        for (const Profile &profile : qAsConst(asked.profiles))
            asked.forgotten = manager->retryRefusedDownloads(profile.id()) && asked.forgotten;
        return asked;
    }));
}

void MainWindow::createMenuForUpdateButton()
{
    updateMenu->clear();
    const QList<Profile> profiles = Manager::instance()->activeProfilesList();
    for (const Profile &profile : profiles) {
        QAction *action = updateMenu->addAction(profile.email());
        action->setData(profile.id());
        connectChecked(action, SIGNAL(triggered()), this, SLOT(updateMailbox()));
    }
}

void MainWindow::updateMailboxByProfileId(int profileId)
{
    updateMailboxById(profileId, true);
}

void MainWindow::updateMailboxById(int profileId, bool announce)
{
    logger.trace() << "updateMailboxByProfileId():" << profileId;
    bool ok = false;
    const Profile profile = Manager::instance()->profile(profileId, &ok);
    if (ok)
        updateMailboxFor(profile, announce);
}

void MainWindow::updateMailboxByUsername(const QString &email)
{
    bool ok = false;
    const Profile profile = Manager::instance()->profileByEmail(email, &ok);
    if (ok)
        updateMailboxFor(profile);
}
