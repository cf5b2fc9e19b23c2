#pragma once

#include <QDialog>

namespace Ui {
class SignatureNameDialog;
}

// Asks for the name of a new or renamed signature; any text is accepted.
class SignatureNameDialog : public QDialog
{
    Q_OBJECT

public:
    explicit SignatureNameDialog(QWidget *parent = nullptr);
    ~SignatureNameDialog() override;

    void setName(const QString &name);
    QString name() const;

private:
    Ui::SignatureNameDialog *ui;
};
