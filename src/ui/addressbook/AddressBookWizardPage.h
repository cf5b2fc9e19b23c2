#pragma once

#include <QList>
#include <QWizardPage>

#include <memory>

namespace Ui {
class AddressBookWizardPage;
}

#include "Contact.h"

// Page 3 of the contacts import: the book the contacts go to, picked from
// the stored books or named anew; Finish stores them.
class AddressBookWizardPage : public QWizardPage
{
    Q_OBJECT

public:
    explicit AddressBookWizardPage(QWidget *parent = nullptr);
    ~AddressBookWizardPage() override;

    void initializePage() override;
    bool isComplete() const override;
    bool validatePage() override;

public slots:
    // Takes ownership of the contacts (and releases a list kept before).
    void processImportContacts(QList<Contact *> contacts);

private:
    std::unique_ptr<Ui::AddressBookWizardPage> m_ui;
    QList<Contact *> m_contacts;
};
