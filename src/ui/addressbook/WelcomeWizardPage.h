#pragma once

#include <QWizardPage>

#include <memory>

namespace Ui {
class WelcomeWizardPage;
}

// Page 1 of the invitation wizard: invite now, or "Not Now", which makes
// this the final page so that Finish closes the wizard without inviting.
class WelcomeWizardPage : public QWizardPage
{
    Q_OBJECT

public:
    explicit WelcomeWizardPage(QWidget *parent = nullptr);
    ~WelcomeWizardPage() override;

public slots:
    void inviteStateChanged();

private:
    std::unique_ptr<Ui::WelcomeWizardPage> m_ui;
};
