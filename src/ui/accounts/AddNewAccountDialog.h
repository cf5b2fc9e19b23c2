#pragma once

#include "ConnectionSecurity.h"
#include "ConnectionSettings.h"
#include "MailServerPreset.h"
#include "Profile.h"
#include "ProtocolManager.h"

#include <QDialog>
#include <QList>
#include <QPointer>

class AccountIdentityForm;
class ProgressDialog;
class ServerSettingsForm;

namespace Ui {
class AddNewAccountDialog;
}

// The two-page wizard that adds an ordinary POP3/SMTP account of another
// provider. Page 0 (identity) either configures the servers automatically
// from the address's domain, checks them and creates the account in one
// step, or leads to page 1 (servers) where the user sets and checks them.
// Addresses already stored and addresses of the service itself are refused;
// the account is classified through the registry, stored with its two
// connection rows and sent a greeting message.
class AddNewAccountDialog : public QDialog
{
    Q_OBJECT

public:
    explicit AddNewAccountDialog(QWidget *parent = nullptr);
    ~AddNewAccountDialog() override;

    // Plain POP3 and SMTP ports (110, 25) on the server page.
    void setDefaultPorts();
    // The stored account, once the dialog was accepted.
    Profile profile() const { return m_profile; }
    QList<ConnectionSettings> connectionSettings() const { return m_connectionSettings; }

    AccountIdentityForm *identityForm() const { return m_identityForm; }
    ServerSettingsForm *serverSettingsForm() const { return m_serverSettingsForm; }

public slots:
    void createNewAccount();
    void showNextForm();
    void showPrevForm();
    void setNextPrevFinishActiveStatus(int index);
    void onAutoConfigureStateChanged(int state);
    void onConnectionChecked(ConnectionSettings::Direction direction, ProtocolManager::ProtocolError error);
    void onConnectionsOk();
    void onConnectionError(ConnectionDirection direction, QString text);

private:
    // Checks of page 0: input, duplicate, service domain; then the proposal.
    // Fills the server page for configuration by hand.
    void proposeManualSettings();
    bool checkIdentity();
    bool refuseServiceDomain();
    void checkConnections();
    void closeBusyDialog();
    void createAccount();
    bool addProfile();
    bool addConnectionSettings();

    Ui::AddNewAccountDialog *ui;
    AccountIdentityForm *m_identityForm = nullptr;
    ServerSettingsForm *m_serverSettingsForm = nullptr;
    Profile m_profile;
    QList<ConnectionSettings> m_connectionSettings;
    MailServerPreset m_preset;
    QString m_userName;
    QString m_password;
    QPointer<ProgressDialog> m_busyDialog;
    // Finish asked for the check that runs now: passed, it creates the account.
    bool m_finishAfterCheck = false;
};
