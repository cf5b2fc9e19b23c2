/*
 * Moves server settings between stored rows and input widgets, and runs a two-step connection
 * check on what the widgets hold. User edits reach setChangedStatus(), which marks the page
 * changed and the check outdated, while the fill methods cut the box signals so that loading does
 * neither. The check is asynchronous: checkConnections() sends the incoming settings, and
 * onConnectionChecked() receives each result from Manager, sends the outgoing settings after a
 * first success, and ends with connectionsOk() or connectionError(). The host must set the
 * "profileId" property before loading or building settings.
 */
#include "ServerSettingsForm.h"
#include "ui_ServerSettingsForm.h"

#include "ConnectionCheckRequest.h"
#include "Manager.h"
#include "NamedLogger.h"
#include "ProgressDialog.h"
#include "WidgetHelpers.h"

#include <QRegularExpression>

static NamedLogger logger("ServerSettingsForm");

namespace {

// The security value travels as item data, so reading and selecting do not depend on the order or
// the translated text of the items.
void fillSecurityBox(QComboBox *box)
{
    box->addItem(QObject::tr("No Security"), int(NoSecurity));
    box->addItem(QObject::tr("STARTTLS"), int(StartTlsSecurity));
    box->addItem(QObject::tr("SSL/TLS"), int(SslTlsSecurity));
}

void selectData(QComboBox *box, int data)
{
    const int index = box->findData(data);
    // An unknown value leaves the current selection as it is.
    if (index >= 0)
        box->setCurrentIndex(index);
}

} // namespace

ServerSettingsForm::ServerSettingsForm(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::ServerSettingsForm)
{
    ui->setupUi(this);
    fillSecurityBox(ui->incomingSecurityComboBox);
    fillSecurityBox(ui->outgoingSecurityComboBox);
    // The data is the protocol number that incomingSettings() reads back.
    ui->incomingServerTypeComboBox->addItem(tr("POP Server"), 1);
    ui->incomingPortSpinBox->setRange(0, 65535);
    ui->outgoingPortSpinBox->setRange(0, 65535);
    setProperty("isChanged", false);

    // Connected only after the boxes are filled, because adding the first item to an empty combo
    // box changes its index and would mark the form changed.
    connectBoxes();
    // textEdited comes from typing only, not from setText(), so the fill methods need not
    // disconnect the line edits.
    for (QLineEdit *edit : { ui->incomingServerEdit, ui->incomingUsernameEdit, ui->incomingPasswordEdit,
             ui->outgoingServerEdit, ui->outgoingUsernameEdit, ui->outgoingPasswordEdit })
        connect(edit, &QLineEdit::textEdited, this, &ServerSettingsForm::setChangedStatus);
    connect(ui->incomingServerEdit, &QLineEdit::textEdited, this, &ServerSettingsForm::validateServerName);
    connect(ui->outgoingServerEdit, &QLineEdit::textEdited, this, &ServerSettingsForm::validateServerName);
    connect(ui->checkConnectionButton, &QPushButton::clicked, this, &ServerSettingsForm::onCheckConnectionBtnClicked);
}

ServerSettingsForm::~ServerSettingsForm()
{
    delete ui;
}

// Each call adds a further set of connections, so apart from the first call in the constructor it
// must follow disconnectBoxes(), or one change would run the slot twice.
void ServerSettingsForm::connectBoxes()
{
    for (QComboBox *box :
        { ui->incomingServerTypeComboBox, ui->incomingSecurityComboBox, ui->outgoingSecurityComboBox })
        connect(box, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &ServerSettingsForm::setChangedStatus);
    for (QSpinBox *box : { ui->incomingPortSpinBox, ui->outgoingPortSpinBox })
        connect(box, QOverload<int>::of(&QSpinBox::valueChanged), this, &ServerSettingsForm::setChangedStatus);
}

// Has to cover the same widgets and signals as connectBoxes(); a box left out here would stay
// connected and gain a second connection on each fill.
void ServerSettingsForm::disconnectBoxes()
{
    for (QComboBox *box :
        { ui->incomingServerTypeComboBox, ui->incomingSecurityComboBox, ui->outgoingSecurityComboBox })
        disconnect(
            box, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &ServerSettingsForm::setChangedStatus);
    for (QSpinBox *box : { ui->incomingPortSpinBox, ui->outgoingPortSpinBox })
        disconnect(box, QOverload<int>::of(&QSpinBox::valueChanged), this, &ServerSettingsForm::setChangedStatus);
}

