#pragma once

#include "KeystorePrompt.h"

// Asks the key-store observer's questions with the real message boxes,
// file dialog and key dialogs; keeps the turned-down key questions in the
// client ini.
class KeystoreDialogPrompt : public KeystorePrompt
{
public:
    static KeystoreDialogPrompt *instance();

    void information(QWidget *parent, const QString &title, const QString &text) override;
    bool question(QWidget *parent, const QString &title, const QString &text) override;
    bool questionDefaultYes(
        QWidget *parent, const QString &title, const QString &text, const QString &informativeText) override;
    QString saveFileName(QWidget *parent, const QString &caption, const QString &dir, const QString &filter) override;
    KeyAction keyAction(QWidget *parent, const QString &userName, bool canUpload) override;
    QString declinedServerKey(const QString &account) override;
    void keepDeclinedServerKey(const QString &account, const QString &digest) override;
    bool keyGeneration(QWidget *parent) override;
    bool newPassword(QString *password) override;
    Location selectLocation() override;
    PasswordAnswer keystorePassword(bool forgotEnabled, bool changeEnabled) override;
};
