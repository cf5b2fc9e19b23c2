/*
 * Runs a password prompt in which the "forgot" and "change" boxes exclude each other. OK leads to
 * processUserChoice() instead of straight to accept(), so it closes the dialog only with a
 * non-empty typed password or, in the forgot case, a non-empty new one taken through m_prompt. The
 * caller then reads the two flags and password() or newPassword().
 */
#include "PasswordDialog.h"
#include "ui_PasswordDialog.h"

#include "UserPrompt.h"

#include <QCoreApplication>
#include <QPushButton>

PasswordDialog::PasswordDialog(QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::PasswordDialog>())
    , m_prompt(UserPrompt::standard())
{
    m_ui->setupUi(this);
    connect(
        m_ui->buttonBox->button(QDialogButtonBox::Ok), &QPushButton::clicked, this, &PasswordDialog::processUserChoice);
    connect(m_ui->buttonBox->button(QDialogButtonBox::Cancel), &QPushButton::clicked, this, &QDialog::reject);
    // clicked comes only from the user, not from setChecked(), so the two slots can untick each
    // other's box without calling each other.
    connect(m_ui->forgotCheckBox, &QCheckBox::clicked, this, &PasswordDialog::onForgotPasswordChecked);
    connect(m_ui->changeCheckBox, &QCheckBox::clicked, this, &PasswordDialog::onChangePasswordClicked);
    // toggled also fires on setChecked(), so the password field is enabled again when the change
    // box unticks this one.
    connect(m_ui->forgotCheckBox, &QCheckBox::toggled, m_ui->passwordLineEdit, &QLineEdit::setDisabled);
}

PasswordDialog::~PasswordDialog() = default;

QString PasswordDialog::password() const
{
    return m_ui->passwordLineEdit->text();
}

bool PasswordDialog::isForgotPasswordChecked() const
{
    return m_ui->forgotCheckBox->isChecked();
}

bool PasswordDialog::isChangePasswordChecked() const
{
    return m_ui->changeCheckBox->isChecked();
}

void PasswordDialog::setForgotPasswordEnabled(bool enabled)
{
    m_ui->forgotCheckBox->setEnabled(enabled);
}

void PasswordDialog::setChangePasswordEnabled(bool enabled)
{
    m_ui->changeCheckBox->setEnabled(enabled);
}

void PasswordDialog::setUserPrompt(UserPrompt *prompt)
{
    // The dialog never deletes the prompt, so a prompt passed in must outlive its use here.
    m_prompt = prompt ? prompt : UserPrompt::standard();
}

void PasswordDialog::onForgotPasswordChecked(bool checked)
{
    if (!checked)
        return;
    if (m_ui->changeCheckBox->isChecked())
        m_ui->changeCheckBox->setChecked(false);
    m_ui->label->setText(tr("Enter password that keystore was encrypted"));
}

void PasswordDialog::onChangePasswordClicked(bool checked)
{
    if (checked) {
        if (m_ui->forgotCheckBox->isChecked())
            m_ui->forgotCheckBox->setChecked(false);
        m_ui->label->setText(tr("Enter your current password"));
    } else {
        m_ui->label->setText(tr("Enter password that keystore was encrypted"));
    }
}

void PasswordDialog::processUserChoice()
{
    const QString title = QCoreApplication::applicationName();
    const QString emptyPassword = tr("You cannot use an empty password!");
    // The password field is disabled while this box is ticked, so its text is not looked at.
    if (m_ui->forgotCheckBox->isChecked()) {
        if (!m_prompt->question(this, title,
                tr("Unfortunately you forgot your password. However, we can offer you to synchronize with new "
                   "password, but be aware that all your keys that are currently in the cloud will be lost. Do you "
                   "want to proceed?")))
            return;
        QString text;
        // Cancelling here or at the question above leaves the dialog open and m_newPassword as it
        // was.
        if (!m_prompt->textInput(this, title, tr("Enter new password"), true, &text))
            return;
        if (text.isEmpty()) {
            m_prompt->warning(this, title, emptyPassword);
            return;
        }
        m_newPassword = text;
        accept();
        return;
    }
    if (m_ui->passwordLineEdit->text().isEmpty()) {
        m_prompt->warning(this, title, emptyPassword);
        return;
    }
    // With the change box ticked only the current password is required; m_newPassword is not set
    // on this path.
    accept();
}
