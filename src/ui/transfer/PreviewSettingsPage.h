#pragma once

#include "ConnectionSettings.h"

#include <QWizardPage>

#include <memory>

namespace Ui {
class PreviewSettingsPage;
}

// Shows the POP3 settings the import will use, without the password.
class PreviewSettingsPage : public QWizardPage
{
    Q_OBJECT

public:
    explicit PreviewSettingsPage(QWidget *parent = nullptr);
    ~PreviewSettingsPage() override;

    void setSettings(const ConnectionSettings &settings);
    void initializePage() override;

private:
    std::unique_ptr<Ui::PreviewSettingsPage> m_ui;
};
