#pragma once

#include <QWizardPage>

#include <memory>

namespace Ui {
class emailAddressPage;
}

// The address of the mailbox to import from: one plain address, blanks
// around it allowed.
class EmailAddressPage : public QWizardPage
{
    Q_OBJECT

public:
    explicit EmailAddressPage(QWidget *parent = nullptr);
    ~EmailAddressPage() override;

    // The text as typed.
    QString email() const;
    bool isComplete() const override { return m_complete; }

public slots:
    void validateEmail();

private:
    std::unique_ptr<Ui::emailAddressPage> m_ui;
    bool m_complete = false;
};
