/*
 * Offers the accounts in a combo box and reads the chosen id from the current entry's user data,
 * which also decides whether Next is enabled.
 */
#include "ImportPageSelectAccount.h"
#include "ui_ImportPageSelectAccount.h"

#include "AccountChoice.h"

ImportPageSelectAccount::ImportPageSelectAccount(QWidget *parent)
    : QWizardPage(parent)
    , m_ui(std::make_unique<Ui::ImportPageSelectAccount>())
{
    m_ui->setupUi(this);
    fillAccountChoice(m_ui->comboBox);
}

ImportPageSelectAccount::~ImportPageSelectAccount() = default;

bool ImportPageSelectAccount::isComplete() const
{
    return selectedProfileId() > 0;
}

int ImportPageSelectAccount::selectedProfileId() const
{
    // With no current entry the data is an invalid QVariant, which toInt() turns into 0.
    return m_ui->comboBox->currentData(Qt::UserRole).toInt();
}

void ImportPageSelectAccount::selectProfile(int profileId)
{
    chooseAccount(m_ui->comboBox, profileId);
}
