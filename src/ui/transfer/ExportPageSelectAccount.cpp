/*
 * Offers the accounts in a combo box and passes each change of the current entry on as a profile
 * id. The id is read from the entry's user data, not from its position.
 */
#include "ExportPageSelectAccount.h"
#include "ui_ExportPageSelectAccount.h"

#include "AccountChoice.h"

ExportPageSelectAccount::ExportPageSelectAccount(QWidget *parent)
    : QWizardPage(parent)
    , m_ui(std::make_unique<Ui::ExportPageSelectAccount>())
{
    m_ui->setupUi(this);
    connect(m_ui->comboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
        &ExportPageSelectAccount::onCurrentIndexChanged);
    loadAccounts();
}

ExportPageSelectAccount::~ExportPageSelectAccount() = default;

void ExportPageSelectAccount::loadAccounts()
{
    fillAccountChoice(m_ui->comboBox);
}

void ExportPageSelectAccount::selectProfile(int profileId)
{
    chooseAccount(m_ui->comboBox, profileId);
}

int ExportPageSelectAccount::selectedProfileId() const
{
    // Without a current entry currentData() is an invalid QVariant, which toInt() turns into 0.
    return m_ui->comboBox->currentData(Qt::UserRole).toInt();
}

void ExportPageSelectAccount::onCurrentIndexChanged()
{
    emit currentAccountChanged(selectedProfileId());
}