void ServerSettingsForm::loadSettings()
{
    const int profileId = property("profileId").toInt();
    bool ok = false;
    const QList<ConnectionSettings> rows = Manager::instance()->connectionSettingsList(profileId, &ok);
    if (!ok) {
        logger.error(this) << "Can't retrieve Settings from Manager for profile with id:" << profileId;
        return;
    }
    for (const ConnectionSettings &row : rows) {
        // Protocols 1 and 2 are incoming and 0 is outgoing; a row with another number is ignored.
        // If several rows share a direction, the last one stays on the page.
        if (row.protocol() == 1 || row.protocol() == 2)
            fillIncoming(row);
        else if (row.protocol() == 0)
            fillOutgoing(row);
    }
    if (Manager::instance()->profile(profileId).isNorvaneMail()) {
        const QList<QWidget *> inputs { ui->incomingServerTypeComboBox, ui->incomingSecurityComboBox,
            ui->outgoingSecurityComboBox, ui->incomingPortSpinBox, ui->outgoingPortSpinBox, ui->incomingServerEdit,
            ui->incomingUsernameEdit, ui->incomingPasswordEdit, ui->outgoingServerEdit, ui->outgoingUsernameEdit,
            ui->outgoingPasswordEdit, ui->checkConnectionButton };
        for (QWidget *input : inputs)
            input->setEnabled(false);
    }
}

void ServerSettingsForm::fillIncoming(const ConnectionSettings &settings)
{
    // setValue() and setCurrentIndex() would otherwise emit change signals and mark a freshly
    // loaded page as edited.
    disconnectBoxes();
    ui->incomingServerEdit->setText(settings.host());
    ui->incomingPortSpinBox->setValue(settings.port());
    selectData(ui->incomingSecurityComboBox, settings.connectionType());
    selectData(ui->incomingServerTypeComboBox, settings.protocol());
    ui->incomingUsernameEdit->setText(settings.username());
    ui->incomingPasswordEdit->setText(settings.password());
    // Kept so that incomingSettings() builds a row with the stored id, which lets the host edit
    // that row.
    m_incomingId = settings.id();
    connectBoxes();
}

void ServerSettingsForm::fillOutgoing(const ConnectionSettings &settings)
{
    disconnectBoxes();
    ui->outgoingServerEdit->setText(settings.host());
    ui->outgoingPortSpinBox->setValue(settings.port());
    selectData(ui->outgoingSecurityComboBox, settings.connectionType());
    ui->outgoingUsernameEdit->setText(settings.username());
    ui->outgoingPasswordEdit->setText(settings.password());
    m_outgoingId = settings.id();
    connectBoxes();
}

void ServerSettingsForm::connectionSettings(QList<ConnectionSettings> &settings) const
{
    settings.clear();
    settings << incomingSettings() << outgoingSettings();
}

ConnectionSettings ServerSettingsForm::incomingSettings() const
{
    return ConnectionSettings(m_incomingId, property("profileId").toInt(),
        ui->incomingServerTypeComboBox->currentData().toInt(), ConnectionSettings::Incoming,
        ui->incomingServerEdit->text(), ui->incomingPortSpinBox->value(), ui->incomingUsernameEdit->text(),
        ui->incomingPasswordEdit->text(), ui->incomingSecurityComboBox->currentData().toInt());
}

ConnectionSettings ServerSettingsForm::outgoingSettings() const
{
    // The outgoing protocol is fixed at 0, the number loadSettings() recognises as outgoing.
    return ConnectionSettings(m_outgoingId, property("profileId").toInt(), 0, ConnectionSettings::Outgoing,
        ui->outgoingServerEdit->text(), ui->outgoingPortSpinBox->value(), ui->outgoingUsernameEdit->text(),
        ui->outgoingPasswordEdit->text(), ui->outgoingSecurityComboBox->currentData().toInt());
}

bool ServerSettingsForm::validateInput()
{
    bool valid = true;
    // The loop does not stop at the first empty field, so each empty one gets its border in a
    // single pass.
    for (QLineEdit *edit : { ui->incomingServerEdit, ui->incomingUsernameEdit, ui->incomingPasswordEdit,
             ui->outgoingServerEdit, ui->outgoingUsernameEdit, ui->outgoingPasswordEdit }) {
        if (edit->text().isEmpty()) {
            setErrorBorder(edit);
            valid = false;
        }
    }
    return valid;
}

QString ServerSettingsForm::incomingUserName() const
{
    return ui->incomingUsernameEdit->text();
}

