#pragma once

#include "ConnectionSettings.h"

#include <QDialog>
#include <QList>

namespace Ui {
class LoginFailedDialog;
}

// Shown when a mail server refused an account's login, named by its
// direction, server and user name (the account's address when the engine did
// not say which login it was): Retry (accepted),
// Cancel (rejected), or enter a new password, which is written into the
// refused server rows of the account (the key store follows the incoming
// row's password) and then tried at once: the dialog is accepted as by Retry.
// A process-wide list of the accounts with an open dialog lets the main
// window open only one per account. GUI thread only.
class LoginFailedDialog : public QDialog
{
    Q_OBJECT

public:
    explicit LoginFailedDialog(int profileId, QWidget *parent = nullptr);
    ~LoginFailedDialog() override;

    static bool isShownFor(int profileId);

public slots:
    void readNewPassword();

private:
    // The account's server rows whose login the engine reported refused;
    // empty when it named none.
    QList<ConnectionSettings> refusedLogins() const;

    static QList<int> s_profileIds;

    int m_profileId;
    Ui::LoginFailedDialog *ui;
};
