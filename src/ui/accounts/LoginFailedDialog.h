#pragma once

#include <QDialog>

// The dialog after a mail server rejected an account's password, in which the
// user enters a new one.
//
// STAND-IN: until the sign-in dialogs are built, this is an empty dialog with
// OK and Cancel that keeps only the interface: exec() is 1 when accepted, and
// isShownFor() tells whether a dialog for the account is open.
class LoginFailedDialog : public QDialog
{
    Q_OBJECT

public:
    explicit LoginFailedDialog(int profileId, QWidget *parent = nullptr);
    ~LoginFailedDialog() override;

    static bool isShownFor(int profileId);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int m_profileId;
};
