#pragma once

#include "KeyManager.h"
#include "MainWindowHelper.h"
#include "Manager.h"
#include "Profile.h"
#include "PreviewReader.h"
#include "ReadMarkQueue.h"
#include "SettingsFormId.h"
#include "StoreWriteNotice.h"
#include "TableColumnsState.h"
#include "UsageStatistics.h"

#include <QHash>
#include <QIcon>
#include <QItemSelection>
#include <QMainWindow>
#include <QMap>
#include <QModelIndex>
#include <QPointer>
#include <QSet>
#include <QSystemTrayIcon>
#include <QUrl>

#include <functional>
#include <memory>

class AccountStartPage;
class MessagesListModel;
class QStandardItem;
class AddressBookWindow;
class ProgressDialog;
class QFutureWatcherBase;
class QDragMoveEvent;
class QDropEvent;
class QLabel;
class QMenu;
class QProgressBar;
class QStandardItemModel;
class ReadMailForm;
class SendMailForm;
class StartupPasswordPrompt;
namespace Ui {
class MainWindow;
}

// The client's one main window: the accounts tree, the message list and the
// preview pane. It is built after the start-up password step, creates the
// mail engine (Manager) and shows itself once the engine has started; it
// keeps a tray icon, hides to it when minimised (where there is a tray),
// asks before quitting and removes its temporary folders when destroyed.
//
// The class is split by area: MainWindow.cpp (start-up gate, lifecycle, tray,
// quit), MainWindow_form.cpp (initial state of the form and its commands),
// MainWindow_forms.cpp (viewers, composers, printing), MainWindow_launchers.cpp
// (the commands that open the other windows) and one file per other area.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // ---- Start-up gate (MainWindow.cpp)

    // Reads settings.ini, loads the saved application password or asks for
    // it, offers to set one at the first start. True lets start-up go on;
    // false ends the program.
    static bool checkAppPassword();
    // The same step with its prompts and the store's migration answers given.
    static bool checkAppPassword(StartupPasswordPrompt &prompt, bool migrated, bool legacyDatabase);

    // Whether the desktop has a tray; minimising hides to it only then.
    // Tests replace the probe (QSystemTrayIcon::isSystemTrayAvailable by default).
    using TrayProbe = bool (*)();
    static void setTrayProbe(TrayProbe probe);

    // The event loop's status when the store file at start cannot be read,
    // and the program's status when damage was found in it later (main).
    static constexpr int kStoreUnreadableExitCode = 1;

signals:
    void windowShown();

