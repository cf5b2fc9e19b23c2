#pragma once

#include "ConnectionSecurity.h"
#include "ConnectionSettings.h"
#include "ProtocolManager.h"

#include <QList>
#include <QPointer>
#include <QWidget>

class ProgressDialog;

namespace Ui {
class NorvaneAuthenticationForm;
}

// The page of the account settings window on which the password of a
// service account is changed. A new password is checked against the
// account's incoming and then outgoing server before it is written into both
// rows; the page tells the window when Apply may be used.
//
// Dynamic properties set by the host: "profileId", "widgetId".
class NorvaneAuthenticationForm : public QWidget
{
    Q_OBJECT

public:
    explicit NorvaneAuthenticationForm(QWidget *parent = nullptr);
    ~NorvaneAuthenticationForm() override;

    // Reads the "profileId" account's rows (first = incoming, last =
    // outgoing). An account without readable rows shows empty fields and
    // cannot be edited or checked.
    void loadSettings();
    // Stores a verified password at once; otherwise checks it first and
    // stores it when the check passes. Only a password that passed the check
    // is ever stored: an edit after a passing check needs a check of its own.
    void saveSettings();

    bool isVerified() const { return m_verified; }
    bool isSavePending() const { return m_savePending; }
    bool isPasswordChanged() const { return m_passwordChanged; }

signals:
    void connectionsOk();
    void connectionError(ConnectionDirection direction, QString text);
    void applyEnabledChanged(bool enabled);

public slots:
    void onPasswordEdited(const QString &text);
    void onCheckConnectionBtnClicked();
    void onConnectionChecked(ConnectionSettings::Direction direction, ProtocolManager::ProtocolError error);

private:
    void startConnectionCheck();
    // Both rows with the checked password, and the account's key store
    // under it; true when both row writes succeeded.
    bool storePassword();
    ConnectionSettings withPassword(const ConnectionSettings &row, const QString &password) const;
    void closeBusyDialog();

    Ui::NorvaneAuthenticationForm *ui;
    QList<ConnectionSettings> m_rows;
    bool m_verified = false;
    bool m_savePending = false;
    bool m_passwordChanged = false;
    QString m_checkedPassword; // the text the running check was started with
    QString m_verifiedPassword; // the text the last passing check proved
    QPointer<ProgressDialog> m_busyDialog;
};
