#include "NorvaneAccountDialog.h"
#include "ui_NorvaneAccountDialog.h"

#include "AccountTypeLookUp.h"
#include "ConnectionCheckRequest.h"
#include "Manager.h"
#include "NamedLogger.h"
#include "NorvaneAccount.h"
#include "RegistryManager.h"
#include "UserPrompt.h"
#include "Utils.h"
#include "WidgetHelpers.h"

#include <QCoreApplication>
#include <QRegularExpression>

static NamedLogger logger("NorvaneAccountDialog");

NorvaneAccountDialog::NorvaneAccountDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::NorvaneAccountDialog)
    , m_account(std::make_unique<NorvaneAccount>())
{
    ui->setupUi(this);
    // A title bar without system buttons: the dialog closes through its own
    // buttons only.
    setWindowFlags(windowFlags() | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowFlag(Qt::WindowCloseButtonHint, false);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    ui->progressBar->hide();
    ui->loginLineEdit->setFocus();

    connect(ui->okPushButton, &QPushButton::clicked, this, &NorvaneAccountDialog::onOkBtnClicked);
    connect(ui->cancelPushButton, &QPushButton::clicked, this, &QWidget::close);
    connect(ui->loginLineEdit, &QLineEdit::textEdited, this, &NorvaneAccountDialog::changeStatus);
    connect(ui->passwordLineEdit, &QLineEdit::textEdited, this, &NorvaneAccountDialog::changeStatus);
    connect(ui->showPasswordCheckBox, &QCheckBox::stateChanged, this, &NorvaneAccountDialog::onShowPassword);
}

NorvaneAccountDialog::~NorvaneAccountDialog()
{
    // Closing stops a query still waiting for the registry.
    cancelTypeQuery();
    delete ui;
}

void NorvaneAccountDialog::setLaterMode(bool later)
{
    if (later)
        ui->cancelPushButton->setText(tr("Later"));
}

void NorvaneAccountDialog::reject()
{
    if (m_busy)
        endAttempt();
    QDialog::reject();
}

void NorvaneAccountDialog::endAttempt()
{
    logger.debug(this) << "attempt for" << m_account->email << "cancelled";
    disconnectAttempt();
    if (m_registry) {
        m_registry->disconnect(this);
        m_registry->deleteLater();
        m_registry = nullptr;
    }
    cancelTypeQuery();
    dropHomeBridge(m_account->email);
    setBusy(false);
}

void NorvaneAccountDialog::cancelTypeQuery()
{
    // The query stops within a moment on its own thread and delivers nothing;
    // an answer already on its way finds another round.
    ++m_typeRound;
    if (m_typeQuery)
        m_typeQuery->cancel();
    m_typeQuery = nullptr;
}

void NorvaneAccountDialog::changeStatus()
{
    if (auto *widget = qobject_cast<QWidget *>(sender()))
        clearErrorBorder(widget);
}

void NorvaneAccountDialog::onShowPassword(int state)
{
    ui->passwordLineEdit->setEchoMode(state == Qt::Checked ? QLineEdit::Normal : QLineEdit::Password);
}

void NorvaneAccountDialog::setBusy(bool busy)
{
    m_busy = busy;
    ui->progressBar->setVisible(busy);
    // Cancel stays usable: it ends the attempt.
    for (QWidget *widget : std::initializer_list<QWidget *> {
             ui->loginLineEdit, ui->passwordLineEdit, ui->showPasswordCheckBox, ui->okPushButton })
        widget->setEnabled(!busy);
}

void NorvaneAccountDialog::onOkBtnClicked()
{
    QString name = ui->loginLineEdit->text().simplified().toLower();
    const QString password = ui->passwordLineEdit->text();
    bool valid = true;
    if (name.isEmpty()) {
        setErrorBorder(ui->loginLineEdit);
        valid = false;
    }
    if (password.isEmpty()) {
        setErrorBorder(ui->passwordLineEdit);
        valid = false;
    }
    if (!name.contains(QLatin1Char('@')))
        name += QLatin1Char('@') + Utils::mailDomain();
    if (!valid)
        return;

    // The address must begin at the first character; what follows a valid
    // address stays part of the name.
    static const QRegularExpression address(Utils::emailAddressPattern());
    const QRegularExpressionMatch match = address.match(name);
    if (!match.hasMatch() || match.capturedStart() != 0) {
        setErrorBorder(ui->loginLineEdit);
        return;
    }

    const QList<Profile> profiles = Manager::instance()->profilesList();
    for (const Profile &profile : profiles) {
        if (profile.email() == name) {
            UserPrompt::instance()->warning(
                this, QCoreApplication::applicationName(), tr("Account with such email already exists."));
            return;
        }
    }

    setBusy(true);
    m_account->email = name;
    m_account->password = password;
    ui->passwordLineEdit->clear();

    Manager *manager = Manager::instance();
    connect(manager, &Manager::hbConnected, this, &NorvaneAccountDialog::onHbConnected, Qt::UniqueConnection);
    connect(manager, &Manager::hbError, this, &NorvaneAccountDialog::onHbError, Qt::UniqueConnection);
    logger.debug(this) << "connecting to the HomeBridge of" << name;
    requestHomeBridge(name);
}

ConnectionSettings NorvaneAccountDialog::settingsFor(ConnectionSettings::Direction direction) const
{
    ConnectionSettings settings;
    settings.setDirection(direction);
    if (direction == ConnectionSettings::Incoming) {
        settings.setProtocol(1);
        settings.setHost(m_account->pop3Host);
        settings.setPort(m_account->pop3Port);
    } else {
        settings.setProtocol(0);
        settings.setHost(m_account->smtpHost);
        settings.setPort(m_account->smtpPort);
    }
    settings.setUsername(m_account->email);
    settings.setPassword(m_account->password);
    settings.setConnectionType(1);
    return settings;
}

void NorvaneAccountDialog::onHbConnected(QString pop3Host, int pop3Port, QString smtpHost, int smtpPort)
{
    // Only the first answer of an attempt counts.
    Manager *manager = Manager::instance();
    disconnect(manager, &Manager::hbConnected, this, &NorvaneAccountDialog::onHbConnected);
    m_account->pop3Host = pop3Host;
    m_account->pop3Port = pop3Port;
    m_account->smtpHost = smtpHost;
    m_account->smtpPort = smtpPort;
    connect(
        manager, &Manager::connectionChecked, this, &NorvaneAccountDialog::onConnectionChecked, Qt::UniqueConnection);
    requestConnectionCheck(settingsFor(ConnectionSettings::Incoming));
}

void NorvaneAccountDialog::disconnectAttempt()
{
    Manager *manager = Manager::instance();
    disconnect(manager, &Manager::hbConnected, this, &NorvaneAccountDialog::onHbConnected);
    disconnect(manager, &Manager::hbError, this, &NorvaneAccountDialog::onHbError);
    disconnect(manager, &Manager::connectionChecked, this, &NorvaneAccountDialog::onConnectionChecked);
}

void NorvaneAccountDialog::keepTypedPassword()
{
    // The field was emptied when the attempt began.
    ui->passwordLineEdit->setText(m_account->password);
}

void NorvaneAccountDialog::warn(const QString &text)
{
    UserPrompt::instance()->warning(this, QCoreApplication::applicationName(), text);
}

void NorvaneAccountDialog::onHbError(HBAccessManager::ErrorCode code, QString text, QString email)
{
    if (email != m_account->email)
        return;
    disconnectAttempt();
    dropHomeBridge(email);
    // A directory that did not answer in time is no fault of the login.
    warn(code == HBAccessManager::RegistryFailed ? text : tr("Login error: %1").arg(text));
    setBusy(false);
    // Nobody has checked the password yet: it stays for the next attempt.
    keepTypedPassword();
    if (code == HBAccessManager::NoUser) {
        setErrorBorder(ui->loginLineEdit);
        ui->loginLineEdit->setFocus();
        ui->loginLineEdit->selectAll();
    }
}

void NorvaneAccountDialog::onConnectionChecked(
    ConnectionSettings::Direction direction, ProtocolManager::ProtocolError error)
{
    if (error == ProtocolManager::NoError) {
        if (direction == ConnectionSettings::Incoming) {
            requestConnectionCheck(settingsFor(ConnectionSettings::Outgoing));
            return;
        }
        disconnectAttempt();
        if (Utils::isNorvaneAccount(m_account->email)) {
            if (!m_registry) {
                m_registry = new RegistryManager(this);
                connect(m_registry, &RegistryManager::requestAccountNameFinished, this,
                    &NorvaneAccountDialog::setProfileName);
                connect(m_registry, &RegistryManager::requestAccountNameError, this,
                    &NorvaneAccountDialog::saveNorvaneAccount);
            }
            m_registry->requestAccountName(m_account->email);
            return;
        }
        handOver();
        return;
    }

    disconnectAttempt();
    dropHomeBridge(m_account->email);
    const QString which
        = direction == ConnectionSettings::Incoming ? QStringLiteral("Incoming") : QStringLiteral("Outgoing");
    warn(tr("%1 connection failed: %2").arg(which, ProtocolManager::errorString(error)));
    setBusy(false);
    if (error == ProtocolManager::AuthenticationError) {
        setErrorBorder(ui->passwordLineEdit);
        ui->passwordLineEdit->setFocus();
        ui->passwordLineEdit->clear();
    } else {
        keepTypedPassword();
        ui->loginLineEdit->setFocus();
        ui->loginLineEdit->selectAll();
    }
}

void NorvaneAccountDialog::setProfileName(QString firstName, QString lastName)
{
    m_account->firstName = firstName;
    m_account->lastName = lastName;
    handOver();
}

void NorvaneAccountDialog::saveNorvaneAccount()
{
    handOver();
}

void NorvaneAccountDialog::handOver()
{
    // The type comes from the registry too: asked off the GUI thread, so
    // that the dialog (and its Cancel) stays alive while it does not answer.
    requestAccountType(m_account->email);
}

void NorvaneAccountDialog::onAccountType(int type)
{
    ++m_typeRound;
    m_typeQuery = nullptr;
    Manager *manager = Manager::instance();
    if (type == NotClassifiedAccount || type == UnregisteredServiceAccount) {
        if (manager->retryAccountType()) {
            requestAccountType(m_account->email);
            return;
        }
    } else {
        manager->saveNorvaneProfile(m_account.get(), type);
    }
    m_busy = false;
    accept();
}

void NorvaneAccountDialog::requestHomeBridge(const QString &email)
{
    Manager::instance()->connectToHomeBridge(email);
}

void NorvaneAccountDialog::requestConnectionCheck(const ConnectionSettings &settings)
{
    ConnectionCheckRequest::send(settings);
}

void NorvaneAccountDialog::dropHomeBridge(const QString &email)
{
    emit Manager::instance()->disconnectFromHbam(email);
}

void NorvaneAccountDialog::requestAccountType(const QString &email)
{
    // A silent registry holds the question until its time-out: a thread of
    // its own waits, which Cancel, closing and quitting stop, and which
    // neither the user's jobs on the global pool nor the main window's end
    // wait for.
    cancelTypeQuery();
    auto *query = new AccountTypeLookUp({ email });
    m_typeQuery = query;
    const int round = m_typeRound;
    // The answer travels with the signal: the thread object deletes itself
    // once it finished and may be gone before a queued handler runs.
    connect(query, &AccountTypeLookUp::answered, this, [this, round, email](const QHash<QString, int> &types) {
        if (round == m_typeRound)
            onAccountType(types.value(email, NotClassifiedAccount));
    });
    query->start();
}
