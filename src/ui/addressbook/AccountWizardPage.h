#pragma once

#include <QList>
#include <QWizardPage>

#include <memory>

namespace Ui {
class AccountWizardPage;
}

#include "Contact.h"
class QAbstractButton;
struct ContactsSourceConfig;

// Page 0 of the contacts import: a web mail provider ("account_index": 0
// Gmail, 1 Yahoo) or a CSV file, which this page reads itself on Next.
class AccountWizardPage : public QWizardPage
{
    Q_OBJECT

public:
    explicit AccountWizardPage(QWidget *parent = nullptr);
    ~AccountWizardPage() override;

    int nextId() const override;
    bool validatePage() override;

signals:
    // The receiver owns the contacts.
    void contactsReceived(QList<Contact *> contacts);

public slots:
    void selectCsvFile();
    void importSourceChanged(QAbstractButton *button);

private:
    // Web address books are offered only when config.cfg names their endpoints.
    void offerConfiguredProviders(const ContactsSourceConfig &sources);
    std::unique_ptr<Ui::AccountWizardPage> m_ui;
};
