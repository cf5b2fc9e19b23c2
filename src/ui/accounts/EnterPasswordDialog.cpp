/*
 * Collects one password and leaves storing it to the caller. The label is filled either by
 * setEmail() or by setLogins(), and the later call replaces the earlier text. After exec() the
 * caller reads password().
 */
#include "EnterPasswordDialog.h"
#include "ui_EnterPasswordDialog.h"

EnterPasswordDialog::EnterPasswordDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::EnterPasswordDialog)
{
    ui->setupUi(this);
    ui->okButton->setEnabled(false);
    // textEdited fires for the user's typing but not for setText(), so code that fills the field
    // has to call setOkButtonStatus() itself.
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

void EnterPasswordDialog::setLogins(const QList<ConnectionSettings> &logins)
{
    QStringList lines;
    for (const ConnectionSettings &login : logins) {
        const QString text = login.direction() == ConnectionSettings::Outgoing
            ? tr("Enter new password for %1 on the outgoing server %2")
            : tr("Enter new password for %1 on the incoming server %2");
        // Both values go into one arg() call, so a user name containing "%2" is not overwritten by
        // the host.
        lines << text.arg(login.username(), login.host());
    }
    // Names and hosts are shown as they stand, never read as markup.
    ui->label->setTextFormat(Qt::PlainText);
    // An empty list would blank the label.
    ui->label->setText(lines.join(QLatin1Char('\n')));
}

QString EnterPasswordDialog::password() const
{
    return ui->passwordLineEdit->text();
}

void EnterPasswordDialog::setOkButtonStatus()
{
    ui->okButton->setEnabled(!ui->passwordLineEdit->text().isEmpty());
}
