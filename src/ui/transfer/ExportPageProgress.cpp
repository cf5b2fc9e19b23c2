/*
 * Puts each progress text it is given into one label, where it replaces the text before it.
 */
#include "ExportPageProgress.h"
#include "ui_ExportPageProgress.h"

ExportPageProgress::ExportPageProgress(QWidget *parent)
    : QWizardPage(parent)
    , m_ui(std::make_unique<Ui::ExportPageProgress>())
{
    m_ui->setupUi(this);
}

ExportPageProgress::~ExportPageProgress() = default;

void ExportPageProgress::setProgress(const QString &text)
{
    m_ui->progressLabel->setText(text);
}
