#pragma once

#include <QWizardPage>

#include <memory>

namespace Ui {
class ImportPageSelectAccount;
}

// The import wizard's first page: the account that receives the data.
class ImportPageSelectAccount : public QWizardPage
{
    Q_OBJECT

public:
    explicit ImportPageSelectAccount(QWidget *parent = nullptr);
    ~ImportPageSelectAccount() override;

    // The chosen account's id; 0 when there is no account.
    int selectedProfileId() const;
    // Chooses the account with this id; another id changes nothing.
    void selectProfile(int profileId);
    // An import needs an account to receive it: Next stays disabled without one.
    bool isComplete() const override;

private:
    std::unique_ptr<Ui::ImportPageSelectAccount> m_ui;
};
