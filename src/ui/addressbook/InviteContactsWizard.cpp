/*
 * Builds the invitation wizard from its form and links its pages by signals. Addresses pass from
 * the invite page to the confirmation page, which filters them and lets the user uncheck some, and
 * the remaining ones go to the template page.
 */
#include "InviteContactsWizard.h"
#include "ui_InviteContactsWizard.h"

#include "ConfirmWizardPage.h"
#include "InviteWizardPage.h"
#include "TemplateWizardPage.h"
#include "WelcomeWizardPage.h"

InviteContactsWizard::InviteContactsWizard(QWidget *parent)
    : QWizard(parent)
    , m_ui(std::make_unique<Ui::InviteContactsWizard>())
{
    m_ui->setupUi(this);
    // One past the named styles, as every wizard of the program: no banner,
    // each page's title and subtitle stand above its content.
    setWizardStyle(QWizard::NStyles);

    // The connections come after setupUi because it creates the pages. Each one hands over a list
    // of values, so no page has to delete anything it receives.
    connect(m_ui->inviteWizardPage, &InviteWizardPage::inviteContacts, m_ui->confirmWizardPage,
        &ConfirmWizardPage::processInviteContacts);
    connect(m_ui->confirmWizardPage, &ConfirmWizardPage::inviteEmails, m_ui->templateWizardPage,
        &TemplateWizardPage::processInviteEmails);
}

InviteContactsWizard::~InviteContactsWizard() = default;

// The wizard owns its pages; the pointers returned here and below are valid only during its
// lifetime.
WelcomeWizardPage *InviteContactsWizard::welcomeWizardPage() const
{
    return m_ui->welcomeWizardPage;
}

InviteWizardPage *InviteContactsWizard::inviteWizardPage() const
{
    return m_ui->inviteWizardPage;
}

ConfirmWizardPage *InviteContactsWizard::confirmWizardPage() const
{
    return m_ui->confirmWizardPage;
}

TemplateWizardPage *InviteContactsWizard::templateWizardPage() const
{
    return m_ui->templateWizardPage;
}
