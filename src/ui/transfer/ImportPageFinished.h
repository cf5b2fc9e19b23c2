#pragma once

#include <QWizardPage>

#include <memory>

namespace Ui {
class ImportPageFinished;
}

// The import's result, with the run's error texts behind Details, one a
// line (an import may refuse several messages' parts and go on).
class ImportPageFinished : public QWizardPage
{
    Q_OBJECT

public:
    explicit ImportPageFinished(QWidget *parent = nullptr);
    ~ImportPageFinished() override;

    void setResult(bool success);
    void setError(const QString &text);
    QString errorText() const;

public slots:
    void slotShowHideDetails();

private:
    std::unique_ptr<Ui::ImportPageFinished> m_ui;
};
