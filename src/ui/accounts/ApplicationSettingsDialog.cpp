#include "ApplicationSettingsDialog.h"
#include "ui_ApplicationSettingsDialog.h"

#include "AppPasswordDialog.h"
#include "Autostart.h"
#include "Manager.h"
#include "NamedLogger.h"
#include "PasswordChangeJournal.h"
#include "PasswordHolder.h"
#include "UserPrompt.h"
#include "UserSettingsFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QSettings>

#include <initializer_list>
#include <utility>

static NamedLogger logger("ApplicationSettingsDialog");

using namespace UserSettingsFile;

namespace {

const int MinimumInterval = 30;

ApplicationSettingsDialog::StepHook &stepHook()
{
    static ApplicationSettingsDialog::StepHook hook;
    return hook;
}

bool step(const char *name)
{
    return !stepHook() || stepHook()(QLatin1String(name));
}

bool readFlag(const char *key, bool defaultValue)
{
    QSettings settings(userSettingsFilePath(), QSettings::IniFormat);
    return settings.value(QLatin1String(key), defaultValue).toBool();
}

// One write of settings.ini: the keys change together or not at all.
bool writeFlags(std::initializer_list<std::pair<const char *, bool>> values)
{
    QSettings settings(userSettingsFilePath(), QSettings::IniFormat);
    for (const auto &value : values)
        settings.setValue(QLatin1String(value.first), value.second);
    settings.sync();
    if (settings.status() == QSettings::NoError)
        return true;
    logger.error() << "Cannot write" << userSettingsFilePath();
    return false;
}

// The protected form of the checker: a checker of another key is in its way,
// so it goes first. Only while the journal keeps the one that was there.
bool replaceWithProtectedChecker(PasswordHolder &holder)
{
    const QString path = PasswordHolder::checkerPath();
    if (QFileInfo::exists(path) && !QFile::remove(path))
        return false;
    return holder.createPasswordChecker();
}

// The typed password leaves memory with the dialog.
void forget(QByteArray &password)
{
    if (password.isDetached())
        password.fill('\0');
    password.clear();
}

QString cannotSavePasswordText()
{
    return ApplicationSettingsDialog::tr("Cannot save password to disk. Please, try again later.");
}

} // namespace

ApplicationSettingsDialog::ApplicationSettingsDialog(QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::ApplicationSettingsDialog>())
{
    // 1.
    m_ui->setupUi(this);
    m_ui->spinBoxInbox->installEventFilter(this);
    m_ui->spinBoxOutbox->installEventFilter(this);
    m_ui->passwordAlreadyChangedLabel->hide();
    QPushButton *ok = m_ui->buttonBox->button(QDialogButtonBox::Ok);
    ok->setEnabled(false);
    // 2. The button box accepts first; both writes run before exec() returns.
    connect(ok, &QPushButton::clicked, this, &ApplicationSettingsDialog::writeAppSettingsToDb);
    connect(ok, &QPushButton::clicked, this, &ApplicationSettingsDialog::writeAutostartSettings);
    // 3.
    m_ui->savePasswordCheckBox->setChecked(readFlag(savePasswordKey, false));
    // 4.
    if (PasswordHolder::instance()->password().isEmpty()) {
        m_ui->savePasswordCheckBox->setEnabled(false);
        m_ui->changePasswordBtn->setText(tr("Set Password"));
    }
    // 5.
    if (readFlag(passwordChangedKey, false))
        markPasswordChanged();
    // 6.
    connect(m_ui->savePasswordCheckBox, &QCheckBox::toggled, this, &ApplicationSettingsDialog::setOkButtonState);
    connect(m_ui->changePasswordBtn, &QPushButton::clicked, this, &ApplicationSettingsDialog::changePassword);
    // 7.
    loadApplicationSettings();
    // 8.
    loadAutostartSetting();
}

ApplicationSettingsDialog::~ApplicationSettingsDialog()
{
    forget(m_newPassword);
}

void ApplicationSettingsDialog::setStepHook(StepHook hook)
{
    stepHook() = std::move(hook);
}

void ApplicationSettingsDialog::setProgramPath(const QString &path)
{
    m_programPath = path;
}

bool ApplicationSettingsDialog::isRemoteContentAllowed() const
{
    return m_ui->checkBoxAllowRemoteContent->isChecked();
}

void ApplicationSettingsDialog::loadApplicationSettings()
{
    const ApplicationSettings settings = Manager::instance()->applicationSettings();
    if (settings.checkInboxTime() > 0)
        m_ui->spinBoxInbox->setValue(settings.checkInboxTime());
    if (settings.checkOutboxTime() > 0)
        m_ui->spinBoxOutbox->setValue(settings.checkOutboxTime());
    m_ui->checkBoxAllowRemoteContent->setChecked(settings.isRemoteContentAllowed());
    // Connected only now, so that loading does not enable OK (the remote
    // content box too: a stored "allowed" would otherwise enable it).
    connect(m_ui->checkBoxAllowRemoteContent, &QCheckBox::toggled, this, &ApplicationSettingsDialog::setOkButtonState);
    connect(m_ui->spinBoxInbox, QOverload<int>::of(&QSpinBox::valueChanged), this,
        &ApplicationSettingsDialog::setOkButtonState);
    connect(m_ui->spinBoxOutbox, QOverload<int>::of(&QSpinBox::valueChanged), this,
        &ApplicationSettingsDialog::setOkButtonState);
}

