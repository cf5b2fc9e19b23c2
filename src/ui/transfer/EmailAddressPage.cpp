/*
 * Asks for one mailbox address and counts as complete only while the typed text, with its blanks
 * simplified, is exactly the address extracted from it.
 */
#include "EmailAddressPage.h"
#include "ui_EmailAddressPage.h"

#include "Utils.h"

EmailAddressPage::EmailAddressPage(QWidget *parent)
    : QWizardPage(parent)
    , m_ui(std::make_unique<Ui::emailAddressPage>())
{
    m_ui->setupUi(this);
    connect(m_ui->emailLineEdit, &QLineEdit::textEdited, this, &EmailAddressPage::validateEmail);
}

EmailAddressPage::~EmailAddressPage() = default;

QString EmailAddressPage::email() const
{
    return m_ui->emailLineEdit->text();
}

void EmailAddressPage::validateEmail()
{
    const QString text = m_ui->emailLineEdit->text().simplified();
    const QString address = Utils::extractEmailAddress(text);
    // The comparison turns down an address with other words around it.
    m_complete = !address.isEmpty() && address == text;
    emit completeChanged();
}
