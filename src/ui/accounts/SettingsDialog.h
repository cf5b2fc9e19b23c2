#pragma once

#include "ConnectionSecurity.h"
#include "Profile.h"
#include "SettingsFormId.h"

#include <QDialog>
#include <QModelIndex>
#include <QPointer>

class AccountIdentityForm;
class OtherSettingsForm;
class ProgressDialog;
class QMenu;
class QPushButton;
class QStandardItem;
class QStandardItemModel;
class ServerSettingsForm;

namespace Ui {
class SettingsDialog;
}

// The modal window in which the user edits the settings of every active
// account: a tree of the accounts with a node per settings page on the left,
// one page per account and page kind in a stacked widget on the right. OK and
// Apply save every page; the account actions add accounts (service or
// external) and remove them on the global thread pool. The main window hears
// of the changes through the four signals.
//
// SettingsDialog.cpp: construction, tree, pages and saving;
// SettingsDialog_accounts.cpp: menus, adding and removing accounts.
class SettingsDialog : public QDialog
{
    Q_OBJECT

public:
    // Item data of every tree node.
    static constexpr int ProfileIdRole = Qt::UserRole + 18;
    static constexpr int FormIdRole = Qt::UserRole + 19;

    explicit SettingsDialog(QWidget *parent = nullptr);
    ~SettingsDialog() override;

    // Makes the node of that account and page current (the account node when
    // the account has no such page); an unknown account changes nothing.
    void selectSettingsForm(int profileId, SettingsFormId formId);

    QStandardItemModel *treeModel() const { return m_model; }

signals:
    void removeProfile(int profileId);
    void addProfile(Profile profile);
    void updateProfile(Profile profile);
    void keyReadyForProfile(int profileId);

public slots:
    void saveAccountSettings();
    void setCurrentSettingsWidget(QModelIndex index);
    void selectWidgetById(int profileId, int widgetId);
    void contextMenuOfSettingsTree(QPoint pos);
    void enableApplyButton();
    bool removeSelectedAccount();
    void slotUpdateProfile(int profileId);
    void onConnectionsOk();
    void onConnectionError(ConnectionDirection direction, QString text);
    void createNewAccount();
    void createNewNorvaneAccount();
    void initAccountActionsMenu();
    void showAccountActionsMenu();
    void onAddNewKey();
    void removeProfileFinished();

private:
    void addProfileToTree(const Profile &profile);
    QStandardItem *newNode(const QString &text, int profileId, SettingsFormId formId) const;
    static QString nodeText(const Profile &profile);
    void setPageIds(QWidget *page, int profileId, SettingsFormId formId);
    bool addToStackedWidgetManageKeys(int profileId);
    // Deletes (later) every page of the account and removes its top-level node.
    void removeAccountFromWindow(int profileId);
    QStandardItem *accountNode(int profileId) const;

    bool saveIdentitySettings(AccountIdentityForm *page);
    bool saveServerSettings(ServerSettingsForm *page);
    bool saveOtherSettings(OtherSettingsForm *page);
    // Incoming row first; false (logged) when a write failed.
    bool writeServerRows(ServerSettingsForm *page);

    Ui::SettingsDialog *ui;
    QStandardItemModel *m_model = nullptr;
    QMenu *m_accountActionsMenu = nullptr;
    QPushButton *m_lastButton = nullptr;
    QPointer<ProgressDialog> m_progressDialog;
};
