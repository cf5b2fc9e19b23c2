/*
 * Shows the key state of one KeyManager and starts the user's three key actions on it. Status
 * changes and finished imports end in showState(), which sets the label, the key date and the
 * buttons together. Generation and synchronisation go through the KeystoreObserver, whereas the
 * key check is asked of the manager directly. The manager can be exchanged at run time:
 * m_connections records the links to the current one, so that exactly these can be cut before
 * another is attached.
 */
#include "ManageKeysWidget.h"
#include "ui_ManageKeysWidget.h"

#include "KeyStore.h"
#include "KeystoreObserver.h"
#include "NamedLogger.h"

#include <QMutexLocker>

static NamedLogger logger("ManageKeysWidget");

ManageKeysWidget::ManageKeysWidget(QWidget *parent)
    : QWidget(parent)
    , m_ui(std::make_unique<Ui::ManageKeysWidget>())
{
    m_ui->setupUi(this);
    // The widget starts with a manager of its own, so it is usable before setKeyManager() is
    // called.
    m_keyManager = new KeyManager(this);
    connectKeyManager();
    updateUi();
    connect(
        m_ui->generateKeyPairButton, &QPushButton::clicked, this, &ManageKeysWidget::onGenerateKeyPairButtonClicked);
    connect(m_ui->syncKeystoreButton, &QPushButton::clicked, this, &ManageKeysWidget::onSyncKeystoreButtonClicked);
    connect(m_ui->checkKeyButton, &QPushButton::clicked, this, &ManageKeysWidget::onCheckKeyButtonClicked);
}

ManageKeysWidget::~ManageKeysWidget()
{
    logger.debug(this) << Q_FUNC_INFO;
    // Done while m_ui still exists: a status change arriving later would make showState() write to
    // widgets that are gone.
    disconnectKeyManager();
}

void ManageKeysWidget::setKeyManager(QObject *manager)
{
    // Null, or an object of another type, gives a null pointer here. That detaches the current
    // manager, and the widget then shows "No key" with its buttons disabled.
    auto *keyManager = qobject_cast<KeyManager *>(manager);
    // Setting the same manager again must not connect it twice, or each signal would be handled
    // twice.
    if (keyManager == m_keyManager.data())
        return;
    // The old links go first, because disconnectKeyManager() cuts whatever m_connections holds and
    // would take the new ones too. The refresh comes last, so that it reads the new manager.
    disconnectKeyManager();
    m_keyManager = keyManager;
    connectKeyManager();
    updateUi();
}

// Before the HomeBridge's record arrived its host is empty and its port 0:
// the manager keeps what it has, and the record sets both when it comes.
void ManageKeysWidget::setMicroAdminHost(const QString &host)
{
    if (m_keyManager && !host.isEmpty())
        m_keyManager->setMicroAdminHost(host);
}

void ManageKeysWidget::setMicroAdminPort(quint16 port)
{
    if (m_keyManager && port != 0)
        m_keyManager->setMicroAdminPort(port);
}

void ManageKeysWidget::connectKeyManager()
{
    KeyManager *manager = m_keyManager.data();
    if (!manager)
        return;
    // importFinished is connected twice on purpose. Direct connections run in the order they were
    // made, so keyImported comes before the refresh by updateUi().
    m_connections << connect(manager, &KeyManager::startActivity, this, &ManageKeysWidget::startActivity)
                  << connect(manager, &KeyManager::endActivity, this, &ManageKeysWidget::endActivity)
                  << connect(manager, &KeyManager::newKey, this, &ManageKeysWidget::newKey)
                  << connect(manager, &KeyManager::importFinished, this, &ManageKeysWidget::keyImported)
                  << connect(manager, &KeyManager::importFinished, this, &ManageKeysWidget::updateUi)
                  << connect(manager, &KeyManager::syncStatusChanged, this, &ManageKeysWidget::onStatusChanged);
}

void ManageKeysWidget::disconnectKeyManager()
{
    for (const QMetaObject::Connection &connection : qAsConst(m_connections))
        disconnect(connection);
    m_connections.clear();
}

void ManageKeysWidget::onGenerateKeyPairButtonClicked()
{
    logger.trace(this) << Q_FUNC_INFO;
    // The display is refreshed only when the observer reports success; after a refusal or failure
    // nothing is redrawn here.
    if (m_keyManager && KeystoreObserver::instance()->generateKeyPair(m_keyManager))
        updateUi();
}