public slots:
    // ---- Lifecycle (MainWindow.cpp)
    void show();
    void processManagerStarted();
    // Damage found in the store file while the program runs: told once.
    void onStoreDamaged(const QString &file);
    // The start's check of the store file reached no verdict: told once.
    void onStoreCheckUnfinished();
    // The record of the store's checks could not be written: told once, over
    // the shown window.
    void onStoreCheckRecordUnwritten(const QString &recordPath);
    void processMigrationStarted();
    void processMigrationFinished();
    void handleQuit();
    void onShowAction();
    void onHideAction();
    void onTrayIconActivated(QSystemTrayIcon::ActivationReason reason);
    void onTrayMessageClicked();
    void onWindowShown();

    // ---- Form and commands (MainWindow_form.cpp)
    void slotCurrentTabChanged(int index);

    // ---- Accounts tree (MainWindow_tree.cpp)
    void addAccountToTree(Profile profile, Manager::HbState state, bool select);
    void addAccountToTree(Profile profile, Manager::HbState state);
    void addAccountToTree(Profile profile);
    void slotExternalAccountCreatedFromSettingsDialog(Profile profile);
    void updateProfile(Profile profile);
    void deleteAccountFromTree(int profileId);
    bool checkAccountForIncorrectHipaaView(Profile *profile);

    // ---- Folder loading (MainWindow_loading.cpp)
    void onEmailCountByTypeThreadFinished();
    void onEmailListThreadFinished();
    void onEmailCountCustomFolderFinished();
    void onEmailListCustomFolderThreadFinished();
    void onDeletedEmailCountThreadFinished();
    void onDeletedEmailListThreadFinished();
    void onSpamEmailCountThreadFinished();
    void onSpamEmailListThreadFinished();
    void onFavoriteEmailCountThreadFinished();
    void onFavoriteEmailListThreadFinished();
    void onImportantEmailCountThreadFinished();
    void onImportantEmailListThreadFinished();
    void onEmailCountThreadFinished();
    void selectMessageRow(int row);
    void createMenuForSortListButton();
    void addSortMenuAction(const QString &text, int column, int order);
    void addSortMenuAction(const QString &text, int column);
    void onSortMenuActionTriggered();
    void setSortButtonStatus();
    void onDraftSaved();
    void onMessageSent();

    // ---- Slots of the other areas, each in its area's file. Some are virtual
    //      so that a test can see which one a command reached.
    // Accounts tree
    void slotUpdateProfile(int profileId, Manager::HbState state);
    void onToggleAccountsTree(bool checked);
    void setRightPanel();
    void contextMenuOfAccountsTree(const QPoint &pos);
    // Account status (MainWindow_status.cpp)
    void onHbStateChanged(int profileId, Manager::HbState state);
    // A stored account's HomeBridge cannot be reached: the status bar says why.
    void onHbError(HBAccessManager::ErrorCode code, const QString &text, const QString &email);
    void onAuthError(int profileId);
    void slotIncomingMailStarted(int profileId);
    void slotIncomingMailFinished(int value);
    void slotIncomingMailError(int id, const QString &text);
    void slotIncomingMailProgress(int percent);
    void slotOutgoingMailStarted(int profileId);
    void slotOutgoingMailFinished(int value);
    void slotOutgoingMailError(int id, const QString &text);
    void onSyncStatusChanged(KeyManager::KeySyncStatus previous, KeyManager::KeySyncStatus current);
    void onKeystoreSettingsRequested(int profileId);
    virtual void updateMailbox();
    void createMenuForUpdateButton();
    void updateMailboxByProfileId(int profileId);
    void updateMailboxByUsername(const QString &email);
    // Folder loading
    void selectMailbox();
    void onFolderSelectionChanged();
    void updateEmailsCountDraftAndOutbox();
    void onNextPageClicked();
    void onPrevPageClicked();
    void onSearchBtnClicked();
    void onSearchClearBtnClicked();
    void slotViewMessages(int profileId);
    // Message actions (MainWindow_actions.cpp)
    void contextMenuOfMessagesTable(const QPoint &pos);
    QModelIndex indexOfMessageAtPoint(const QPoint &pos);
    QPoint mapToGlobalByViewMode(const QPoint &pos);
    void buildMenuForMessage(int row, QMenu *menu);
    void processMenuActionOfMessage(int row, QAction *const action);
    void setMessageStatusRead(const QModelIndex &index, bool isRead);
    void setMessageStatusRead(const QModelIndex &index);
    void setMessagesStatusRead();
    // Stores the read state of `ids`, whose messages `rows` show, on the
    // read-mark queue's thread (the rows show it meanwhile, and what is stored
    // again if it is not kept). A failure is told as `change` says. False when
    // the store cannot take it now.
    bool storeReadMark(const QModelIndexList &rows, const QList<int> &ids, bool isRead, StoreChange change);
    // Whether every read mark made so far has been written or given up.
    bool readMarksWritten() const { return readMarks->isEmpty(); }
    bool setMessageStatusFavorite(int row, bool isFavorite);
    bool setMessageStatusFavorite(int row);
    void setMessagesStatusFavorite();
    void setSelectedMessagesStatusSpam();
    void processSpamUpdated();
    void setSelectedMessagesStatusDelete();
    // A pool task: false when a message's Trash mark was not stored.
    bool setSelectedMessagesStatusDeleteThread(QList<int> ids);
    void onSelectedMessagesStatusDeleteFinished();
    void onToggleDeletedStateRequested(int emailId);
    void resyncMessagesStatus();
    void deletePermanently();
    void deleteEmailsPermanentlyThread(QList<int> ids);
    void onDeleteEmailsPermanentlyFinished();
    void showEmptyTrashDialog(int profileId);
    bool emptyTrash(int profileId);
    void onEmptyTrashFinished();
    // Preview pane
    void slotMessageDecrypted(int emailId, int profileId);
    void slotRetryDecryptFinished(int profileId);
    void fillMessagePreview();
    void slotMessageSelectionChanged();
    void onRightSplitterMoved(int pos, int index);
    void openAttachmentWithDefaultProgram(const QModelIndex &index);
    void toggleAttachmentsTreeVisibility(int section);
    void contextMenuOfAttachmentsTree(const QPoint &pos);
    void setMessageHeaderHeight();
    void onRemoteContentBlocked();
    void onUnblockRemoteContentClicked();
    void processClickedLinks(const QUrl &url);
    void onOpenImage();
    void onSaveImage();
    void onCopyLink();
    void blockRemoteContent();
    QString messageInfo(int row);
    QString messageInfoFromList(int row);
    QString messageInfoFromTable(int row);
    QString createMessageInfo(const QString &from, const QString &date, const QString &subject, const QString &to,
        const QString &cc, const QString &bcc, MessageImportance importance);
    QString createMessageInfo(const QString &from, const QString &date, const QString &subject, const QString &to,
        const QString &cc, const QString &bcc);
    void showHideMessageOptions(const QModelIndexList &rows);
    void setSizesOfRightPanelSplitter(bool reset);
    void setSizesOfRightPanelSplitter();
    // Table layout and sorting
    void onViewModeChanged(int index);
    void contextMenuOfMessagesTableHeader(const QPoint &pos);
    void readSortColumnAndOrder(int column, Qt::SortOrder order);
    void onMessageTableSectionResized(int logicalIndex, int oldSize, int newSize);
    void onMessageTableSectionMoved(int logicalIndex, int oldVisualIndex, int newVisualIndex);
    void onSortListButtonClicked();
    // Message windows (MainWindow_forms.cpp)
    virtual void showSendMailDialog();
    void showSendMailDialogFor(int profileId);
    void openMessage(const QModelIndex &index);
    void showReadMessageDialog(int emailId);
    // The message of a clicked new-mail notice: in its viewer (which marks it
    // read), with its folder selected in the tree.
    void showNoticedMessage(int emailId);
    void showSendDraftDialog(int emailId);
    void setPrintButtonStatus();
    void showPrintMessageDialog(int emailId);
    void showPrintMessagesDialog();
    void onSendRequested(int emailId, int mode);
    void onReplyBtnClicked();
    void onReplyAllBtnClicked();
    void onForwardBtnClicked();
    virtual void showSendMailToDialog(const QString &to, const QString &subject);
    void showSendMailToDialog(const QString &to);
    virtual void openReplyComposer(int emailId);
    virtual void openReplyAllComposer(int emailId);
    virtual void openForwardComposer(int emailId);
    void deleteForm();
    void updateReadMailForms(int emailId);
    // Account and folder commands (MainWindow_commands.cpp)
    void contextMenuOfAccountItem(const QPoint &pos);
    void contextMenuOfFolderItem(const QPoint &pos);
    void setFolderReadStatus(int profileId, int folderClass, int folderId, bool isRead);
    void setFolderReadStatus(int profileId, int folderClass, int folderId);
    void setFolderDeletedStatus(int profileId, int folderClass, int folderId, bool isDeleted);
    void setFolderDeletedStatus(int profileId, int folderClass, int folderId);
    bool setEmailsReadStateOfFolderStandart(int profileId, EmailType type, bool isRead);
    bool setEmailsDeletedStateOfFolderStandart(int profileId, int type, bool isDeleted);
    void removeCurrentAccount(int profileId);
    void removeProfileFinished();
    void showAddNewFolderDialogForProfile(int profileId);
    void showAddNewFolderDialogForItem(QStandardItem *accountItem);
    void showFolderPropertiesDialogFor(int profileId, int folderId);
    void showFolderPropertiesDialogForItem(QStandardItem *folderItem);
    void showDeleteFolderDialogFor(int profileId, int folderId);
    void showDeleteFolderDialogForItem(QStandardItem *folderItem);
    // Notifications of the archive import.
    void onCustomFolderCreatedImport(int profileId, int folderId);
    void onFolderImported(int profileId, int folderId, bool isStandart);
    void onFolderImported(int profileId, int folderId);
    void updateSelectedFolderImport(int profileId, int folderId, bool standard);
    // ---- Launchers of the other windows (MainWindow_launchers.cpp); virtual
    //      so that a test can see which one a command reached.
    virtual void createExternalAccount();
    virtual void createNorvaneAccount();
    virtual void importExportActionDialog();
    virtual void inviteContacts();
    virtual void onSendReportBtnClicked();
    virtual void showAddressBookWindow();
    void onAddressBookDestroyed();
    virtual void showAppSettings();
    virtual void showBlackList();
    virtual void showHelp();
    void processClickedHelpLinks(const QUrl &url);
    // Shows a window opened from this one: fitted to the screen, centred on this window.
    void showPlaced(QWidget *window);
    virtual void showSettingsDialog();
    void showSettingsDialogFor(int profileId);
    virtual void showSettingsDialogFor(int profileId, SettingsFormId formId);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;

