#pragma once

#include <QDialog>

#include <functional>
#include <memory>

namespace Ui {
class ApplicationSettingsDialog;
}

// The settings of the whole application: the check intervals of the
// mailboxes and the outbox, saving the application password to disk,
// setting or changing that password, starting at login and whether remote
// content may be loaded in messages.
class ApplicationSettingsDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ApplicationSettingsDialog(QWidget *parent = nullptr);
    ~ApplicationSettingsDialog() override;

    bool isRemoteContentAllowed() const;
    // Blocks further password changes until the next start has completed this one.
    void markPasswordChanged();

    // The program that starts at login; the running one by default.
    void setProgramPath(const QString &path);

    // Called before each step that writes when OK applies a password change
    // or a change of the save box, with the step's name ("journal", "saved
    // checker", "checker", "settings", "migration flags", "finish"); false
    // makes that step fail.
    // Tests use it to cut a change off anywhere.
    using StepHook = std::function<bool(const QString &step)>;
    static void setStepHook(StepHook hook);

public slots:
    bool writeAppSettingsToDb();
    void setOkButtonState();
    void writeAutostartSettings();
    void changePassword();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void loadApplicationSettings();
    void loadAutostartSetting();
    void writeSavePasswordChoice(bool save);
    // On OK: the new password asked for by changePassword() replaces the old
    // one (checker, settings.ini, migration flags), all or nothing.
    bool applyPasswordChange();
    void showPasswordLabel(const QString &text);

    std::unique_ptr<Ui::ApplicationSettingsDialog> m_ui;
    QString m_programPath;
    bool m_passwordChangeAsked = false;
    QByteArray m_newPassword;
};
