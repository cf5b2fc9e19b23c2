/*
 * Copies the host, port, security mode and user name of the given settings into the page's labels.
 * The values are written when setSettings() is called; initializePage() only logs, so showing the
 * page doesn't refresh them.
 */
#include "PreviewSettingsPage.h"
#include "ui_PreviewSettingsPage.h"

#include "NamedLogger.h"

static NamedLogger logger("PreviewSettingsPage");

PreviewSettingsPage::PreviewSettingsPage(QWidget *parent)
    : QWizardPage(parent)
    , m_ui(std::make_unique<Ui::PreviewSettingsPage>())
{
    m_ui->setupUi(this);
}

PreviewSettingsPage::~PreviewSettingsPage() = default;

void PreviewSettingsPage::initializePage()
{
    logger.debug(this) << "Initialize";
}

void PreviewSettingsPage::setSettings(const ConnectionSettings &settings)
{
    m_ui->labelServerValue->setText(settings.host());
    m_ui->labelPortValue->setText(QString::number(settings.port()));
    QString security;
    switch (settings.connectionType()) {
    case 0:
        security = QStringLiteral("No Security");
        break;
    case 2:
        security = QStringLiteral("START/TLS");
        break;
    case 1:
        security = QStringLiteral("SSL");
        break;
    default:
        // Any other type leaves the text empty, which blanks the label instead of keeping the mode
        // of earlier settings.
        break;
    }
    m_ui->labelSecurityValue->setText(security);
    m_ui->labelUsernameValue->setText(settings.username());
}
