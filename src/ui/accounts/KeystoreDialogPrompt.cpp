/*
 * Answers the KeystorePrompt interface by opening a dialog for each question and translating its
 * outcome into the interface's own types. Plain messages go through UserPrompt, while the key and
 * password dialogs are run here directly. Questions the user turned down are remembered in the
 * client ini as one digest per account, so they outlast the process. Apart from that file the
 * object keeps no state, and one shared instance is enough.
 */
#include "KeystoreDialogPrompt.h"

#include "FileNames.h"
#include "KeyActionDialog.h"
#include "KeyGenDialog.h"
#include "NewPasswordDialog.h"
#include "PasswordDialog.h"
#include "SelectLocationDialog.h"
#include "UserPrompt.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QSettings>

namespace {

// The group of the client ini that keeps them, one key per account.
const char declinedGroup[] = "DeclinedKeyActions";

} // namespace

KeystoreDialogPrompt *KeystoreDialogPrompt::instance()
{
    static KeystoreDialogPrompt prompt;
    return &prompt;
}

// The real boxes, kept to the screen as every box of the windows is.
void KeystoreDialogPrompt::information(QWidget *parent, const QString &title, const QString &text)
{
    UserPrompt::standard()->information(parent, title, text);
}

bool KeystoreDialogPrompt::question(QWidget *parent, const QString &title, const QString &text)
{
    return UserPrompt::standard()->question(parent, title, text);
}

bool KeystoreDialogPrompt::questionDefaultYes(
    QWidget *parent, const QString &title, const QString &text, const QString &informativeText)
{
    // Built by hand because this question needs an informative text and Yes as the button that
    // Enter presses.
    QMessageBox box(parent);
    box.setIcon(QMessageBox::Question);
    box.setWindowTitle(title);
    box.setText(text);
    box.setInformativeText(informativeText);
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::Yes);
    // Any result other than Yes counts as no.
    return UserPrompt::standard()->exec(&box) == QMessageBox::Yes;
}

QString KeystoreDialogPrompt::saveFileName(
    QWidget *parent, const QString &caption, const QString &dir, const QString &filter)
{
    // The file dialog does not ask about overwriting, so the caller has to handle a name that
    // already exists. Cancelling returns an empty string.
    return QFileDialog::getSaveFileName(parent, caption, dir, filter, nullptr, QFileDialog::DontConfirmOverwrite);
}

KeystorePrompt::KeyAction KeystoreDialogPrompt::keyAction(QWidget *parent, const QString &userName, bool canUpload)
{
    // The cast goes by number, so both enums must give the same value to the same action;
    // reordering one alone would silently change the user's choice.
    return KeyAction(int(KeyActionDialog::requestAction(parent, userName, canUpload)));
}

QString KeystoreDialogPrompt::declinedServerKey(const QString &account)
{
    QSettings settings(clientIniFilePath(), QSettings::IniFormat);
    settings.beginGroup(QLatin1String(declinedGroup));
    // An account without an entry yields an empty string.
    return settings.value(account).toString();
}

void KeystoreDialogPrompt::keepDeclinedServerKey(const QString &account, const QString &digest)
{
    QSettings settings(clientIniFilePath(), QSettings::IniFormat);
    settings.beginGroup(QLatin1String(declinedGroup));
    // Replaces the account's earlier digest, so only the latest refusal is remembered. The
    // settings object writes its changes out at the latest when it is destroyed on return.
    settings.setValue(account, digest);
}

bool KeystoreDialogPrompt::keyGeneration(QWidget *parent)
{
    return KeyGenDialog::requestKeyGeneration(parent);
}

bool KeystoreDialogPrompt::newPassword(QString *password)
{
    NewPasswordDialog dialog(nullptr);
    // On cancel the caller's string is left untouched.
    if (dialog.exec() != QDialog::Accepted)
        return false;
    *password = dialog.password();
    return true;
}

KeystorePrompt::Location KeystoreDialogPrompt::selectLocation()
{
    SelectLocationDialog dialog(nullptr);
    // Cancelling is an answer of its own, distinct from both locations.
    if (dialog.exec() != QDialog::Accepted)
        return NoLocation;
    return dialog.isCloudSelected() ? Cloud : LocalFile;
}

KeystorePrompt::PasswordAnswer KeystoreDialogPrompt::keystorePassword(bool forgotEnabled, bool changeEnabled)
{
    PasswordDialog dialog(nullptr);
    dialog.setForgotPasswordEnabled(forgotEnabled);
    dialog.setChangePasswordEnabled(changeEnabled);
    PasswordAnswer answer;
    // The other fields are filled only after acceptance, so callers must look at accepted before
    // they use them.
    answer.accepted = dialog.exec() == QDialog::Accepted;
    if (answer.accepted) {
        answer.password = dialog.password();
        answer.forgotPassword = dialog.isForgotPasswordChecked();
        answer.newPassword = dialog.newPassword();
        answer.changePassword = dialog.isChangePasswordChecked();
    }
    return answer;
}
