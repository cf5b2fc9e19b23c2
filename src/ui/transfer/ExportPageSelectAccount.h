#pragma once

#include <QWizardPage>

#include <memory>

namespace Ui {
class ExportPageSelectAccount;
}

// The export wizard's first page: the account whose data is exported.
class ExportPageSelectAccount : public QWizardPage
{
    Q_OBJECT

public:
    explicit ExportPageSelectAccount(QWidget *parent = nullptr);
    ~ExportPageSelectAccount() override;

    void loadAccounts();
    // The chosen account's id; 0 when there is no account.
    int selectedProfileId() const;
    // Chooses the account with this id; another id changes nothing.
    void selectProfile(int profileId);

signals:
    void currentAccountChanged(int profileId);

private slots:
    void onCurrentIndexChanged();

private:
    std::unique_ptr<Ui::ExportPageSelectAccount> m_ui;
};
