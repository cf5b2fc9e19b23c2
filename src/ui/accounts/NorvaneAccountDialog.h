#pragma once

#include <QDialog>

class QDialogButtonBox;

// The dialog that creates an account of the own mail service.
//
// STAND-IN: until the service-account dialog is built, this is an empty
// dialog with OK and Cancel; exec() is Accepted only when a service account
// was created and stored, which this stand-in never does by itself.
class NorvaneAccountDialog : public QDialog
{
    Q_OBJECT

public:
    explicit NorvaneAccountDialog(QWidget *parent = nullptr);

    // True labels the cancel button "Later" (the first start offers it).
    void setLaterMode(bool later);

private:
    QDialogButtonBox *m_buttons;
};
