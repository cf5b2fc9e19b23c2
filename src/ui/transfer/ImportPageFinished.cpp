/*
 * Shows whether an import succeeded and gathers the error texts reported on the way. The text box
 * is their only store: setError() adds to it and errorText() reads it back. The Details button
 * stays hidden until the first error.
 */
#include "ImportPageFinished.h"
#include "ui_ImportPageFinished.h"

ImportPageFinished::ImportPageFinished(QWidget *parent)
    : QWizardPage(parent)
    , m_ui(std::make_unique<Ui::ImportPageFinished>())
{
    m_ui->setupUi(this);
    m_ui->detailsButton->hide();
    m_ui->detailsTextEdit->hide();
    connect(m_ui->detailsButton, &QPushButton::clicked, this, &ImportPageFinished::slotShowHideDetails);
}

ImportPageFinished::~ImportPageFinished() = default;

void ImportPageFinished::setResult(bool success)
{
    setSubTitle(success ? tr("All data from your account are imported. Click Finish to close the wizard.")
                        : tr("Importing finished with error."));
}

void ImportPageFinished::setError(const QString &text)
{
    m_ui->detailsButton->show();
    const QString before = m_ui->detailsTextEdit->toPlainText();
    // The first text goes in alone; a second one, "B" after "A", gives two lines.
    m_ui->detailsTextEdit->setPlainText(before.isEmpty() ? text : before + QLatin1Char('\n') + text);
}

QString ImportPageFinished::errorText() const
{
    return m_ui->detailsTextEdit->toPlainText();
}

void ImportPageFinished::slotShowHideDetails()
{
    // isHidden() looks at the box's own state, not at whether the page around it is showing.
    m_ui->detailsTextEdit->setVisible(m_ui->detailsTextEdit->isHidden());
}
