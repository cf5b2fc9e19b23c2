#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class AppPasswordDialog;
}
class UserPrompt;

// Sets a new application password (set mode: an empty one means no password)
// or proves the current one against the checker file (check mode). In set
// mode the password is typed twice and accepted only when both agree, so a
// typing slip cannot become the password that encrypts everything. A change
// of the password asks for the one in force first, in check mode. The
// caller decides what the accepted password means for settings.ini and the
// password holder.
class AppPasswordDialog : public QDialog
{
    Q_OBJECT

public:
    explicit AppPasswordDialog(bool setMode, QWidget *parent = nullptr);
    ~AppPasswordDialog() override;

    void setLegacyDatabase(bool legacy);
    void hideSavePasswordOption();
    // Set mode: OK does not write the checker for the new password; the
    // caller writes it once the change is confirmed.
    void leaveCheckerToCaller();
    // Check mode: the password typed must be the one in force, as the
    // password holder has it (a saved password proves nothing through the
    // checker file); asked before that password is changed.
    void askForCurrentPassword();
    QString password() const;
    bool isSavePasswordChecked() const;

    // The message boxes this dialog shows; the standard ones by default.
    void setUserPrompt(UserPrompt *prompt);

private slots:
    void processPassword();
    void checkPassword();
    void processPasswordChanged(const QString &text);

private:
    std::unique_ptr<Ui::AppPasswordDialog> m_ui;
    bool m_legacyDatabase = false;
    bool m_writesChecker = true;
    bool m_asksCurrent = false;
    UserPrompt *m_prompt;
};
