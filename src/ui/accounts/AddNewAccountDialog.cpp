/*
 * Leads from a typed identity to a stored account. checkIdentity accepts page 0 and fills m_preset
 * and m_password, so it has to run before any step that uses them. After it, Finish with automatic
 * configuration runs checkConnections, whose replies arrive in onConnectionChecked, while Next
 * fills the server page, whose own check reports to onConnectionsOk or onConnectionError. Both
 * ways end in createAccount, which stores the profile, then its connection rows, and accepts the
 * dialog.
 */
#include "AddNewAccountDialog.h"
#include "ui_AddNewAccountDialog.h"

#include "AccountIdentityForm.h"
#include "Manager.h"
#include "NamedLogger.h"
#include "ProgressDialog.h"
#include "ServerSettingsForm.h"
#include "SettingsFormId.h"
#include "UserPrompt.h"
#include "Utils.h"

#include <QCoreApplication>
#include <QMessageBox>

static NamedLogger logger("AddNewAccountDialog");

namespace {
QString appName()
{
    return QCoreApplication::applicationName();
}
} // namespace

AddNewAccountDialog::AddNewAccountDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::AddNewAccountDialog)
{
    ui->setupUi(this);
    connect(ui->pushButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui->pushButtonFinish, &QPushButton::clicked, this, &AddNewAccountDialog::createNewAccount);
    connect(ui->pushButtonNext, &QPushButton::clicked, this, &AddNewAccountDialog::showNextForm);
    connect(ui->pushButtonPrev, &QPushButton::clicked, this, &AddNewAccountDialog::showPrevForm);
    connect(
        ui->stackedWidget, &QStackedWidget::currentChanged, this, &AddNewAccountDialog::setNextPrevFinishActiveStatus);

    // The Designer pages only hold the places of the two forms.
    while (ui->stackedWidget->count() > 0) {
        // Index 0 is taken each time because the remaining pages move down. removeWidget only
        // takes the page out of the stack, so it has to be deleted separately.
        QWidget *page = ui->stackedWidget->widget(0);
        ui->stackedWidget->removeWidget(page);
        delete page;
    }
    m_identityForm = new AccountIdentityForm(this);
    m_serverSettingsForm = new ServerSettingsForm(this);
    // The order of adding fixes the page numbers used throughout: 0 is the identity, 1 the
    // servers.
    ui->stackedWidget->addWidget(m_identityForm);
    ui->stackedWidget->addWidget(m_serverSettingsForm);
    ui->stackedWidget->setCurrentIndex(0);
    // Called directly because setCurrentIndex emits no signal when the page is already the current
    // one.
    setNextPrevFinishActiveStatus(0);
    m_identityForm->setFocus();

    connect(m_identityForm, &AccountIdentityForm::autoConfigureStateChanged, this,
        &AddNewAccountDialog::onAutoConfigureStateChanged);
    connect(m_serverSettingsForm, &ServerSettingsForm::connectionsOk, this, &AddNewAccountDialog::onConnectionsOk);
    connect(m_serverSettingsForm, &ServerSettingsForm::connectionError, this, &AddNewAccountDialog::onConnectionError);
}

AddNewAccountDialog::~AddNewAccountDialog()
{
    delete ui;
}

void AddNewAccountDialog::setDefaultPorts()
{
    m_serverSettingsForm->setDefaultPorts();
}

void AddNewAccountDialog::setNextPrevFinishActiveStatus(int index)
{
    // Removing the Designer pages changes the page before the forms exist.
    if (!m_identityForm || !m_serverSettingsForm)
        return;
    // On the identity page exactly one of Finish and Next is enabled: automatic configuration can
    // finish from here, manual configuration has to go through the server page.
    if (index == 0) {
        const bool automatic = m_identityForm->isAutoConfigure();
        ui->pushButtonPrev->setEnabled(false);
        ui->pushButtonFinish->setEnabled(automatic);
        ui->pushButtonNext->setEnabled(!automatic);
        return;
    }
    // With two pages, index 1 equals count() - 1, so Next is disabled and Finish enabled.
    const bool last = index == ui->stackedWidget->count() - 1;
    ui->pushButtonPrev->setEnabled(true);
    ui->pushButtonNext->setEnabled(!last);
    ui->pushButtonFinish->setEnabled(last);
}

void AddNewAccountDialog::onAutoConfigureStateChanged(int)
{
    setNextPrevFinishActiveStatus(ui->stackedWidget->currentIndex());
}

void AddNewAccountDialog::showPrevForm()
{
    const int index = ui->stackedWidget->currentIndex();
    if (index > 0)
        ui->stackedWidget->setCurrentIndex(index - 1);
}

// Page 0 is left only with an accepted identity. The server page is then proposed afresh, also
// when the user had gone back and presses Next again.
void AddNewAccountDialog::showNextForm()
{
    const int index = ui->stackedWidget->currentIndex();
    if (index == 0) {
        if (!checkIdentity())
            return;
        proposeManualSettings();
    }
    if (index < ui->stackedWidget->count() - 1)
        ui->stackedWidget->setCurrentIndex(index + 1);
}

