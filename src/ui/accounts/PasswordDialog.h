#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class PasswordDialog;
}
class UserPrompt;

// Asks for the password of the key store's cloud copy. "but I forgot my
// password" takes a new password instead (the cloud copy is then replaced);
// "but I want to change existing password" asks for the current one first.
class PasswordDialog : public QDialog
{
    Q_OBJECT

public:
    explicit PasswordDialog(QWidget *parent = nullptr);
    ~PasswordDialog() override;

    QString password() const;
    QString newPassword() const { return m_newPassword; }
    bool isForgotPasswordChecked() const;
    bool isChangePasswordChecked() const;
    void setForgotPasswordEnabled(bool enabled);
    void setChangePasswordEnabled(bool enabled);

    // The message boxes and the input dialog of the forgot flow; the standard ones by default.
    void setUserPrompt(UserPrompt *prompt);

private slots:
    void processUserChoice();
    void onForgotPasswordChecked(bool checked);
    void onChangePasswordClicked(bool checked);

private:
    std::unique_ptr<Ui::PasswordDialog> m_ui;
    QString m_newPassword;
    UserPrompt *m_prompt;
};
