/*
 * Changes an account's password in stages: typing marks the page changed, a check tries the text
 * on the first row's server and then on the last row's, and only text that passed both is stored.
 * The check button and saveSettings share this check, and m_savePending tells onConnectionChecked
 * whether a store follows it. Answers arrive through Manager::connectionChecked, which is
 * connected when a check starts and disconnected when it ends. loadSettings has to run first,
 * because without rows nothing can be checked or stored.
 */
#include "NorvaneAuthenticationForm.h"
#include "ui_NorvaneAuthenticationForm.h"

#include "ConnectionCheckRequest.h"
#include "Manager.h"
#include "NamedLogger.h"
#include "NewAccountPassword.h"
#include "ProgressDialog.h"

static NamedLogger logger("NorvaneAuthenticationForm");

NorvaneAuthenticationForm::NorvaneAuthenticationForm(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::NorvaneAuthenticationForm)
{
    ui->setupUi(this);
    connect(ui->passwordLineEdit, &QLineEdit::textEdited, this, &NorvaneAuthenticationForm::onPasswordEdited);
    connect(
        ui->checkConnectionBtn, &QPushButton::clicked, this, &NorvaneAuthenticationForm::onCheckConnectionBtnClicked);
}

NorvaneAuthenticationForm::~NorvaneAuthenticationForm()
{
    closeBusyDialog();
    delete ui;
}

void NorvaneAuthenticationForm::loadSettings()
{
    const int profileId = property("profileId").toInt();
    bool ok = false;
    m_rows = Manager::instance()->connectionSettingsList(profileId, &ok);
    if (!ok || m_rows.isEmpty()) {
        logger.error(this) << Q_FUNC_INFO << "No readable connection settings for profile id:" << profileId;
        // Empty rows mark the page as unusable: editing, checking and saving each return early on
        // them.
        m_rows.clear();
        ui->usernameLineEdit->clear();
        ui->passwordLineEdit->clear();
        ui->passwordLineEdit->setEnabled(false);
        ui->checkConnectionBtn->setEnabled(false);
        return;
    }
    ui->usernameLineEdit->setText(m_rows.first().username());
    // setText does not emit textEdited, so loading neither marks the page changed nor enables
    // Apply.
    ui->passwordLineEdit->setText(m_rows.first().password());
}

void NorvaneAuthenticationForm::onPasswordEdited(const QString &text)
{
    if (m_rows.isEmpty())
        return;
    m_passwordChanged = true;
    // The check proved the text it was given, not this one.
    m_verified = false;
    const bool enabled = !text.isEmpty();
    ui->checkConnectionBtn->setEnabled(enabled);
    emit applyEnabledChanged(enabled);
}

void NorvaneAuthenticationForm::onCheckConnectionBtnClicked()
{
    // A check asked for by the button only reports its result; an earlier pending save must not
    // turn its pass into a store.
    m_savePending = false;
    startConnectionCheck();
}

void NorvaneAuthenticationForm::saveSettings()
{
    if (m_rows.isEmpty()) {
        logger.error(this) << Q_FUNC_INFO << "Nothing to save: no connection settings";
        return;
    }
    // The flag alone is not enough: loadSettings can replace the text without resetting
    // m_verified, so the text itself is compared too.
    if (m_verified && ui->passwordLineEdit->text() == m_verifiedPassword) {
        storePassword();
        return;
    }
    m_savePending = true;
    startConnectionCheck();
}

ConnectionSettings NorvaneAuthenticationForm::withPassword(const ConnectionSettings &row, const QString &password) const
{
    ConnectionSettings copy = row;
    copy.setPassword(password);
    return copy;
}

void NorvaneAuthenticationForm::startConnectionCheck()
{
    if (m_rows.isEmpty())
        return;
    ui->checkConnectionBtn->setEnabled(false);
    emit applyEnabledChanged(false);

    closeBusyDialog();
    m_busyDialog = new ProgressDialog(this);
    m_busyDialog->setWindowModality(Qt::WindowModal);
    m_busyDialog->setLabelText(tr("Check incoming connection..."));
    m_busyDialog->show();
    // The unique connection keeps a repeated start from running the slot twice for one answer.
    connect(Manager::instance(), &Manager::connectionChecked, this, &NorvaneAuthenticationForm::onConnectionChecked,
        Qt::UniqueConnection);
    // Both stages send this copy, so typing between the two answers cannot mix two passwords in
    // one check.
    m_checkedPassword = ui->passwordLineEdit->text();
    ConnectionCheckRequest::send(withPassword(m_rows.first(), m_checkedPassword));
}

void NorvaneAuthenticationForm::onConnectionChecked(
    ConnectionSettings::Direction direction, ProtocolManager::ProtocolError error)
{
    // A passing incoming server is only half of the check: the connection and the busy dialog
    // stay, and the next answer decides.
    if (error == ProtocolManager::NoError && direction == ConnectionSettings::Incoming) {
        if (m_busyDialog)
            m_busyDialog->setLabelText(tr("Check outgoing connection..."));
        ConnectionCheckRequest::send(withPassword(m_rows.last(), m_checkedPassword));
        return;
    }
    closeBusyDialog();
    // The Manager is shared and other windows send checks too, so their later answers must not
    // reach this page.
    disconnect(Manager::instance(), &Manager::connectionChecked, this, &NorvaneAuthenticationForm::onConnectionChecked);
    if (error == ProtocolManager::NoError) {
        m_verifiedPassword = m_checkedPassword;
        // Typed on while the check ran: the new text is not the one proved.
        m_verified = ui->passwordLineEdit->text() == m_verifiedPassword;
        // The save that waited is done, also when the store failed: the
        // page then stays changed and the next OK or Apply stores again.
        if (m_savePending) {
            m_savePending = false;
            // If the check began with "abc" and the field now holds "abcd", m_verified is false
            // here and storePassword returns without writing anything.
            storePassword();
        }
        emit connectionsOk();
        return;
    }
    ui->checkConnectionBtn->setEnabled(true);
    emit applyEnabledChanged(true);
    m_verified = false;
    emit connectionError(ConnectionDirection(int(direction)), ProtocolManager::errorString(error));
}

bool NorvaneAuthenticationForm::storePassword()
{
    if (m_rows.isEmpty())
        return false;
    if (!m_verified)
        return false;
    const QString password = m_verifiedPassword;
    QList<ConnectionSettings> rows { m_rows.first() };
    // With a single row, first() and last() are the same one, which must go into the list only
    // once.
    if (m_rows.size() > 1)
        rows << m_rows.last();
    // Both rows and the key store, or nothing: a failure is said, the page
    // stays changed and the next OK or Apply tries again.
    if (!NewAccountPassword::store(this, property("profileId").toInt(), rows, password)) {
        logger.error(this) << Q_FUNC_INFO << "Can't store the password of profile id:" << property("profileId").toInt();
        return false;
    }
    // m_rows holds copies, updated only after the store succeeded, so a failure leaves the
    // previous password in them.
    m_rows.first().setPassword(password);
    m_rows.last().setPassword(password);
    m_passwordChanged = false;
    emit applyEnabledChanged(false);
    return true;
}

void NorvaneAuthenticationForm::closeBusyDialog()
{
    // The busy dialog deletes itself once closed.
    if (m_busyDialog)
        m_busyDialog->close();
    m_busyDialog = nullptr;
}