// The changed mark comes from the port and security boxes, which stay connected here; setText()
// emits no textEdited. The row ids are left alone, so loaded rows keep their identity.
void ServerSettingsForm::setServerSettings(const QString &userName, const QString &password,
    const QString &incomingHost, int incomingPort, const QString &outgoingHost, int outgoingPort)
{
    ui->incomingServerEdit->setText(incomingHost);
    ui->incomingPortSpinBox->setValue(incomingPort);
    selectData(ui->incomingSecurityComboBox, SslTlsSecurity);
    ui->incomingUsernameEdit->setText(userName);
    ui->incomingPasswordEdit->setText(password);
    ui->outgoingServerEdit->setText(outgoingHost);
    ui->outgoingPortSpinBox->setValue(outgoingPort);
    selectData(ui->outgoingSecurityComboBox, SslTlsSecurity);
    ui->outgoingUsernameEdit->setText(userName);
    ui->outgoingPasswordEdit->setText(password);
}

void ServerSettingsForm::setDefaultPorts()
{
    ui->incomingPortSpinBox->setValue(110);
    ui->outgoingPortSpinBox->setValue(25);
}

void ServerSettingsForm::setChangedStatus()
{
    // sender() is the edited widget, so its error border goes as soon as the user changes it.
    clearErrorBorder(qobject_cast<QWidget *>(sender()));
    // Makes the host offer a new check before it saves.
    m_connectionChecked = false;
    setProperty("isChanged", true);
    emit inputDataChanged(property("profileId").toInt(), property("widgetId").toInt());
}

void ServerSettingsForm::validateServerName()
{
    auto *edit = qobject_cast<QLineEdit *>(sender());
    if (!edit)
        return;
    static const QRegularExpression hostName(QStringLiteral("^(([a-zA-Z0-9]|[a-zA-Z0-9][a-zA-Z0-9\\-]*[a-zA-Z0-9])\\.)*"
                                                            "([A-Za-z0-9]|[A-Za-z0-9][A-Za-z0-9\\-]*[A-Za-z0-9])$"));
    setTextColor(edit, hostName.match(edit->text()).hasMatch() ? QColor(Qt::black) : QColor(Qt::red));
}

void ServerSettingsForm::onCheckConnectionBtnClicked()
{
    if (validateInput())
        checkConnections();
}

void ServerSettingsForm::checkConnections()
{
    closeBusyDialog();
    m_busyDialog = new ProgressDialog(this);
    m_busyDialog->setWindowModality(Qt::WindowModal);
    m_busyDialog->setLabelText(tr("Check incoming connection..."));
    m_busyDialog->show();

    // Set when the check starts, not when it succeeds, and a failed result does not clear it. Only
    // an edit does, so the user can save settings that failed the check.
    m_connectionChecked = true;
    // A check started again before the last one ended would otherwise connect the slot twice and
    // handle each result twice.
    connect(Manager::instance(), &Manager::connectionChecked, this, &ServerSettingsForm::onConnectionChecked,
        Qt::UniqueConnection);
    // The changes below touch only this copy; the ids and the type the form later saves stay as
    // they are. The check is sent as protocol 1 whatever the type box holds.
    ConnectionSettings incoming = incomingSettings();
    incoming.setId(0);
    incoming.setProfileId(0);
    incoming.setProtocol(1);
    ConnectionCheckRequest::send(incoming);
}

void ServerSettingsForm::onConnectionChecked(
    ConnectionSettings::Direction direction, ProtocolManager::ProtocolError error)
{
    // A good incoming result is only the halfway point: the connection to Manager stays and the
    // outgoing settings go out. A good outgoing result falls through to connectionsOk(), and an
    // incoming error ends the check without trying the outgoing server.
    if (error == ProtocolManager::NoError && direction == ConnectionSettings::Incoming) {
        if (m_busyDialog)
            m_busyDialog->setLabelText(tr("Check outgoing connection..."));
        ConnectionSettings outgoing = outgoingSettings();
        outgoing.setId(0);
        outgoing.setProfileId(0);
        ConnectionCheckRequest::send(outgoing);
        return;
    }
    closeBusyDialog();
    // Manager is shared, so results of checks started elsewhere must not reach this form once its
    // own check is over.
    disconnect(Manager::instance(), &Manager::connectionChecked, this, &ServerSettingsForm::onConnectionChecked);
    if (error == ProtocolManager::NoError)
        emit connectionsOk();
    else
        emit connectionError(ConnectionDirection(int(direction)), ProtocolManager::errorString(error));
}

void ServerSettingsForm::closeBusyDialog()
{
    // The busy dialog deletes itself once closed.
    if (m_busyDialog)
        m_busyDialog->close();
    // Cleared here rather than left to QPointer, so that a closed dialog is not used again before
    // it is destroyed.
    m_busyDialog = nullptr;
}
