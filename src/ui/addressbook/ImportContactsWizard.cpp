/*
 * Builds the import wizard from its form and wires the pages together, so that they need not know
 * each other. Contacts flow from the account page or the permission page to the confirmation page,
 * and from there to the address-book page.
 */
#include "ImportContactsWizard.h"
#include "ui_ImportContactsWizard.h"

#include "AccountWizardPage.h"
#include "AddressBookWizardPage.h"
#include "ConfirmContactsWizardPage.h"
#include "ContactsSourceConfig.h"
#include "PermissionWizardPage.h"

ImportContactsWizard::ImportContactsWizard(QWidget *parent)
    : QWizard(parent)
    , m_ui(std::make_unique<Ui::ImportContactsWizard>())
{
    m_ui->setupUi(this);
    // One past the named styles, as every wizard of the program.
    setWizardStyle(QWizard::NStyles);
    const ContactsSourceConfig sources = ContactsSourceConfig::fromSettings();
    if (!sources.isGoogleConfigured() && !sources.isYahooConfigured())
        m_ui->accountWizardPage->setSubTitle(
            tr("This wizard will guide you through importing contacts from a CSV file"));

    // Both sources end in the same slot, which deletes the contacts after turning them into rows.
    // Another receiver of contactsReceived would therefore risk using deleted objects.
    connect(m_ui->accountWizardPage, &AccountWizardPage::contactsReceived, m_ui->confirmContactsWizardPage,
        &ConfirmContactsWizardPage::processContacts);
    connect(m_ui->permissionWizardPage, &PermissionWizardPage::contactsReceived, m_ui->confirmContactsWizardPage,
        &ConfirmContactsWizardPage::processContacts);
    // The signal carries pointers that the address-book page takes over, so it must stay the only
    // receiver that owns them.
    connect(m_ui->confirmContactsWizardPage, &ConfirmContactsWizardPage::importContacts, m_ui->addressBookWizardPage,
        &AddressBookWizardPage::processImportContacts);
}

ImportContactsWizard::~ImportContactsWizard() = default;

// The pages belong to the wizard, so the pointers these accessors return must not be deleted or
// used after it is gone.
AccountWizardPage *ImportContactsWizard::accountWizardPage() const
{
    return m_ui->accountWizardPage;
}

PermissionWizardPage *ImportContactsWizard::permissionWizardPage() const
{
    return m_ui->permissionWizardPage;
}

ConfirmContactsWizardPage *ImportContactsWizard::confirmContactsWizardPage() const
{
    return m_ui->confirmContactsWizardPage;
}

AddressBookWizardPage *ImportContactsWizard::addressBookWizardPage() const
{
    return m_ui->addressBookWizardPage;
}
