#pragma once

#include "ConnectionSettings.h"

#include <QWizardPage>

#include <memory>

class DbManager;

namespace Ui {
class ConnectionSettingsPage;
}

// The POP3 settings of the mailbox to import from: the server (proposed
// from the address, or one of the known import servers), port, security, user
// name and password.
class ConnectionSettingsPage : public QWizardPage
{
    Q_OBJECT

public:
    explicit ConnectionSettingsPage(QWidget *parent = nullptr);
    ~ConnectionSettingsPage() override;

    void setProfileId(int profileId) { m_profileId = profileId; }
    // Proposes "pop." and the address's domain as the server and the whole
    // address as the user name.
    void setEmail(const QString &email);
    ConnectionSettings settings() const;

    void initializePage() override;
    bool isComplete() const override { return m_complete; }
    bool validatePage() override { return m_complete; }

private:
    void checkComplete();

    std::unique_ptr<Ui::ConnectionSettingsPage> m_ui;
    bool m_complete = false;
    int m_profileId = 0;
    QString m_email;
    DbManager *m_db = nullptr;
};
