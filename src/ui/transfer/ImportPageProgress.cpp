/*
 * Keeps the progress text only in its label: each setProgress() replaces the text before it and
 * progressText() reads it back from there.
 */
#include "ImportPageProgress.h"
#include "ui_ImportPageProgress.h"

ImportPageProgress::ImportPageProgress(QWidget *parent)
    : QWizardPage(parent)
    , m_ui(std::make_unique<Ui::ImportPageProgress>())
{
    m_ui->setupUi(this);
}

ImportPageProgress::~ImportPageProgress() = default;

QString ImportPageProgress::progressText() const
{
    return m_ui->progressLabel->text();
}

void ImportPageProgress::setProgress(const QString &text)
{
    m_ui->progressLabel->setText(text);
}