void ApplicationSettingsDialog::loadAutostartSetting()
{
    m_ui->groupBoxAutostart->show();
#ifndef Q_OS_WIN
    // The entry starts the program when the user logs in to the desktop.
    m_ui->checkBoxAutostart->setText(tr("Start at login"));
#endif
    m_ui->checkBoxAutostart->setChecked(Autostart::contains());
    connect(m_ui->checkBoxAutostart, &QCheckBox::toggled, this, &ApplicationSettingsDialog::setOkButtonState);
}

void ApplicationSettingsDialog::setOkButtonState()
{
    if (m_ui->spinBoxInbox->value() > 0 && m_ui->spinBoxOutbox->value() > 0)
        m_ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(true);
}

bool ApplicationSettingsDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::FocusOut && (watched == m_ui->spinBoxInbox || watched == m_ui->spinBoxOutbox)) {
        auto *box = static_cast<QSpinBox *>(watched);
        // What is typed but not yet taken counts too.
        box->interpretText();
        if (box->value() < MinimumInterval)
            box->setValue(MinimumInterval);
    }
    return QDialog::eventFilter(watched, event);
}

bool ApplicationSettingsDialog::writeAppSettingsToDb()
{
    const int inbox = m_ui->spinBoxInbox->value();
    const int outbox = m_ui->spinBoxOutbox->value();
    const bool remoteContent = m_ui->checkBoxAllowRemoteContent->isChecked();
    bool result = false;
    if (inbox >= 1 && outbox >= 1) {
        Manager *manager = Manager::instance();
        result = manager->editApplicationSettings(ApplicationSettings(inbox, outbox, remoteContent));
        if (!result) {
            logger.error(this) << "Cannot store the application settings";
            UserPrompt::instance()->warning(nullptr, QCoreApplication::applicationName(),
                tr("Cannot save application settings. Please, try again later."));
        }
        manager->notifySettingsChanged();
    }
    // A new password asked for in this dialog takes effect now, with the
    // save box as it stood; otherwise the box alone may have changed.
    if (m_passwordChangeAsked) {
        applyPasswordChange();
        return result;
    }
    const bool save = m_ui->savePasswordCheckBox->isChecked();
    if (save != readFlag(savePasswordKey, false))
        writeSavePasswordChoice(save);
    return result;
}

// The checker changes form and the keys follow it; the journal keeps the
// pair from before, so that a cut-off write leaves the password provable.
void ApplicationSettingsDialog::writeSavePasswordChoice(bool save)
{
    UserPrompt *prompt = UserPrompt::instance();
    const QString title = QCoreApplication::applicationName();
    PasswordHolder *holder = PasswordHolder::instance();
    if (!step("journal") || !PasswordChangeJournal::begin()) {
        prompt->warning(
            nullptr, title, save ? cannotSavePasswordText() : tr("An error occured. Please, try again or contact us."));
        return;
    }
    bool written = save ? step("saved checker") && holder->savePasswordToDisk()
                        : step("checker") && replaceWithProtectedChecker(*holder);
    written = written && step("settings") && writeFlags({ { savePasswordKey, save }, { askPasswordKey, !save } });
    written = written && step("finish") && PasswordChangeJournal::finish();
    if (written)
        return;
    if (!PasswordChangeJournal::rollBack())
        logger.error(this) << "The earlier checker is put back at the next start";
    if (save) {
        // The password stays asked at start, with the checker that proves it.
        writeFlags({ { askPasswordKey, true }, { savePasswordKey, false } });
        prompt->warning(nullptr, title, cannotSavePasswordText());
    } else {
        prompt->warning(nullptr, title, tr("An error occured. Please, try again or contact us."));
    }
}

void ApplicationSettingsDialog::writeAutostartSettings()
{
    QString path = m_programPath;
    if (path.isEmpty()) {
#ifdef Q_OS_WIN
        path = QDir::toNativeSeparators(QStringLiteral("%1/%2").arg(
            QCoreApplication::applicationDirPath(), QStringLiteral("NorvaneMailClient.exe")));
#else
        path = QCoreApplication::applicationFilePath();
#endif
    }
    logger.trace(this) << Q_FUNC_INFO << "Registry key:" << Autostart::location();
    if (m_ui->checkBoxAutostart->isChecked()) {
        if (Autostart::set(path))
            logger.info(this) << "Write to Registry:" << path;
        else
            logger.error(this) << "Cannot write the start-at-login entry for" << path;
    } else {
        Autostart::remove();
        logger.info(this) << "Remove from Registry:" << path;
    }
}