void ManageKeysWidget::onSyncKeystoreButtonClicked()
{
    if (m_keyManager)
        KeystoreObserver::instance()->synchronizeKeystore(m_keyManager);
}

void ManageKeysWidget::onCheckKeyButtonClicked()
{
    if (m_keyManager)
        m_keyManager->checkTheKeyOnServer();
}

void ManageKeysWidget::onStatusChanged(KeyManager::KeySyncStatus, KeyManager::KeySyncStatus current)
{
    logger.debug(this) << Q_FUNC_INFO;
    // The status just set is the manager's current one.
    showState(current);
    // The display is already up to date when these signals go out. Statuses other than these two
    // change the display but emit nothing.
    if (current == KeyManager::FailedToVerify)
        emit failedToVerifyKey();
    else if (current == KeyManager::Ok && m_keyManager)
        emit keyMatched(m_keyManager->keyStore().normalizedUserName());
}

void ManageKeysWidget::updateUi()
{
    logger.debug(this) << Q_FUNC_INFO;
    // Without a manager the state is treated as NoKey.
    showState(m_keyManager ? m_keyManager->syncStatus() : KeyManager::NoKey);
}

QString ManageKeysWidget::statusText(int status)
{
    switch (status) {
    case KeyManager::NoKey:
        return QStringLiteral("No key");
    case KeyManager::Ok:
        return QStringLiteral("OK");
    case KeyManager::Verifying:
        return QStringLiteral("Verifying...");
    case KeyManager::Uploading:
        return QStringLiteral("Uploading...");
    case KeyManager::FailedToVerify:
        return QStringLiteral("Failed to verify");
    case KeyManager::KeysDontMatch:
        return QStringLiteral("Keys don't match");
    case KeyManager::UserNotExist:
        return QStringLiteral("User not exist");
    case KeyManager::FailedToUpload:
        return QStringLiteral("Failed to upload");
    case KeyManager::Downloading:
        return QStringLiteral("Downloading...");
    case KeyManager::FailedToDownload:
        return QStringLiteral("Failed to download");
    case KeyManager::WrongPassword:
        return QStringLiteral("Wrong password");
    case KeyManager::NoKeysForSync:
        return QStringLiteral("You don't have any keys for synchronization. Please generate a new key or use a "
                              "different synchronization location (local file)");
    // A null string marks a status without a text. showState() tests for it and leaves the label
    // as it was, rather than blanking it.
    default:
        return QString();
    }
}

void ManageKeysWidget::showState(int status)
{
    QString text = statusText(status);
    // A key store without a key is no mismatch: this device has none yet.
    if (status == KeyManager::KeysDontMatch && m_keyManager && m_keyManager->keyStore().publicKey().isNull())
        text = tr("No key store on this device");
    if (!text.isNull())
        m_ui->keyStatusLabel->setText(text);

    // Stays a default store, with loaded false, when there is no manager; the code below then
    // takes the disabled branch.
    KeyStore store;
    bool loaded = false;
    if (m_keyManager) {
        store = m_keyManager->keyStore();
        // The locker lives only to the end of this block, so the mutex is free again before the
        // widgets are changed.
        QMutexLocker locker(KeyStore::mutex());
        loaded = store.isLoaded();
    }
    if (loaded) {
        m_ui->generateKeyPairButton->setEnabled(true);
        m_ui->syncKeystoreButton->setEnabled(true);
        // A second check cannot be started while a verification or upload is running. With a
        // loaded store, Verifying disables this button alone, while Downloading leaves all three
        // enabled.
        m_ui->checkKeyButton->setEnabled(status != KeyManager::Verifying && status != KeyManager::Uploading);
        const QDateTime time = store.currentKeyTime();
        // A loaded store may still have no key time, which is shown as "N/A".
        m_ui->currentKeyGeneratedDate->setText(time.isNull() ? QStringLiteral("N/A") : time.toString(Qt::TextDate));
    } else {
        // Without a loaded store there is nothing to act on, so all three actions are off,
        // whatever the status says.
        m_ui->generateKeyPairButton->setEnabled(false);
        m_ui->syncKeystoreButton->setEnabled(false);
        m_ui->checkKeyButton->setEnabled(false);
        m_ui->currentKeyGeneratedDate->setText(QStringLiteral("N/A"));
    }
}
