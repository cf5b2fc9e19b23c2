#pragma once

#include <QList>
#include <QWizardPage>

#include <memory>

namespace Ui {
class AccountWizardPage;
}

#include "Contact.h"
class QAbstractButton;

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
    std::unique_ptr<Ui::AccountWizardPage> m_ui;
};