public:
    // ---- Accounts tree (MainWindow_tree.cpp)
    // Node kinds (Qt::UserRole + 1) and folder classes (Qt::UserRole + 3).
    enum AccountsTreeNodeKind { AccountNode = 1, FolderNode = 2 };
    enum FolderClass { StandardFolderClass = 1, CustomFolderClass = 2 };
    enum StandardFolder { Inbox = 1, Outbox, Drafts, Sent, Spam, Trash, Favorite, Important };
    static constexpr int NodeKindRole = Qt::UserRole + 1;
    static constexpr int IdRole = Qt::UserRole + 2;
    static constexpr int FolderClassRole = Qt::UserRole + 3;
    // An account node's address, for the texts that name the account.
    static constexpr int AddressRole = Qt::UserRole + 4;

    void fillAccountsTree();
    void checkAccountsType();
    // The account id is set to 0 first; true only on a folder node.
    bool currentFolder(int &profileId, int &folderId, int &folderClass, int &nodeKind) const;
    QStandardItem *accountItemById(int profileId) const;
    QStandardItem *folderItemOf(QStandardItem *accountItem, int folderId, bool standard) const;
    static int emailTypeToFolderId(int emailType);
    static QIcon folderIcon(int folderClass, int folderId);
    static QIcon connectionStateIcon(Manager::HbState state);
    // "name(address)", or the address alone when the two are equal.
    static QString accountText(const Profile &profile);

    // ---- Folder loading (MainWindow_loading.cpp)
    void fillMessages(int profileId, int folderId, int folderClass, int nodeKind, bool keepSearch);
    void updateUnreadCount(QStandardItem *accountItem, QStandardItem *folderItem);
    void updateUnreadCounts(QStandardItem *accountItem);
    int selectedEmaiIdForFolder(int profileId, int folderClass, int folderId);
    void setSelectedEmailIdForFolder(int profileId, int folderClass, int folderId, int emailId);

    // ---- Table layout and sorting (MainWindow_layout.cpp)
    void applyTableState(int profileId, int folderId, int folderClass);
    int storeSortColumn() const;
    // The saved layouts: account id, then folder key.
    QHash<int, QHash<QString, TableColumnsState>> &tableStates() { return messagesTableStates; }

    void selectMessageInView();
    void selectMessageById(int emailId);
    void selectFirstMessageRow();
    void updateFolderButtons();
    int pageForEmailType(int profileId, int emailType);
    // ---- Message rows (MainWindow_rows.cpp)
    void addMessageRow(const Email &email, const QList<Address> &addresses);
    // A row whose recipients, attachment flag and conversation size were read
    // with its page.
    void addMessageRow(const MainWindowHelper::MessageRow &row);
    void addListRow(const MainWindowHelper::MessageRow &row);
    void addTableRow(const MainWindowHelper::MessageRow &row);
    void setTableRowRoles(QStandardItem *item, const Email &email);
    // The table row's conversation members (column 0), set with its page.
    static constexpr int RowMembersRole = Qt::UserRole + 20;
    int threadCount(const Email &email);
    static int standardFolderIdOf(const Email &email);
    bool isListView() const;

    struct FolderKind;

    // ---- Account status (MainWindow_status.cpp)
    // Checks the account's mailbox now; `announce` names the account in the
    // status bar (a run over all accounts says so once instead).
    bool updateMailboxFor(const Profile &profile, bool announce = true);
    // An automatic check (announce false) leaves the status line to the runs'
    // own texts.
    void updateMailboxById(int profileId, bool announce);
    // A status text of the account whose run (its Progress) sent it.
    QString accountStatusText(QObject *progress, const QString &text) const;
    // Updates the mailbox of one account (0: every active one), the refused
    // downloads asked for again.
    void updateMailboxesAskedByUser(int profileId);
    // Shows what the account's downloads refused that the user has not been told yet.
    void tellRefusedDownloads(int profileId);
    void initKeyManager(int profileId);
    void checkKeyManagerSettings(int profileId);
    void applyKeyManagerSettings(
        const QString &host, quint16 port, const QString &email, const QString &password, int profileId);
    void showNewEmailNotification(const Email &email);
    // Connects the account's Progress signals to the status slots.
    void connectProgress(int profileId);

    // ---- Account and folder commands (MainWindow_commands.cpp)
    void applySenderRule(const CustomFolder &folder);

    // ---- Message windows (MainWindow_forms.cpp)
    void connectComposer(SendMailForm *form);
    void saveEmailAsPdf(const QModelIndex &index);
    // The open viewers and draft composers by message id.
    const QMap<int, ReadMailForm *> &openViewers() const { return readMailForms; }
    const QMap<int, SendMailForm *> &openDraftComposers() const { return draftForms; }

    // ---- Message actions (MainWindow_actions.cpp)
    int emailIdForIndex(const QModelIndex &index) const;
    // The conversation members of the row's message, as its page read them
    // (on a lane): a click needs no account-wide look-up of its own.
    QList<int> rowMembers(const QModelIndex &index) const;
    // The row's message as the window acts on it: its own row from the store
    // with the members of rowMembers (the member look-up reads every
    // References list of the account).
    Email rowEmail(const QModelIndex &index, bool *ok = nullptr) const;
    // The shown row of the message (column 0), or an invalid index.
    QModelIndex shownRowOf(int emailId) const;
    // rowEmail of the message's shown row; a message the view does not show
    // is read with its member look-up.
    Email shownEmail(int emailId, bool *ok = nullptr) const;
    bool moveMessagesToFolder(const QList<int> &ids, int profileId, int folderId, bool standard);
    bool removeMessageCompletely(int emailId);
    // The message and its conversation in or out of Trash; false when a
    // write failed (the caller tells the user).
    bool toggleMessageDeletedState(Email &email);
    bool setReferencedEmailsDeletedState(const Email &parent, bool isDeleted);
    bool setReferencedEmailsSpamState(const Email &parent, bool isSpam);
    bool handleMessagesDrop(QDropEvent *event);
    bool handleMessagesDragMove(QDragMoveEvent *event);
    // The drop decision on a tree node: the warning text, or an empty text
    // when the messages may move there.
    QString dropRefusal(QStandardItem *target) const;
    // The row a message menu was opened on, made the selected one unless it
    // is one of the selection already.
    void selectRowForMenu(const QModelIndex &index);
    // The message of the first row after the selected ones, else of the last
    // row before them; 0 when no row would stay.
    int messageIdAfterSelectedRows() const;
    // Before the selected rows leave the shown folder: the next row becomes
    // the folder's remembered message, which the reloaded page shows.
    void selectNextRowAfterRemoval();
    QModelIndex currentMessageIndex() const;
    QModelIndex messageIndexOfRow(int row) const;
    // A row flag of the shown view's model by its table role: read (264),
    // deleted (265), spam (266), favorite (267).
    QVariant rowFlag(const QModelIndex &index, int role) const;
    bool isRowRead(const QModelIndex &index) const;
    // The shown view's first row not read yet; invalid when every row is read.
    QModelIndex firstUnreadRow() const;
    void setRowRead(const QModelIndex &index, bool isRead);
    void setRowFavorite(const QModelIndex &index, bool isFavorite);

