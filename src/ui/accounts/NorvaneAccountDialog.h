#pragma once

#include "ConnectionSettings.h"
#include "HBAccessManager.h"
#include "ProtocolManager.h"

#include <QDialog>
#include <QPointer>

#include <memory>

class AccountTypeLookUp;
class RegistryManager;
struct NorvaneAccount;

namespace Ui {
class NorvaneAccountDialog;
}

// The dialog that adds (or confirms) an account of the service. The typed
// user name becomes the address; the dialog asks the Manager to reach the
// user's HomeBridge, checks the incoming and then the outgoing server it
// offers with the typed password, looks up the holder's names in the registry
// and the account's type, and hands the result to Manager::saveNorvaneProfile.
// Each stage starts on the previous one's signal, none holds the event loop;
// a failure returns to the idle form, and Cancel ends the attempt at any
// stage.
class NorvaneAccountDialog : public QDialog
{
    Q_OBJECT

public:
    explicit NorvaneAccountDialog(QWidget *parent = nullptr);
    ~NorvaneAccountDialog() override;

    // True labels the cancel button "Later" (the first start offers it).
    void setLaterMode(bool later);

    // The record handed to the Manager (also after a failed attempt).
    const NorvaneAccount &account() const { return *m_account; }

public slots:
    void onOkBtnClicked();
    void changeStatus();
    void onHbConnected(QString pop3Host, int pop3Port, QString smtpHost, int smtpPort);
    void onHbError(HBAccessManager::ErrorCode code, QString text, QString email);
    void onConnectionChecked(ConnectionSettings::Direction direction, ProtocolManager::ProtocolError error);
    void setProfileName(QString firstName, QString lastName);
    void saveNorvaneAccount();
    void onShowPassword(int state);
    // Closing ends a running attempt: its answers are no longer waited for.
    void reject() override;

protected:
    // The requests to the engine, one place each so that tests can keep them
    // off the network.
    virtual void requestHomeBridge(const QString &email);
    virtual void requestConnectionCheck(const ConnectionSettings &settings);
    virtual void dropHomeBridge(const QString &email);
    // Asks Utils::accountType on a thread of its own (stopped by Cancel,
    // closing and quitting); the answer comes to onAccountType.
    virtual void requestAccountType(const QString &email);

protected slots:
    void onAccountType(int type);

private:
    void setBusy(bool busy);
    void disconnectAttempt();
    ConnectionSettings settingsFor(ConnectionSettings::Direction direction) const;
    void handOver();
    void endAttempt();
    void warn(const QString &text);
    // After a failure that says nothing against the password: the field
    // holds the attempt's password again.
    void keepTypedPassword();
    void cancelTypeQuery();

    Ui::NorvaneAccountDialog *ui;
    std::unique_ptr<NorvaneAccount> m_account;
    RegistryManager *m_registry = nullptr;
    bool m_busy = false;
    // The running account-type query, if any, and the number of its round:
    // an answer of a stopped query finds another number.
    QPointer<AccountTypeLookUp> m_typeQuery;
    int m_typeRound = 0;
};
