#pragma once

#include <QWizardPage>

#include <memory>

namespace Ui {
class ImportProgressPage;
}

// A busy bar and "done of total" while the messages are downloaded; only the
// wizard leaves it, when the import has ended.
class ImportProgressPage : public QWizardPage
{
    Q_OBJECT

public:
    explicit ImportProgressPage(QWidget *parent = nullptr);
    ~ImportProgressPage() override;

    void setProgress(int done, int total);
    bool isComplete() const override { return m_complete; }

private:
    std::unique_ptr<Ui::ImportProgressPage> m_ui;
    bool m_complete = false;
};
