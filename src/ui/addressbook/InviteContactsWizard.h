#pragma once

#include <QWizard>

#include <memory>

namespace Ui {
class InviteContactsWizard;
}

class ConfirmWizardPage;
class InviteWizardPage;
class TemplateWizardPage;
class WelcomeWizardPage;

// Invites people to the service: offers the stored contacts' addresses that
// are not of the service's own domain and typed ones, asks for a sender
// text, confirms the choice, previews the invitation and on Finish sends the
// invitations through the registry. Pages: 0 welcome, 1 addresses,
// 2 confirmation, 3 preview. Run modally and without parent; closes itself
// accepted once the registry took every invitation.
class InviteContactsWizard : public QWizard
{
    Q_OBJECT

public:
    enum PageId { WelcomePage = 0, InvitePage = 1, ConfirmPage = 2, TemplatePage = 3 };

    explicit InviteContactsWizard(QWidget *parent = nullptr);
    ~InviteContactsWizard() override;

    WelcomeWizardPage *welcomeWizardPage() const;
    InviteWizardPage *inviteWizardPage() const;
    ConfirmWizardPage *confirmWizardPage() const;
    TemplateWizardPage *templateWizardPage() const;

private:
    std::unique_ptr<Ui::InviteContactsWizard> m_ui;
};
