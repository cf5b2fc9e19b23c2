#pragma once

#include <QWizardPage>

#include <memory>

namespace Ui {
class ImportFinishedPage;
}

// The result of the mailbox import, with the error text behind Details.
class ImportFinishedPage : public QWizardPage
{
    Q_OBJECT

public:
    explicit ImportFinishedPage(QWidget *parent = nullptr);
    ~ImportFinishedPage() override;

    void setResult(bool success, bool anyDownloaded);
    void setError(const QString &text);

public slots:
    void slotShowHideDetails();

private:
    std::unique_ptr<Ui::ImportFinishedPage> m_ui;
};
