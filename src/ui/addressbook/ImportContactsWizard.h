#pragma once

#include <QWizard>

#include <memory>

namespace Ui {
class ImportContactsWizard;
}

class AccountWizardPage;
class AddressBookWizardPage;
class ConfirmContactsWizardPage;
class PermissionWizardPage;

// Takes the user from the choice of a source (a web address book signed in
// to inside the wizard, or a CSV file) to contacts stored in an address
// book. Pages: 0 source, 1 sign-in, 2 confirmation, 3 target book. exec()
// is Accepted only when Finish stored the contacts.
class ImportContactsWizard : public QWizard
{
    Q_OBJECT

public:
    enum PageId { AccountPage = 0, PermissionPage = 1, ConfirmPage = 2, AddressBookPage = 3 };

    explicit ImportContactsWizard(QWidget *parent = nullptr);
    ~ImportContactsWizard() override;

    AccountWizardPage *accountWizardPage() const;
    PermissionWizardPage *permissionWizardPage() const;
    ConfirmContactsWizardPage *confirmContactsWizardPage() const;
    AddressBookWizardPage *addressBookWizardPage() const;

private:
    std::unique_ptr<Ui::ImportContactsWizard> m_ui;
};
