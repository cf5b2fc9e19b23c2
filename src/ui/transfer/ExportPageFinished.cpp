/*
 * Shows how the export ended. The subtitle carries the outcome, and whichever of setResult() and
 * setNothingExported() is called last decides it. An error text waits in a box that stays hidden
 * until the user opens it.
 */
#include "ExportPageFinished.h"
#include "ui_ExportPageFinished.h"

ExportPageFinished::ExportPageFinished(QWidget *parent)
    : QWizardPage(parent)
    , m_ui(std::make_unique<Ui::ExportPageFinished>())
{
    m_ui->setupUi(this);
    m_ui->detailsButton->hide();
    m_ui->detailsTextEdit->hide();
    connect(m_ui->detailsButton, &QPushButton::clicked, this, &ExportPageFinished::slotShowHideDetails);
}

ExportPageFinished::~ExportPageFinished() = default;

void ExportPageFinished::setResult(bool success)
{
    setSubTitle(success ? tr("All data from your account are exported. Click Finish to close the wizard.")
                        : tr("Exporting finished with error."));
}

void ExportPageFinished::setNothingExported()
{
    setSubTitle(tr("Nothing was exported: no message and no contact was selected."));
}

void ExportPageFinished::setError(const QString &text)
{
    // Only the button appears here. A later error replaces the text of an earlier one.
    m_ui->detailsButton->show();
    m_ui->detailsTextEdit->setPlainText(text);
}

void ExportPageFinished::slotShowHideDetails()
{
    // isHidden() reads the box's own flag, so the first click shows it and the next hides it.
    m_ui->detailsTextEdit->setVisible(m_ui->detailsTextEdit->isHidden());
}
