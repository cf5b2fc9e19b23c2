#pragma once

#include "ConnectionSecurity.h"
#include "ConnectionSettings.h"
#include "ProtocolManager.h"

#include <QList>
#include <QPointer>
#include <QWidget>

class ProgressDialog;

namespace Ui {
class ServerSettingsForm;
}

// The page that shows and edits the incoming (POP3) and outgoing (SMTP)
// servers of an external account and checks them, incoming first. It builds
// and checks settings; its hosts (the add-account wizard, the settings window)
// store them.
//
// Dynamic properties set by the host: "profileId", "widgetId"; "isChanged" is
// set by any edit and reset by the host after saving.
class ServerSettingsForm : public QWidget
{
    Q_OBJECT

public:
    explicit ServerSettingsForm(QWidget *parent = nullptr);
    ~ServerSettingsForm() override;

    // Shows the stored rows of the "profileId" account; a service account's
    // settings are shown with every input disabled.
    void loadSettings();
    // Show a stored row without marking the form changed.
    void fillIncoming(const ConnectionSettings &settings);
    void fillOutgoing(const ConnectionSettings &settings);

    // Incoming, then outgoing; the row ids are -1 for settings not loaded.
    void connectionSettings(QList<ConnectionSettings> &settings) const;
    ConnectionSettings incomingSettings() const;
    ConnectionSettings outgoingSettings() const;

    // The six text fields must not be empty; empty ones get the error border.
    bool validateInput();
    // Checks the incoming, then the outgoing server (behind a busy dialog).
    void checkConnections();

    bool isConnectionChecked() const { return m_connectionChecked; }
    void setConnectionChecked(bool checked) { m_connectionChecked = checked; }
    QString incomingUserName() const;

    // Both directions with SSL/TLS from the first byte; marks the form changed.
    void setServerSettings(const QString &userName, const QString &password, const QString &incomingHost,
        int incomingPort, const QString &outgoingHost, int outgoingPort);
    // Ports 110 and 25; marks the form changed.
    void setDefaultPorts();

signals:
    void inputDataChanged(int profileId, int widgetId);
    void connectionsOk();
    void connectionError(ConnectionDirection direction, QString text);

public slots:
    void setChangedStatus();
    // Paints the sending host field black when it is a host name, red otherwise.
    void validateServerName();
    void onCheckConnectionBtnClicked();
    void onConnectionChecked(ConnectionSettings::Direction direction, ProtocolManager::ProtocolError error);

private:
    void connectBoxes();
    void disconnectBoxes();
    void closeBusyDialog();

    Ui::ServerSettingsForm *ui;
    int m_incomingId = -1;
    int m_outgoingId = -1;
    bool m_connectionChecked = true;
    QPointer<ProgressDialog> m_busyDialog;
};
