#pragma once

#include <QWizardPage>

#include <memory>

namespace Ui {
class ImportPageProgress;
}

// A busy indicator and the import worker's latest progress text.
class ImportPageProgress : public QWizardPage
{
    Q_OBJECT

public:
    explicit ImportPageProgress(QWidget *parent = nullptr);
    ~ImportPageProgress() override;

    QString progressText() const;

public slots:
    void setProgress(const QString &text);

private:
    std::unique_ptr<Ui::ImportPageProgress> m_ui;
};
