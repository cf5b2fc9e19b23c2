/*
 * Keeps the name only in the form's line edit, which setName() fills and name() reads back as
 * typed, without trimming it.
 */
#include "SignatureNameDialog.h"

#include "ui_SignatureNameDialog.h"

SignatureNameDialog::SignatureNameDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::SignatureNameDialog)
{
    ui->setupUi(this);
}

SignatureNameDialog::~SignatureNameDialog()
{
    delete ui;
}

void SignatureNameDialog::setName(const QString &name)
{
    ui->lineEditName->setText(name);
}

QString SignatureNameDialog::name() const
{
    return ui->lineEditName->text();
}
