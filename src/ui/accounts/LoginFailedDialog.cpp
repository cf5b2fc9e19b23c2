#include "LoginFailedDialog.h"
#include "ui_LoginFailedDialog.h"

#include "EnterPasswordDialog.h"
#include "Manager.h"
#include "NamedLogger.h"
#include "NewAccountPassword.h"
#include "UserPrompt.h"

#include <QSet>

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
    if (ok && profile.isValid()) {
        // Each refused login by its server and user name: an account's two
        // logins may differ, and the user must know which one to mend.
        QStringList lines;
        for (const ConnectionSettings &row : refusedLogins()) {
            const QString text = row.direction() == ConnectionSettings::Outgoing
                ? tr("Login to the outgoing server <b>%1</b> as <b>%2</b> failed!")
                : tr("Login to the incoming server <b>%1</b> as <b>%2</b> failed!");
            lines << text.arg(row.host().toHtmlEscaped(), row.username().toHtmlEscaped());
        }
        ui->messageLabel->setText(lines.isEmpty()
                ? tr("Login to <b>%1</b> failed!").arg(profile.email().toHtmlEscaped())
                : lines.join(QLatin1String("<br>")));
    } else {
        logger.error(this) << "Can't retrieve profile from DB. profile id:" << m_profileId;
    }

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

QList<ConnectionSettings> LoginFailedDialog::refusedLogins() const
{
    Manager *manager = Manager::instance();
    const QSet<int> failed = manager->failedLogins(m_profileId);
    QList<ConnectionSettings> refused;
    if (failed.isEmpty())
        return refused;
    for (const ConnectionSettings &row : manager->connectionSettingsList(m_profileId)) {
        if (failed.contains(row.direction()))
            refused << row;
    }
    return refused;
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
    const QList<ConnectionSettings> refusedRows = refusedLogins();
    if (refusedRows.isEmpty())
        passwordDialog.setEmail(profile.email());
    else
        passwordDialog.setLogins(refusedRows);
    if (UserPrompt::instance()->exec(&passwordDialog) != QDialog::Accepted)
        return;
    const QString password = passwordDialog.password();

    ok = false;
    const QList<ConnectionSettings> rows = manager->connectionSettingsList(m_profileId, &ok);
    if (!ok) {
        logger.error(this) << Q_FUNC_INFO << "Can't read connection settings from DB. Profile id:" << m_profileId;
        return;
    }
    // Only the rows whose login failed get the new password, and a row that
    // held the same user and password as one of them: an account whose SMTP
    // login differs keeps its SMTP password.
    const QSet<int> failed = manager->failedLogins(m_profileId);
    auto refused = [&](const ConnectionSettings &row) { return failed.isEmpty() || failed.contains(row.direction()); };
    QList<ConnectionSettings> changed;
    for (const ConnectionSettings &row : rows) {
        bool take = refused(row);
        for (const ConnectionSettings &other : rows) {
            if (!take && refused(other) && other.username() == row.username() && other.password() == row.password())
                take = true;
        }
        if (take)
            changed << row;
    }
    // The rows and the key store together, or nothing: a failure is said
    // and the account keeps its previous password.
    if (!NewAccountPassword::store(this, m_profileId, changed, password)) {
        logger.error(this) << Q_FUNC_INFO << "Can't edit connection settings. Profile id:" << m_profileId;
        return;
    }
    QSet<int> stored;
    for (const ConnectionSettings &row : changed)
        stored.insert(row.direction());
    manager->clearFailedLogins(m_profileId, stored);

    // The new password is tried at once, as Retry would: the main window
    // checks the mailbox and sends the outbox, and a refusal opens the box
    // again.
    accept();
}
