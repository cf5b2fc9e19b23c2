/*
 * Turns a choice among radio buttons into an Action. requestAction() builds the dialog, sets the
 * user name and the two texts that depend on canUpload, runs it and reads m_action afterwards. The
 * apply and cancel buttons share one slot, which sets m_action before closing the dialog, so the
 * value is ready when exec() returns.
 */
#include "KeyActionDialog.h"
#include "ui_KeyActionDialog.h"

#include "NamedLogger.h"

#include <QCloseEvent>

static NamedLogger logger("KeyActionDialog");

// The picture lives in this static library; register it once.
static void initKeyIcons()
{
    // The initialiser of a local static runs once, however many dialogs are built. Q_INIT_RESOURCE
    // cannot be used inside a namespace, which is why this function stands at file level.
    static const bool registered = [] {
        Q_INIT_RESOURCE(keyicons);
        return true;
    }();
    Q_UNUSED(registered);
}

// The comma expression in the initialiser registers the icons before the form is created and set
// up.
KeyActionDialog::KeyActionDialog(QWidget *parent)
    : QDialog(parent)
    , m_ui((initKeyIcons(), std::make_unique<Ui::KeyActionDialog>()))
{
    m_ui->setupUi(this);
    // The form's own title and text are the mismatch wording. They are kept because
    // setLocalKeyPresent(false) overwrites them and a later call with true has to restore them.
    m_mismatchTitle = windowTitle();
    m_mismatchText = m_ui->label->text();
    connect(m_ui->applyButton, &QPushButton::clicked, this, &KeyActionDialog::onButtonClicked);
    connect(m_ui->cancelButton, &QPushButton::clicked, this, &KeyActionDialog::onButtonClicked);
}

KeyActionDialog::~KeyActionDialog() = default;

KeyActionDialog::Action KeyActionDialog::requestAction(QWidget *parent, const QString &userName, bool canUpload)
{
    logger.debug() << Q_FUNC_INFO << "BEGIN";
    // A null parent is only logged; the dialog still opens, without an owner window.
    if (!parent)
        logger.error() << "parent widget is null";
    KeyActionDialog dialog(parent);
    dialog.setUserName(userName);
    dialog.setUploadAllowed(canUpload);
    // Only a key store that holds a key can be uploaded: without one this
    // device has none yet, which is no mismatch.
    dialog.setLocalKeyPresent(canUpload);
    dialog.exec();
    const Action action = dialog.action();
    logger.debug() << Q_FUNC_INFO << "END";
    return action;
}

void KeyActionDialog::setUserName(const QString &userName)
{
    // The name is shown as it stands, never read as markup.
    m_ui->labelUserName->setTextFormat(Qt::PlainText);
    m_ui->labelUserName->setText(userName);
    m_ui->labelUserName->setStyleSheet(QStringLiteral("font-size:12pt; font-weight:600;"));
}

void KeyActionDialog::setUploadAllowed(bool canUpload)
{
    m_ui->uploadRadionButton->setVisible(canUpload);
}

void KeyActionDialog::setLocalKeyPresent(bool present)
{
    if (present) {
        setWindowTitle(m_mismatchTitle);
        m_ui->label->setText(m_mismatchText);
        return;
    }
    setWindowTitle(tr("No key store on this device"));
    m_ui->label->setText(
        tr("<html><head/><body><p><span style=\" font-size:12pt; color:#000000;\">There is no key "
           "store for this account on this device yet.</span></p><p><span style=\" font-size:12pt; "
           "color:#000000;\">The server holds a public key of this account.</span></p><p><span "
           "style=\" font-size:12pt; color:#000000;\">Please choose action:</span></p></body></html>"));
}

void KeyActionDialog::closeEvent(QCloseEvent *event)
{
    // Closing by the window frame counts as Cancel, even after a radio button was picked.
    m_action = Cancel;
    QDialog::closeEvent(event);
    // The base class may mark the event ignored, so it is accepted last.
    event->accept();
}

void KeyActionDialog::onButtonClicked()
{
    // sender() is set only while a signal is being delivered, so this slot does not work as a
    // plain call.
    if (sender() == m_ui->cancelButton) {
        m_action = Cancel;
        reject();
        return;
    }
    // With no radio button checked, the dialog stays open and m_action keeps its value.
    if (m_ui->importRadioButton->isChecked())
        m_action = SyncKeystore;
    else if (m_ui->generateRadioButton->isChecked())
        m_action = GenerateKeyPair;
    else if (m_ui->uploadRadionButton->isChecked())
        m_action = UploadPublicKey;
    else
        return;
    accept();
}
