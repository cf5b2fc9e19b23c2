#pragma once

#include <QString>

class QWidget;

// The questions the key-store observer asks the user: message boxes, the
// save-file dialog and the key dialogs. The widget implementation lives
// with the dialogs (KeystoreDialogPrompt); tests answer with their own.
class KeystorePrompt
{
public:
    // The answers of the key-mismatch dialog.
    enum KeyAction { NoAction = 0, SyncKeystore = 1, GenerateKeyPair = 2, UploadPublicKey = 3, Cancel = 4 };
    // Where the key store is synchronised; NoLocation when the choice was cancelled.
    enum Location { NoLocation, LocalFile, Cloud };

    // The password dialog's answer.
    struct PasswordAnswer
    {
        bool accepted = false;
        QString password; // the typed password
        bool forgotPassword = false; // "but I forgot my password": newPassword replaces the cloud copy's
        QString newPassword;
        bool changePassword = false; // "but I want to change existing password"
    };

    virtual ~KeystorePrompt();

    // An information box with an OK button.
    virtual void information(QWidget *parent, const QString &title, const QString &text) = 0;
    // A question box with Yes and No and no default button; true for Yes.
    virtual bool question(QWidget *parent, const QString &title, const QString &text) = 0;
    // A question box with an informative text, Yes and No, Yes the default; true for Yes.
    virtual bool questionDefaultYes(
        QWidget *parent, const QString &title, const QString &text, const QString &informativeText)
        = 0;
    // The save-file dialog, without asking before overwriting; empty when cancelled.
    virtual QString saveFileName(QWidget *parent, const QString &caption, const QString &dir, const QString &filter)
        = 0;
    // The key-mismatch dialog; the upload choice is offered only with canUpload.
    virtual KeyAction keyAction(QWidget *parent, const QString &userName, bool canUpload) = 0;
    // The key-mismatch answer kept from one start to the next: the digest of
    // the server's key whose question the user turned down for the account
    // (empty when none was). Not kept by default.
    virtual QString declinedServerKey(const QString &account);
    virtual void keepDeclinedServerKey(const QString &account, const QString &digest);
    // The entropy-collecting key-generation dialog; true when it was accepted.
    virtual bool keyGeneration(QWidget *parent) = 0;
    // The new-password dialog; true with the password when it was accepted.
    virtual bool newPassword(QString *password) = 0;
    // The synchronisation-location dialog.
    virtual Location selectLocation() = 0;
    // The cloud copy's password dialog with its two choices enabled or not.
    virtual PasswordAnswer keystorePassword(bool forgotEnabled, bool changeEnabled) = 0;
};
