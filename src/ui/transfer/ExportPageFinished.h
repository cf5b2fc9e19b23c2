#pragma once

#include <QWizardPage>

#include <memory>

namespace Ui {
class ExportPageFinished;
}

// The export's result, with the worker's error text behind Details.
class ExportPageFinished : public QWizardPage
{
    Q_OBJECT

public:
    explicit ExportPageFinished(QWidget *parent = nullptr);
    ~ExportPageFinished() override;

    void setResult(bool success);
    void setError(const QString &text);
    // No message and no contact was chosen, so no archive was written.
    void setNothingExported();

private slots:
    void slotShowHideDetails();

private:
    std::unique_ptr<Ui::ExportPageFinished> m_ui;
};
