#pragma once

#include "Manager.h"
#include "SettingsFormId.h"
#include "UsageStatistics.h"

#include <QHash>
#include <QMainWindow>
#include <QModelIndex>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QUrl>

class AccountStartPage;
class AddressBookWindow;
class ProgressDialog;
class QLabel;
class QMenu;
class QProgressBar;
class QStandardItemModel;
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
// MainWindow_slots.cpp (slots whose areas are built elsewhere).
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

signals:
    void windowShown();

public slots:
    // ---- Lifecycle (MainWindow.cpp)
    void show();
    void processManagerStarted();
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

    // ---- Slots of the other areas (MainWindow_slots.cpp); each area's own
    //      issue gives them their bodies. The launchers are virtual so that a
    //      test can see which one a command reached.
    // Accounts tree
    void slotUpdateProfile(int profileId, Manager::HbState state);
    void onToggleAccountsTree(bool checked);
    void setRightPanel();
    void contextMenuOfAccountsTree(const QPoint &pos);
    // Account status
    void onHbStateChanged(int profileId, Manager::HbState state);
    void onAuthError(int profileId);
    virtual void updateMailbox();
    void createMenuForUpdateButton();
    // Folder loading
    void selectMailbox();
    void onFolderSelectionChanged();
    void updateEmailsCountDraftAndOutbox();
    void onNextPageClicked();
    void onPrevPageClicked();
    void onSearchBtnClicked();
    void onSearchClearBtnClicked();
    void slotViewMessages(int profileId);
    // Message actions
    void contextMenuOfMessagesTable(const QPoint &pos);
    void setSelectedMessagesStatusSpam();
    void setSelectedMessagesStatusDelete();
    void deletePermanently();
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
    // Table layout and sorting
    void onViewModeChanged(int index);
    void contextMenuOfMessagesTableHeader(const QPoint &pos);
    void readSortColumnAndOrder(int column, Qt::SortOrder order);
    void onMessageTableSectionResized(int logicalIndex, int oldSize, int newSize);
    void onMessageTableSectionMoved(int logicalIndex, int oldVisualIndex, int newVisualIndex);
    void onSortListButtonClicked();
    // Message windows
    virtual void showSendMailDialog();
    void showSendMailDialogFor(int profileId);
    void openMessage(const QModelIndex &index);
    void setPrintButtonStatus();
    void showPrintMessagesDialog();
    void onReplyBtnClicked();
    void onReplyAllBtnClicked();
    void onForwardBtnClicked();
    // Account and folder commands
    void removeCurrentAccount(int profileId);
    void showAddNewFolderDialogForProfile(int profileId);
    void showFolderPropertiesDialogFor(int profileId, int folderId);
    void showDeleteFolderDialogFor(int profileId, int folderId);
    // Launchers
    virtual void createExternalAccount();
    virtual void createNorvaneAccount();
    virtual void importExportActionDialog();
    virtual void inviteContacts();
    virtual void onSendReportBtnClicked();
    virtual void showAddressBookWindow();
    virtual void showAppSettings();
    virtual void showBlackList();
    virtual void showHelp();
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

private:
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
    // Other areas (MainWindow_slots.cpp)
    void restoreWindowState();
    void saveWindowState();
    void setSizesOfRightPanelSplitter(bool accountAdded);

    Ui::MainWindow *ui = nullptr;
    QSystemTrayIcon *trayIcon = nullptr;
    QMenu *trayMenu = nullptr;
    QAction *showAction = nullptr;
    QAction *hideAction = nullptr;
    QPointer<ProgressDialog> progressDialog;
    bool isWindowShown = false;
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
};
