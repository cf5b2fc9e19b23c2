/*
 * Tells the user how a mailbox import ended. The constructor hides both the Details button and its
 * text box; setError() fills the box and shows only the button, whose click then toggles the box.
 * setResult() turns the two flags into one of three subtitles.
 */
#include "ImportFinishedPage.h"
#include "ui_ImportFinishedPage.h"

ImportFinishedPage::ImportFinishedPage(QWidget *parent)
    : QWizardPage(parent)
    , m_ui(std::make_unique<Ui::ImportFinishedPage>())
{
    m_ui->setupUi(this);
    m_ui->detailsButton->hide();
    m_ui->detailsTextEdit->hide();
    connect(m_ui->detailsButton, &QPushButton::clicked, this, &ImportFinishedPage::slotShowHideDetails);
}

ImportFinishedPage::~ImportFinishedPage() = default;

void ImportFinishedPage::setResult(bool success, bool anyDownloaded)
{
    // A failure is tested first, so messages fetched before the error do not show in the subtitle.
    if (!success)
        setSubTitle(tr("Importing finished with error. Please, reopen the wizard and recheck connection parameters. "
                       "Also check your internet connection."));
    else if (anyDownloaded)
        setSubTitle(tr("All messages from your account are imported. Click Finish to close the wizard."));
    else
        setSubTitle(tr("All messages from your account have been already imported or nothing to import. Click Finish "
                       "to close the wizard."));
}

void ImportFinishedPage::setError(const QString &text)
{
    m_ui->detailsButton->show();
    // Replaces the text before it: after two errors only the second can be read.
    m_ui->detailsTextEdit->setPlainText(text);
}

void ImportFinishedPage::slotShowHideDetails()
{
    m_ui->detailsTextEdit->setVisible(!m_ui->detailsTextEdit->isVisible());
}