// Asks for the password in force, then for the new one: nothing is written
// until the user confirms the settings with OK (applyPasswordChange), and
// Cancel leaves the old password in force. Whoever sits at a client left
// unlocked cannot set a password its owner does not know.
void ApplicationSettingsDialog::changePassword()
{
    if (!PasswordHolder::instance()->currentPassword().isEmpty()) {
        AppPasswordDialog current(false, nullptr);
        current.setUserPrompt(UserPrompt::instance());
        current.askForCurrentPassword();
        // A wrong one is said in the dialog, which stays open; given up,
        // nothing changes.
        if (UserPrompt::instance()->exec(&current) != QDialog::Accepted) {
            logger.info(this) << "the current password was not given; the password is not changed";
            return;
        }
    }
    AppPasswordDialog dialog(true, nullptr);
    dialog.setUserPrompt(UserPrompt::instance());
    dialog.hideSavePasswordOption();
    dialog.leaveCheckerToCaller();
    if (UserPrompt::instance()->exec(&dialog) != QDialog::Accepted)
        return;
    forget(m_newPassword);
    m_newPassword = dialog.password().toLocal8Bit();
    m_passwordChangeAsked = true;
    m_ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(true);
    // The save box and the button wait for OK or Cancel.
    m_ui->passwordSettingsGroupBox->setEnabled(false);
    showPasswordLabel(tr("The new password is set when you press OK; Cancel keeps the current one. The change "
                         "takes effect after restart application."));
}

bool ApplicationSettingsDialog::applyPasswordChange()
{
    UserPrompt *prompt = UserPrompt::instance();
    const QString title = QCoreApplication::applicationName();
    const QString cannotChange = tr("Cannot change password. Please, try again later.");
    const QByteArray newPassword = m_newPassword;
    m_passwordChangeAsked = false;

    // What the change replaces is kept first; without it nothing changes.
    if (!step("journal") || !PasswordChangeJournal::begin()) {
        prompt->warning(nullptr, title, cannotChange);
        return false;
    }
    PasswordHolder *holder = PasswordHolder::instance();

    // The new checker is written from a holder of its own: the process-wide
    // one changes only once the whole change is on disk.
    PasswordHolder next;
    next.setPassword(holder->currentPassword());
    next.beginPasswordChange();
    bool ask = false;
    bool save = false;
    bool saveFailed = false;
    bool written = true;
    if (newPassword.isEmpty()) {
        // With no password the checker holds the previous one under the built-in key.
        written = step("checker") && replaceWithProtectedChecker(next);
    } else {
        next.setPassword(newPassword);
        const bool saveBox = m_ui->savePasswordCheckBox->isChecked();
        if (saveBox && step("saved checker") && next.savePasswordToDisk()) {
            save = true;
        } else {
            // Asked at start: the checker must prove the new password and
            // keep the old one for the re-keying, also when saving failed.
            saveFailed = saveBox;
            ask = true;
            written = step("checker") && replaceWithProtectedChecker(next);
        }
    }
    written = written && step("settings")
        && writeFlags({ { askPasswordKey, ask }, { savePasswordKey, save }, { passwordChangedKey, true } });
    // The store waits for its re-keying from here on: the last step before
    // the journal goes, so that a change undone before it leaves the flags
    // as they were.
    written = written && step("migration flags") && Manager::instance()->resetMigrationFlags();
    written = written && step("finish") && PasswordChangeJournal::finish();
    if (!written) {
        if (!PasswordChangeJournal::rollBack())
            logger.error(this) << "The password change is undone at the next start";
        prompt->warning(nullptr, title, cannotChange);
        return false;
    }

    holder->beginPasswordChange();
    if (!newPassword.isEmpty())
        holder->setPassword(newPassword);
    if (saveFailed)
        prompt->warning(nullptr, title, cannotSavePasswordText());
    markPasswordChanged();
    m_ui->changePasswordBtn->setText(newPassword.isEmpty() ? tr("Set Password") : tr("Change Password"));
    return true;
}

void ApplicationSettingsDialog::markPasswordChanged()
{
    m_ui->passwordSettingsGroupBox->setEnabled(false);
    showPasswordLabel(tr("Password already changed! The changes will take effect after restart application."));
    writeFlags({ { passwordChangedKey, true } });
}

void ApplicationSettingsDialog::showPasswordLabel(const QString &text)
{
    m_ui->passwordAlreadyChangedLabel->setText(text);
    m_ui->passwordAlreadyChangedLabel->show();
    // The wrapped label needs room for its lines: grow to fit, never shrink.
    layout()->activate();
    const int width = qMax(this->width(), minimumSizeHint().width());
    resize(width, qMax(height(), layout()->totalHeightForWidth(width)));
}
