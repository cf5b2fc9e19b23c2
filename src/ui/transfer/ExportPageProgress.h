#pragma once

#include <QWizardPage>

#include <memory>

namespace Ui {
class ExportPageProgress;
}

// Shows the export worker's latest progress text under a busy bar.
class ExportPageProgress : public QWizardPage
{
    Q_OBJECT

public:
    explicit ExportPageProgress(QWidget *parent = nullptr);
    ~ExportPageProgress() override;

public slots:
    void setProgress(const QString &text);

private:
    std::unique_ptr<Ui::ExportPageProgress> m_ui;
};
