#include "EnterPasswordDialog.h"
#include "ui_EnterPasswordDialog.h"

EnterPasswordDialog::EnterPasswordDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::EnterPasswordDialog)
{
    ui->setupUi(this);
    ui->okButton->setEnabled(false);
    connect(ui->passwordLineEdit, &QLineEdit::textEdited, this, &EnterPasswordDialog::setOkButtonStatus);
    connect(ui->okButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui->cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

EnterPasswordDialog::~EnterPasswordDialog()
{
    delete ui;
}

void EnterPasswordDialog::setEmail(const QString &email)
{
    ui->label->setText(tr("Enter new password for %1").arg(email));
}

QString EnterPasswordDialog::password() const
{
    return ui->passwordLineEdit->text();
}

void EnterPasswordDialog::setOkButtonStatus()
{
    ui->okButton->setEnabled(!ui->passwordLineEdit->text().isEmpty());
}
