#include "WelcomeWizardPage.h"
#include "ui_WelcomeWizardPage.h"

#include <QAbstractButton>
#include <QRadioButton>
#include <QWizard>

WelcomeWizardPage::WelcomeWizardPage(QWidget *parent)
    : QWizardPage(parent)
    , m_ui(std::make_unique<Ui::WelcomeWizardPage>())
{
    m_ui->setupUi(this);
    connect(m_ui->inviteRadioButton, &QRadioButton::clicked, this, &WelcomeWizardPage::inviteStateChanged);
    connect(m_ui->noRadioButton, &QRadioButton::clicked, this, &WelcomeWizardPage::inviteStateChanged);
}

WelcomeWizardPage::~WelcomeWizardPage() = default;

void WelcomeWizardPage::inviteStateChanged()
{
    const bool invite = sender() == m_ui->inviteRadioButton;
    // The wizard redraws its buttons when the final flag changes, so the
    // Next button is set after it.
    setFinalPage(!invite);
    if (QWizard *owner = wizard())
        owner->button(QWizard::NextButton)->setVisible(invite);
}
