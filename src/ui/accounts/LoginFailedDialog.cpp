#include "LoginFailedDialog.h"
#include "ui_LoginFailedDialog.h"

#include "EnterPasswordDialog.h"
#include "KeyManager.h"
#include "KeyStore.h"
#include "KeystoreObserver.h"
#include "Manager.h"
#include "NamedLogger.h"
#include "UserPrompt.h"

#include <QMutexLocker>

static NamedLogger logger("LoginFailedDialog");

QList<int> LoginFailedDialog::s_profileIds;

LoginFailedDialog::LoginFailedDialog(int profileId, QWidget *parent)
    : QDialog(parent)
    , m_profileId(profileId)
    , ui(new Ui::LoginFailedDialog)
{
    ui->setupUi(this);
    connect(ui->retryButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui->cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui->enterPasswordButton, &QPushButton::clicked, this, &LoginFailedDialog::readNewPassword);

    bool ok = false;
    const Profile profile = Manager::instance()->profile(m_profileId, &ok);
    if (ok && profile.isValid())
        ui->messageLabel->setText(tr("Login to <b>%1</b> failed!").arg(profile.email()));
    else
        logger.error(this) << "Can't retrieve profile from DB. profile id:" << m_profileId;

    if (!s_profileIds.contains(m_profileId))
        s_profileIds.append(m_profileId);
}

LoginFailedDialog::~LoginFailedDialog()
{
    s_profileIds.removeAll(m_profileId);
    delete ui;
}

bool LoginFailedDialog::isShownFor(int profileId)
{
    return s_profileIds.contains(profileId);
}

void LoginFailedDialog::readNewPassword()
{
    Manager *manager = Manager::instance();
    bool ok = false;
    const Profile profile = manager->profile(m_profileId, &ok);
    if (!ok || !profile.isValid()) {
        logger.error(this) << Q_FUNC_INFO << "Can't read profile from DB. Profile id:" << m_profileId;
        return;
    }

    EnterPasswordDialog passwordDialog(this);
    passwordDialog.setEmail(profile.email());
    if (UserPrompt::instance()->exec(&passwordDialog) != QDialog::Accepted)
        return;
    const QString password = passwordDialog.password();

    ok = false;
    const QList<ConnectionSettings> rows = manager->connectionSettingsList(m_profileId, &ok);
    if (!ok) {
        logger.error(this) << Q_FUNC_INFO << "Can't read connection settings from DB. Profile id:" << m_profileId;
        return;
    }
    for (ConnectionSettings row : rows) {
        row.setPassword(password);
        if (!manager->editConnectionSettings(row)) {
            logger.error(this) << Q_FUNC_INFO << "Can't edit connection settings. Profile id:" << m_profileId
                               << "Settings id:" << row.id();
            return;
        }
    }

    // The key store of an account with a "pro" HomeBridge is protected by
    // the mail password.
    if (!profile.isProAccount() && !profile.isSentrelAccount())
        return;
    const QSharedPointer<KeyManager> keyManager = KeystoreObserver::instance()->keyManager(m_profileId);
    if (!keyManager) {
        logger.error(this) << Q_FUNC_INFO << "Key manager pointer is NULL for profile:" << m_profileId;
        return;
    }
    KeyStore store = keyManager->keyStore();
    bool loaded = false;
    {
        QMutexLocker locker(KeyStore::mutex());
        loaded = store.isLoaded();
    }
    if (!loaded) {
        logger.error(this) << Q_FUNC_INFO << "KeyStore is NULL for profile:" << m_profileId;
        return;
    }
    if (!store.changePassword(password))
        logger.error(this) << Q_FUNC_INFO
                           << "Can't write the key store under the new password. Profile id:" << m_profileId;
    accept();
}
