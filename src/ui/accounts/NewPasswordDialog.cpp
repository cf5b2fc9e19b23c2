/*
 * Ties the form's buttons to accept and reject and lets each edit of the password decide whether
 * OK can be pressed.
 */
#include "NewPasswordDialog.h"
#include "ui_NewPasswordDialog.h"

#include <QPushButton>

NewPasswordDialog::NewPasswordDialog(QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::NewPasswordDialog>())
{
    m_ui->setupUi(this);
    QPushButton *ok = m_ui->buttonBox->button(QDialogButtonBox::Ok);
    // textEdited reports only what the user types, so nothing would disable OK for the field as it
    // first appears.
    ok->setEnabled(false);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_ui->buttonBox->button(QDialogButtonBox::Cancel), &QPushButton::clicked, this, &QDialog::reject);
    connect(m_ui->passwordEdit, &QLineEdit::textEdited, this, &NewPasswordDialog::onPasswordEdited);
}

NewPasswordDialog::~NewPasswordDialog() = default;

QString NewPasswordDialog::password() const
{
    return m_ui->passwordEdit->text();
}

void NewPasswordDialog::onPasswordEdited(const QString &text)
{
    m_ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(!text.isEmpty());
}
