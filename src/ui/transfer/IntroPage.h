#pragma once

#include <QWizardPage>

#include <memory>

namespace Ui {
class IntroPage;
}

// The mailbox import's first page: the local account that receives the
// messages, chosen among the accounts registered with a "pro" HomeBridge.
class IntroPage : public QWizardPage
{
    Q_OBJECT

public:
    explicit IntroPage(QWidget *parent = nullptr);
    ~IntroPage() override;

    void initializePage() override;
    bool isComplete() const override { return m_complete; }
    bool validatePage() override { return true; }

signals:
    void profileChanged(int profileId);

public slots:
    void slotCurrentProfileChanged();

private:
    std::unique_ptr<Ui::IntroPage> m_ui;
    bool m_complete = false;
};
