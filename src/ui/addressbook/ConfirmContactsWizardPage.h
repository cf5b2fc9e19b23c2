#pragma once

#include <QList>
#include <QWizardPage>

#include <memory>

namespace Ui {
class ConfirmContactsWizardPage;
}

#include "Contact.h"

// Page 2 of the contacts import: every contact received as a checkable row;
// Next hands fresh records of the checked rows to the address-book page.
class ConfirmContactsWizardPage : public QWizardPage
{
    Q_OBJECT

public:
    explicit ConfirmContactsWizardPage(QWidget *parent = nullptr);
    ~ConfirmContactsWizardPage() override;

    void cleanupPage() override;
    bool isComplete() const override;
    bool validatePage() override;

signals:
    // The receiver owns the contacts.
    void importContacts(QList<Contact *> contacts);

public slots:
    // Takes ownership: the contacts become rows and are deleted.
    void processContacts(QList<Contact *> contacts);
    void selectAllContacts();
    void clearAllContacts();

private:
    void setAllRows(Qt::CheckState state);

    std::unique_ptr<Ui::ConfirmContactsWizardPage> m_ui;
    // The contacts of the checked rows when completeness was last evaluated;
    // owned until validatePage hands them on.
    std::unique_ptr<QList<Contact *>> m_contacts;
};