void AddNewAccountDialog::proposeManualSettings()
{
    // By hand the whole address is proposed as the user name.
    m_userName = m_identityForm->email();
    m_serverSettingsForm->setServerSettings(
        m_userName, m_password, m_preset.pop3Host, m_preset.pop3Port, m_preset.smtpHost, m_preset.smtpPort);
}

// The checks run from the local input to the stored accounts and then the domain, and the first
// refusal ends them. m_preset and m_password are written only after all have passed, so a refused
// attempt leaves the earlier values in place.
bool AddNewAccountDialog::checkIdentity()
{
    if (!m_identityForm->validateInput())
        return false;

    const Profile existing = Manager::instance()->profileByEmail(m_identityForm->email());
    // An id above 0 means that a stored account with this address was found.
    if (existing.id() > 0) {
        UserPrompt::instance()->messageBox(this, QMessageBox::Warning, tr("Already exists"),
            tr("Account with such email address already exists. New account won't be created."), QMessageBox::Close);
        return false;
    }
    if (refuseServiceDomain()) {
        UserPrompt::instance()->warning(this, appName(),
            tr("You can't add NorvaneMail account as external account.Please, use Add Norvane Account to add "
               "NorvaneMail account."));
        return false;
    }
    m_preset = mailServerPreset(mailServerPresets(), m_identityForm->emailDomain());
    m_password = m_identityForm->password();
    return true;
}

bool AddNewAccountDialog::refuseServiceDomain()
{
    return Utils::isNorvaneAccount(m_identityForm->emailDomain());
}

// Handles Finish on both pages. On page 0 it only starts the checks and returns; the account is
// created later, from onConnectionChecked. On page 1 it creates the account at once, unless the
// user first wants the settings checked.
void AddNewAccountDialog::createNewAccount()
{
    if (ui->stackedWidget->currentIndex() == 0) {
        if (!m_identityForm->isAutoConfigure() || !checkIdentity())
            return;
        m_userName = m_identityForm->emailUserName();
        m_serverSettingsForm->setServerSettings(
            m_userName, m_password, m_preset.pop3Host, m_preset.pop3Port, m_preset.smtpHost, m_preset.smtpPort);
        checkConnections();
        return;
    }

    if (!m_serverSettingsForm->validateInput())
        return;
    // The question is asked only while the settings are unchecked; answering no creates the
    // account without a check.
    if (!m_serverSettingsForm->isConnectionChecked()
        && UserPrompt::instance()->question(this, appName(), tr("Do you want to check the connection settings?"))) {
        // A check that passes finishes what Finish began; a failed one says
        // why and leaves the next Finish to the user.
        m_finishAfterCheck = true;
        m_serverSettingsForm->checkConnections();
        return;
    }
    createAccount();
}

// Starts the first half of the automatic check, the incoming server; onConnectionChecked starts
// the outgoing half when this one passes.
void AddNewAccountDialog::checkConnections()
{
    closeBusyDialog();
    m_busyDialog = new ProgressDialog(this);
    m_busyDialog->setWindowModality(Qt::WindowModal);
    m_busyDialog->setLabelText(tr("Check incoming connection..."));
    m_busyDialog->show();

    // Connected before the check is started, so that its reply is not missed. UniqueConnection
    // keeps a repeated attempt from running the slot twice for one reply.
    connect(Manager::instance(), &Manager::connectionChecked, this, &AddNewAccountDialog::onConnectionChecked,
        Qt::UniqueConnection);
    Manager::instance()->checkConnection(ConnectionSettings(0, 0, 1, ConnectionSettings::Incoming, m_preset.pop3Host,
        m_preset.pop3Port, m_userName, m_password, SslTlsSecurity));
}

// Runs once for each reply. Incoming without error starts the outgoing check and keeps listening;
// outgoing without error creates the account. An error in either half ends the chain, so the
// outgoing server is not tried after a failed incoming one.
void AddNewAccountDialog::onConnectionChecked(
    ConnectionSettings::Direction direction, ProtocolManager::ProtocolError error)
{
    if (error == ProtocolManager::NoError && direction == ConnectionSettings::Incoming) {
        // The pointer is a QPointer and turns null if the progress window was destroyed meanwhile;
        // the check goes on without it.
        if (m_busyDialog)
            m_busyDialog->setLabelText(tr("Check outgoing connection..."));
        Manager::instance()->checkConnection(ConnectionSettings(0, 0, 0, ConnectionSettings::Outgoing,
            m_preset.smtpHost, m_preset.smtpPort, m_userName, m_password, SslTlsSecurity));
        return;
    }
    // The progress window and the connection go first, so that the prompts below are not shown
    // beneath a modal window and later replies to other checks do not reach this slot.
    closeBusyDialog();
    disconnect(Manager::instance(), &Manager::connectionChecked, this, &AddNewAccountDialog::onConnectionChecked);

    if (error == ProtocolManager::NoError) {
        createAccount();
    } else if (error == ProtocolManager::AuthenticationError) {
        // After a wrong login the wizard stays on page 0, where address and password can be
        // corrected. Other errors offer the server page, and declining that closes the wizard.
        UserPrompt::instance()->warning(this, appName(), tr("Incorrect Email and/or Password"));
    } else if (UserPrompt::instance()->question(this, appName(),
                   tr("Failed to configure the account automatically. Would you like to configure it manually?"))) {
        // Replaces the short user name of the automatic attempt with the whole address before the
        // server page is shown.
        proposeManualSettings();
        ui->stackedWidget->setCurrentIndex(1);
    } else {
        reject();
    }
}

