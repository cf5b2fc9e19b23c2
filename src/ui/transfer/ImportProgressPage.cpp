/*
 * Shows how far the import has come by writing both counts into a label of the wizard page, as in
 * "3 of 10".
 */
#include "ImportProgressPage.h"
#include "ui_ImportProgressPage.h"

ImportProgressPage::ImportProgressPage(QWidget *parent)
    : QWizardPage(parent)
    , m_ui(std::make_unique<Ui::ImportProgressPage>())
{
    m_ui->setupUi(this);
}

ImportProgressPage::~ImportProgressPage() = default;

void ImportProgressPage::setProgress(int done, int total)
{
    m_ui->labelProgressValue->setText(QStringLiteral("%1 of %2").arg(done).arg(total));
}
