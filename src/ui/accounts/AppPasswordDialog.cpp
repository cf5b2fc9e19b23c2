/*
 * Runs the password prompt in one of two modes, fixed at construction by the slot that OK is
 * connected to: processPassword() to set a password, checkPassword() to prove one. The other
 * setters adjust the checks or the look and have to be called before the dialog is shown to the
 * user. A refused entry shows a message through m_prompt and leaves the dialog open; after
 * acceptance the caller reads password() from the line edit, so the dialog must still exist then.
 */
#include "AppPasswordDialog.h"
#include "ui_AppPasswordDialog.h"

#include "NamedLogger.h"
#include "PasswordHolder.h"
#include "UserPrompt.h"
#include "UserSettingsFile.h"

#include <QCoreApplication>
#include <QSettings>

static NamedLogger logger("AppPasswordDialog");

AppPasswordDialog::AppPasswordDialog(bool setMode, QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::AppPasswordDialog>())
    , m_prompt(UserPrompt::standard())
{
    m_ui->setupUi(this);
    // textChanged also fires on clear(), so wiping a wrong password disables the save box again.
    connect(m_ui->passwordLineEdit, &QLineEdit::textChanged, this, &AppPasswordDialog::processPasswordChanged);
    connect(m_ui->cancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    if (setMode) {
        connect(m_ui->okBtn, &QPushButton::clicked, this, &AppPasswordDialog::processPassword);
    } else {
        m_ui->titleLabel->setText(tr("Please, enter user password"));
        m_ui->repeatLabel->hide();
        m_ui->repeatLineEdit->hide();
        connect(m_ui->okBtn, &QPushButton::clicked, this, &AppPasswordDialog::checkPassword);
    }
}

AppPasswordDialog::~AppPasswordDialog() = default;

void AppPasswordDialog::setLegacyDatabase(bool legacy)
{
    m_legacyDatabase = legacy;
}

void AppPasswordDialog::hideSavePasswordOption()
{
    m_ui->savePasswordCheckBox->hide();
}

void AppPasswordDialog::leaveCheckerToCaller()
{
    m_writesChecker = false;
}

void AppPasswordDialog::askForCurrentPassword()
{
    m_asksCurrent = true;
    m_ui->titleLabel->setText(tr("Please enter your current password"));
}

QString AppPasswordDialog::password() const
{
    return m_ui->passwordLineEdit->text();
}

bool AppPasswordDialog::isSavePasswordChecked() const
{
    // Hiding or disabling the box does not uncheck it, so this can be true for an empty password.
    return m_ui->savePasswordCheckBox->isChecked();
}

void AppPasswordDialog::setUserPrompt(UserPrompt *prompt)
{
    // Null brings back the standard prompt. The dialog does not own the object, which must outlive
    // it.
    m_prompt = prompt ? prompt : UserPrompt::standard();
}

void AppPasswordDialog::processPasswordChanged(const QString &text)
{
    m_ui->savePasswordCheckBox->setEnabled(!text.isEmpty());
}

void AppPasswordDialog::checkPassword()
{
    const QString text = password();
    PasswordHolder *holder = PasswordHolder::instance();
    const QByteArray typed = text.toLocal8Bit();
    // An empty entry is refused before the holder is asked. Both checks take the local 8-bit form,
    // the same one processPassword() compares and hands to the checker.
    if (!text.isEmpty() && (m_asksCurrent ? holder->isCurrentPassword(typed) : holder->checkPassword(typed))) {
        accept();
        return;
    }
    if (!text.isEmpty())
        m_ui->passwordLineEdit->clear();
    m_prompt->warning(
        this, QCoreApplication::applicationName(), tr("Your password is wrong. Please enter a valid password."));
}

void AppPasswordDialog::processPassword()
{
    bool firstStart = true;
    {
        QSettings settings(UserSettingsFile::userSettingsFilePath(), QSettings::IniFormat);
        // A missing key counts as a first start, which skips the comparison with the old password.
        firstStart = settings.value(QLatin1String(UserSettingsFile::firstStartKey), true).toBool();
    }
    const QString text = password();
    // This runs before the repeat check. With no password in force after the first start, leaving
    // the field empty ends here as "identical" and does not reach the empty case below, unless the
    // database is a legacy one.
    if (!firstStart && !m_legacyDatabase && text.toLocal8Bit() == PasswordHolder::instance()->currentPassword()) {
        m_prompt->information(this, QCoreApplication::applicationName(),
            tr("Your new password is identical to old password. If you want to change it, please "
               "use another password."));
        m_ui->passwordLineEdit->clear();
        m_ui->repeatLineEdit->clear();
        return;
    }
    if (m_ui->repeatLineEdit->text() != text) {
        m_prompt->warning(this, QCoreApplication::applicationName(),
            tr("The two passwords are not the same. Please, type the new password twice."));
        // The first entry is kept, so just the repetition has to be typed again.
        m_ui->repeatLineEdit->clear();
        m_ui->repeatLineEdit->setFocus();
        return;
    }
    // The repetition matched, so both fields are empty: no password is wanted, and there is
    // nothing to warn about or to write a checker for.
    if (text.isEmpty()) {
        accept();
        return;
    }
    const bool proceed = m_prompt->question(this, QCoreApplication::applicationName(),
        tr("<strong style='color:red;'>This password will be used for encryption of your emails. If you lose this "
           "password all your emails will be lost. Would you like to proceed?</strong>"));
    if (!proceed) {
        // Declining the warning closes the whole dialog with the same result as Cancel.
        reject();
        return;
    }
    // The order matters: when the caller writes the checker, initPasswordChecker() must not run.
    // If it runs and fails, the dialog stays open with both entries, so OK can be tried again.
    if (!m_writesChecker || PasswordHolder::instance()->initPasswordChecker(text.toLocal8Bit())) {
        accept();
        return;
    }
    logger.error(this) << "Cannot create the password checker file";
    m_prompt->warning(
        this, QCoreApplication::applicationName(), tr("An error occured. Please, try again or contact us."));
}
