/*
 * Collects the settings of the incoming mail server on one wizard page. The constructor fills the
 * security and server boxes, and setEmail() proposes a server and a user name. Edits run
 * checkComplete(), whose flag answers both isComplete() and validatePage(). settings() then reads
 * the widgets afresh, so it reflects what they hold at the moment of the call.
 */
#include "ConnectionSettingsPage.h"
#include "ui_ConnectionSettingsPage.h"

#include "DbManager.h"
#include "ImportServer.h"
#include "NamedLogger.h"

static NamedLogger logger("ConnectionSettingsPage");

ConnectionSettingsPage::ConnectionSettingsPage(QWidget *parent)
    : QWizardPage(parent)
    , m_ui(std::make_unique<Ui::ConnectionSettingsPage>())
{
    m_ui->setupUi(this);
    // The number stored with an entry is what settings() passes on, and it differs from the
    // position: STARTTLS is at position 1 but carries 2. The preselected position 2 is therefore
    // SSL/TLS, which carries 1.
    m_ui->securityComboBox->addItem(tr("No Security"), 0);
    m_ui->securityComboBox->addItem(tr("STARTTLS"), 2);
    m_ui->securityComboBox->addItem(tr("SSL/TLS"), 1);
    m_ui->securityComboBox->setCurrentIndex(2);

    logger.debug(this) << "Connecting to DB";
    m_db = new DbManager;
    logger.debug(this) << "connected to DB";
    m_ui->serverComboBox->clear();
    bool ok = false;
    const QList<ImportServer> servers = m_db->importServerList(&ok);
    if (!ok)
        logger.error(this) << "Can't read ImportServers list";
    for (const ImportServer &server : servers)
        m_ui->serverComboBox->addItem(server.host());

    // Connected after the boxes are filled, so that filling them does not run the check.
    connect(m_ui->serverComboBox, &QComboBox::editTextChanged, this, &ConnectionSettingsPage::checkComplete);
    connect(
        m_ui->portSpinBox, QOverload<int>::of(&QSpinBox::valueChanged), this, &ConnectionSettingsPage::checkComplete);
    // textEdited reports only typing, so the user name set by setEmail() triggers no check of its
    // own; typing the password then checks all three fields together.
    connect(m_ui->usernameLineEdit, &QLineEdit::textEdited, this, &ConnectionSettingsPage::checkComplete);
    connect(m_ui->passwordLineEdit, &QLineEdit::textEdited, this, &ConnectionSettingsPage::checkComplete);
}

ConnectionSettingsPage::~ConnectionSettingsPage()
{
    delete m_db;
}

void ConnectionSettingsPage::initializePage()
{
    logger.debug(this) << "Initialize";
}

void ConnectionSettingsPage::setEmail(const QString &email)
{
    // The address page accepts blanks around the address: they belong
    // neither in a host name nor in a user name.
    m_email = email.trimmed();
    // Text without an at sign leaves both proposals as they were, although m_email has already
    // changed.
    const int at = m_email.indexOf(QLatin1Char('@'));
    if (m_email.isEmpty() || at < 0)
        return;
    m_ui->serverComboBox->setEditText(QStringLiteral("pop.%1").arg(m_email.mid(at + 1)));
    m_ui->usernameLineEdit->setText(m_email);
}

void ConnectionSettingsPage::checkComplete()
{
    m_complete = !m_ui->serverComboBox->currentText().isEmpty() && !m_ui->usernameLineEdit->text().isEmpty()
        && !m_ui->passwordLineEdit->text().isEmpty();
    // The wizard asks isComplete() again on this signal; without it the Next button would keep its
    // old state.
    emit completeChanged();
}

ConnectionSettings ConnectionSettingsPage::settings() const
{
    return ConnectionSettings(0, m_profileId, 1, ConnectionSettings::Incoming, m_ui->serverComboBox->currentText(),
        m_ui->portSpinBox->value(), m_ui->usernameLineEdit->text(), m_ui->passwordLineEdit->text(),
        m_ui->securityComboBox->currentData().toInt());
}
