#pragma once

#include "InviteContact.h"

#include <QStringList>
#include <QWizardPage>

#include <memory>

namespace Ui {
class ConfirmWizardPage;
}

// Page 3 of the invitation wizard: the addresses checked on the address page,
// all checked, without those of the service's own domain. Next hands the
// checked addresses to the preview page, which sends to them.
class ConfirmWizardPage : public QWizardPage
{
    Q_OBJECT

public:
    explicit ConfirmWizardPage(QWidget *parent = nullptr);
    ~ConfirmWizardPage() override;

    void cleanupPage() override;
    bool isComplete() const override;
    bool validatePage() override;

signals:
    void inviteEmails(QStringList emails);

public slots:
    void processInviteContacts(QList<InviteContact> contacts);
    void selectAllContacts();
    void clearAllContacts();

private:
    std::unique_ptr<Ui::ConfirmWizardPage> m_ui;
    // The checked addresses as the last completeness check found them.
    mutable QStringList m_checkedEmails;
};
