#pragma once

#include "ConnectionSettings.h"

#include <QDialog>
#include <QList>

namespace Ui {
class EnterPasswordDialog;
}

// The small dialog in which the user types a new mail password for an
// account whose login the server refused. OK is enabled only while the field
// holds text.
class EnterPasswordDialog : public QDialog
{
    Q_OBJECT

public:
    explicit EnterPasswordDialog(QWidget *parent = nullptr);
    ~EnterPasswordDialog() override;

    void setEmail(const QString &email);
    // Names the refused logins the password is for: the user name and the
    // server of each, incoming or outgoing.
    void setLogins(const QList<ConnectionSettings> &logins);
    // The password as typed.
    QString password() const;

public slots:
    void setOkButtonStatus();

private:
    Ui::EnterPasswordDialog *ui;
};