void AddNewAccountDialog::closeBusyDialog()
{
    if (m_busyDialog)
        m_busyDialog->close();
    m_busyDialog = nullptr;
}

void AddNewAccountDialog::onConnectionsOk()
{
    if (m_finishAfterCheck) {
        // Cleared before the account is created, so that if creation fails, a later check started
        // on the page only reports its result.
        m_finishAfterCheck = false;
        createAccount();
        return;
    }
    UserPrompt::instance()->information(
        this, appName(), tr("Connection settings are filled correctly! To save settings click Finish button."));
}

void AddNewAccountDialog::onConnectionError(ConnectionDirection direction, QString text)
{
    // A failed check drops the pending Finish; otherwise a later check that passes would create
    // the account without being asked to.
    m_finishAfterCheck = false;
    const QString side = direction == IncomingDirection ? tr("Incoming") : tr("Outgoing");
    QMessageBox box(QMessageBox::Warning, appName(),
        tr("%1 connection settings are filled incorrectly or there is problem with your internet connection! ")
            .arg(side),
        QMessageBox::Ok);
    box.setInformativeText(tr("If You still wish to proceed, click Finish button."));
    box.setDetailedText(tr("Error text: ") + text + QLatin1Char('.'));
    UserPrompt::instance()->exec(&box);
}

// The profile has to be stored first, because the connection rows carry its id. If either step
// fails, the dialog stays open and is not accepted.
void AddNewAccountDialog::createAccount()
{
    if (!addProfile()) {
        logger.error(this) << "Can't add New Profile";
        return;
    }
    if (!addConnectionSettings()) {
        logger.error(this) << "Can't add ConnectionSettings to Profile with id:" << m_profile.id();
        return;
    }
    accept();
}

bool AddNewAccountDialog::addProfile()
{
    Profile profile;
    // Copies the typed fields into the record; the service flag and the type are then set here,
    // since the form has no loaded account to take them from.
    m_identityForm->fillProfile(&profile);
    profile.setIsNorvaneMail(false);
    profile.setIsActiveProfile(true);
    for (;;) {
        // The type is looked up again in each round, so Retry can succeed once the connection is
        // back. A type from ExternalAccount to SentrelAccount, both included, ends the loop.
        const int type = Utils::accountType(profile.email());
        if (type >= ExternalAccount && type <= SentrelAccount) {
            profile.setType(type);
            break;
        }
        // Only the two undecided results lead to the Retry prompt; any other type outside the
        // range gives up without a message.
        if (type != NotClassifiedAccount && type != UnregisteredServiceAccount)
            return false;
        const QMessageBox::StandardButton answer
            = UserPrompt::instance()->messageBox(this, QMessageBox::Warning, tr("Failed to add account"),
                tr("Account not added. Internet connection required to check account type. Check your internet "
                   "connection and Retry"),
                QMessageBox::Retry | QMessageBox::Cancel);
        if (answer != QMessageBox::Retry)
            return false;
    }
    if (!Manager::instance()->addProfile(&profile))
        return false;
    // Kept only after storing succeeded; addConnectionSettings takes the account id from this
    // copy.
    m_profile = profile;
    return true;
}

// Must run after addProfile, which sets m_profile. The form gets the account id as a property
// before it is asked for the settings.
bool AddNewAccountDialog::addConnectionSettings()
{
    m_serverSettingsForm->setProperty("profileId", m_profile.id());
    m_serverSettingsForm->setProperty("widgetId", int(SettingsFormId::ServerSettings));
    m_serverSettingsForm->connectionSettings(m_connectionSettings);
    // Exactly two rows are expected, the incoming one at index 0 and the outgoing one at index 1.
    if (m_connectionSettings.size() != 2)
        return false;
    Manager *manager = Manager::instance();
    // Each row is stored through a local copy and written back to the list only on success, so
    // connectionSettings() returns the row as the Manager left it. If the incoming row fails, the
    // outgoing one is not tried and no greeting is sent.
    ConnectionSettings incoming = m_connectionSettings.at(0);
    if (!manager->addConnectionSettings(&incoming))
        return false;
    m_connectionSettings[0] = incoming;
    ConnectionSettings outgoing = m_connectionSettings.at(1);
    const bool stored = manager->addConnectionSettings(&outgoing);
    if (stored)
        m_connectionSettings[1] = outgoing;
    // The greeting goes out whether or not the outgoing row was stored.
    manager->sendGreetingMessage(m_profile.id());
    return stored;
}
