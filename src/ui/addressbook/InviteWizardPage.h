#pragma once

#include "InviteContact.h"

#include <QWizardPage>

#include <memory>

namespace Ui {
class InviteWizardPage;
}

// Page 2 of the invitation wizard: the sender text ("from" field), a line
// for typed addresses painted black (well-formed) or red part by part, and
// the stored contacts' addresses as checkable rows. Next hands the checked
// rows to the confirmation page.
class InviteWizardPage : public QWizardPage
{
    Q_OBJECT

public:
    explicit InviteWizardPage(QWidget *parent = nullptr);
    ~InviteWizardPage() override;

    void initializePage() override;
    void cleanupPage() override;
    bool isComplete() const override;
    bool validatePage() override;

    // The typed addresses as last parsed.
    QList<InviteContact> pendingContacts() const { return m_pendingContacts; }

signals:
    void inviteContacts(QList<InviteContact> contacts);

public slots:
    void verifyAddresses();
    void onAddButtonClicked();
    void selectAllContacts();
    void clearAllContacts();

private:
    std::unique_ptr<Ui::InviteWizardPage> m_ui;
    // Whether every part typed into the to-field is well-formed.
    bool m_valid = true;
    QList<InviteContact> m_pendingContacts;
    // The checked rows as the last completeness check found them.
    mutable QList<InviteContact> m_checkedContacts;
};
