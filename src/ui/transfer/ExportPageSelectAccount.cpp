#include "ExportPageSelectAccount.h"
#include "ui_ExportPageSelectAccount.h"

#include "Manager.h"

#include <QIcon>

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
    for (const Profile &profile : Manager::instance()->profilesList())
        m_ui->comboBox->addItem(QIcon(), profile.email(), profile.id());
}

int ExportPageSelectAccount::selectedProfileId() const
{
    return m_ui->comboBox->currentData(Qt::UserRole).toInt();
}

void ExportPageSelectAccount::onCurrentIndexChanged()
{
    emit currentAccountChanged(selectedProfileId());
}
