#include "ImportPageSelectAccount.h"
#include "ui_ImportPageSelectAccount.h"

#include "Manager.h"

#include <QIcon>

ImportPageSelectAccount::ImportPageSelectAccount(QWidget *parent)
    : QWizardPage(parent)
    , m_ui(std::make_unique<Ui::ImportPageSelectAccount>())
{
    m_ui->setupUi(this);
    for (const Profile &profile : Manager::instance()->profilesList())
        m_ui->comboBox->addItem(QIcon(), profile.email(), profile.id());
}

ImportPageSelectAccount::~ImportPageSelectAccount() = default;

bool ImportPageSelectAccount::isComplete() const
{
    return selectedProfileId() > 0;
}

int ImportPageSelectAccount::selectedProfileId() const
{
    return m_ui->comboBox->currentData(Qt::UserRole).toInt();
}

void ImportPageSelectAccount::selectProfile(int profileId)
{
    const int index = m_ui->comboBox->findData(profileId, Qt::UserRole);
    if (index >= 0)
        m_ui->comboBox->setCurrentIndex(index);
}