private:
    void setupMessageList();
    void openFolderForTimingTool(bool atWindow);
    // A timing tool's action during the start's check of the store file
    // (MainWindow_timing.cpp).
    void actDuringStoreCheckForTimingTool();
    void actForTimingTool(const QString &action, QPointer<SendMailForm> composer, int waitedMs);
    // A timing tool's session of a user's actions from the first page on
    // (MainWindow_timing.cpp).
    void runSessionForTimingTool();
    // The preview's web engine warmed up after the first page, one step an
    // event (MainWindow_loading.cpp).
    void warmUpPreview(int step);
    static constexpr int kWarmUpAfterPageMs = 700;
    static constexpr int kWarmUpStepGapMs = 50;
    // The files the window runs from (the web engine's first) read into the
    // page cache after the first page, on a thread of their own; stopped at
    // the quit (MainWindow_loading.cpp).
    void readMappedFilesAhead();
    std::unique_ptr<MappedFilesPreRead> mappedFilesPreRead;
    void markForTimingTool(int mark);
    void showArrivedMail();
    void refreshShownFolderForArrivals();
    void startPendingTreeCounts();
    void initSortListButton();
    TableColumnsState *currentTableState();
    // The table's room beyond its layout's widths goes to the address column
    // (up to what its texts need), the rest to the subject: nothing is cut
    // while space is left empty. Runs once per event loop pass.
    void scheduleTableFit();
    void fitTableColumnsToWidth();
    void storeColumnSetting(int column, const std::function<void(ColumnSetting &)> &change);
    void fillStandardFolder(int profileId, int folderId);
    void fillCustomFolder(int profileId, int folderId);
    void fillTrashFolder(int profileId);
    void fillSpamFolder(int profileId);
    void fillFavoriteFolder(int profileId);
    void fillImportantFolder(int profileId);
    void launchFolder(const FolderKind &kind, int profileId, int folderType, int folderId, int emailType, int page);
    void handleCount(const FolderKind &kind);
    void handlePage(const FolderKind &kind);
    bool isLastRequest(QObject *watcher) const;
    int *ownPage(int profileId, int folderClass, int folderId);

    // MainWindow_tree.cpp
    void addStandardFolders(QStandardItem *accountItem);
    void addFolderToTree(QStandardItem *accountItem, const QString &name, int folderClass, int folderId);
    // MainWindow.cpp
    void connectServiceAccounts(bool firstStart);
    void ensureProgressDialog();
    void createTrayIcon();
    void createTrayMenu();
    bool confirmQuit();
    // Saves the window state, closes the other windows and ends the event loop.
    void quitApplication();
    void removeAttachmentsTempDir();
    void removeImagesTempDir();
    // MainWindow_form.cpp
    void setupInitialState();
    void connectSignals();
    // MainWindow_preview.cpp
    QModelIndexList selectedMessageRows() const;
    bool filterMessageViewEvent(QObject *watched, QEvent *event);
    void setImageActionsUrl(const QUrl &url);
    void setLinkActionUrl(const QUrl &url);
    void processClickLink(const QUrl &url);
    void setRemoteContentBlocked(bool blocked);
    void updateListRow(int emailId, const QModelIndex &index);
    void updateTableRow(int emailId, const QModelIndex &index);
    // Empties the page, its buttons and the attachments of the message shown.
    void clearPreviewPage();
    // The reader's answer for the message: shown while it is the one selected.
    void showReadPreview(int emailId, const PreviewContent &content);
    // MainWindow_forms.cpp
    void openModeComposer(int emailId, int mode);
    // MainWindow_state.cpp
    void restoreWindowState();
    void saveWindowState();
    void setViewMode(int mode);
    // MainWindow_status.cpp
    // A receiving or sending run of an account starts or ends (running is
    // incomingAccounts or outgoingAccounts, progress the account's Progress):
    // the busy bar shows while any run goes on.
    void startMailRun(QList<int> &running, int profileId);
    void endMailRun(QList<int> &running, QObject *progress);
    // MainWindow_failures.cpp
    // A failed run of an account (an error of value 0: its session failed)
    // lasts while the account's runs of that direction keep failing; a run
    // that ends without failing takes it away (runEnded).
    void runFailed(int direction, QObject *progress, const QString &text);
    void runEnded(int direction, QObject *progress);
    // A failure of the kind (Progress::Direction, or ConnectionFailure) is
    // shown until the account's next success of that kind: its node is
    // marked and names it, the status bar keeps the newest one of all.
    void accountFailed(int profileId, int kind, const QString &text);
    void accountRecovered(int profileId, int kind);
    void forgetAccountFailures(int profileId);
    void showAccountFailures(int profileId);
    void updateFailureLabel();
    void setupFailureLabel();
    // The node's icon, marked while the account has a failure.
    void setAccountIcon(QStandardItem *item, const QIcon &icon);
    // MainWindow_actions.cpp
    // A busy job on the watcher's thread: a progress dialog with the label
    // shows until the finished slot calls finishBusyJob, which also lets the
    // watcher go.
    void startBusyJob(QFutureWatcherBase *watcher, const QString &label);
    static void finishBusyJob(QFutureWatcherBase *watcher);

    Ui::MainWindow *ui = nullptr;
    QSystemTrayIcon *trayIcon = nullptr;
    QMenu *trayMenu = nullptr;
    QAction *showAction = nullptr;
    QAction *hideAction = nullptr;
    QPointer<ProgressDialog> progressDialog;
    bool isWindowShown = false;
    // A record of the store's checks that the start could not write, and a
    // check that ended without a verdict, told once the window is shown.
    QString unwrittenCheckRecord;
    bool storeCheckUnfinishedUntold = false;
    // The user was told that the store file cannot be read (once a run).
    bool storeDamageTold = false;
    enum class StoreDamageFound { AtStart, WhileRunning };
    void tellStoreUnreadable(const QString &file, StoreDamageFound when);
    // Whether a folder page has been shown since the start (logged once).
    bool firstPageShown = false;
    // Reports once a day that this installation is in use.
    UsageStatistics usageStatistics;

    QStandardItemModel *tableModel = nullptr;
    QStandardItemModel *accountsModel = nullptr;
    QStandardItemModel *attachmentsModel = nullptr;
    QMenu *updateMenu = nullptr;
    AccountStartPage *accountStartPage = nullptr;
    QHash<QString, QString> columnCaptions;
    QLabel *statusLabel = nullptr;
    QProgressBar *busyBar = nullptr;
    int previousTabIndex = 0;
    // The open address-book window (at most one); null while none is open.
    AddressBookWindow *addressBookWindow = nullptr;
    // The open Help window (at most one): a second Help raises it.
    QPointer<QWidget> helpWindow;
    // True exactly while showSettingsDialogFor runs its dialog.
    bool settingsDialogOpen = false;

    // Folder pages by account id (search pages: one per account).
    QHash<int, int> inboxPages, outboxPages, sentPages, draftsPages, trashPages, spamPages, favoritePages,
        importantPages, searchPages;
    QHash<int, QHash<int, int>> customFolderPages;
    // Table layouts: account id, then folder key.
    QHash<int, QHash<QString, TableColumnsState>> messagesTableStates;
    int currentSortColumn = -1;
    int currentSortOrder = 1;
    MainWindowHelper::ThreadFuncArguments lastRequest;
    // Counts the folder requests: only the last one's count and page are
    // shown, also when an earlier one asked for the same folder and page.
    quint64 requestSerial = 0;
    // The last request whose page was shown: a later one is on its way.
    quint64 shownRequest = 0;
    // Mail arrived while a page was on its way: the shown folder is asked
    // for again once that page is shown.
    bool refreshAfterPage = false;
    bool searchActive = false;
    bool tableFitPending = false;
    // The window sets the table's column widths and places (a layout, the
    // fit to the room): the header's signals reach the view, not the layout.
    bool tableLayoutByWindow = false;
    QHash<int, QHash<int, QHash<int, int>>> selectedEmailIds;
    // The selection is being put back on the message the folder had
    // selected (its page read anew): not the user opening that message.
    bool restoringSelection = false;
    // The shown message the user marked unread: it stays so when the
    // selection is put back on it.
    int markedUnreadEmailId = 0;
    MessagesListModel *listModel = nullptr;
    QMenu *sortMenu = nullptr;
    // The account whose tree counts start once the shown page has arrived.
    int treeCountsAfterPage = 0;
    // The notice of refused downloads is open.
    bool tellingRefusals = false;
    // Incoming messages reported since the window last showed what arrived
    // (showArrivedMail), and their accounts.
    QList<int> arrivedEmailIds;
    QSet<int> arrivedAccounts;
    // While the tree is filled: every account's counts wait for the page.
    bool allTreeCountsAfterPage = false;
    // The threads of the folder requests and the tree counts.
    std::unique_ptr<MainWindowHelper::TaskLanes> taskLanes = std::make_unique<MainWindowHelper::TaskLanes>();
    // The read marks of the rows, written off the window's thread.
    std::unique_ptr<ReadMarkQueue> readMarks = std::make_unique<ReadMarkQueue>();
    // The store reads of the preview.
    std::unique_ptr<PreviewReader> previewReader = std::make_unique<PreviewReader>();
    // The three panes of splitter_rightPanel: widths in list mode, heights
    // in table mode; invalid until set.
    QSize rightPanelPaneSizes[3];

    // Account status.
    QList<int> incomingAccounts;
    QList<int> outgoingAccounts;
    // Per kind (Progress::Direction, or a connection), the accounts that
    // fail: the last failure's text as shown, whether the run going on has
    // failed, and the failure's place in time.
    static constexpr int ConnectionFailure = 2;
    struct AccountFailure
    {
        QString text;
        bool inThisRun = false;
        quint64 serial = 0;
    };
    QHash<int, AccountFailure> accountFailures[3];
    quint64 failureSerial = 0;
    QLabel *failureLabel = nullptr;
    QHash<int, bool> decryptingAccounts;
    // Message windows.
    QMap<int, SendMailForm *> draftForms;
    QMap<int, ReadMailForm *> readMailForms;
    // Message actions.
};
