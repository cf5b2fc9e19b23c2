/*
 * Shows a two-button prompt whose answer is the dialog result. The web sources are read from the
 * settings once, during construction, and only when neither Google nor Yahoo is configured does
 * the text change to the CSV wording; one configured source is enough to keep the text of the
 * form.
 */
#include "ImportContactsDialog.h"
#include "ui_ImportContactsDialog.h"

#include "ContactsSourceConfig.h"

ImportContactsDialog::ImportContactsDialog(QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::ImportContactsDialog>())
{
    m_ui->setupUi(this);
    const ContactsSourceConfig sources = ContactsSourceConfig::fromSettings();
    if (!sources.isGoogleConfigured() && !sources.isYahooConfigured()) {
        // No web address book is set up in this installation: a CSV file is the way.
        m_ui->label->setText(tr("Welcome to NorvaneMail – your own private network.  Congratulations on taking back "
                                "your privacy.  Get started by importing your contacts from a CSV file."));
    }
    connect(m_ui->noBtn, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_ui->importBtn, &QPushButton::clicked, this, &QDialog::accept);
}

ImportContactsDialog::~ImportContactsDialog() = default;
