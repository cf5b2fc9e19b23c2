/*
 * Links the signals of each account's KeyManager to dialogs and carries the answers back to that
 * manager. watch() makes the connections and keeps one shared manager per profile id; the map of
 * managers is guarded by m_mutex. The slots find their manager through sender() and hold it in a
 * QPointer, because an account can go while a dialog is open; after each dialog the guard is
 * checked before the manager is used again. A single SendReport serves all accounts, so one report
 * runs at a time.
 */
#include "KeystoreObserver.h"

#include "FileSuffix.h"
#include "KeyManager.h"
#include "KeyStore.h"
#include "KeystorePrompt.h"
#include "LogFileWriter.h"
#include "NamedLogger.h"
#include "StartFolders.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QMetaMethod>
#include <QMutexLocker>

#include <atomic>

static NamedLogger logger("KeystoreObserver");

namespace {
std::atomic<KeystoreObserver *> s_instance { nullptr };
QMutex s_instanceMutex;

// Removes every connection of the key manager's own signals, whatever the
// receiver. QObject's destroyed() stays connected: guards of other objects
// rely on it.
void disconnectSignals(KeyManager *manager)
{
    const QMetaObject &meta = KeyManager::staticMetaObject;
    // Starting at methodOffset() leaves out the inherited signals, destroyed() among them.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        // The null receiver and the empty QMetaMethod act as wildcards, so one call removes all
        // connections of this signal.
        if (method.methodType() == QMetaMethod::Signal)
            QObject::disconnect(manager, method, nullptr, QMetaMethod());
    }
}

QString title()
{
    return QCoreApplication::applicationName();
}

const char kKeyManagerProperty[] = "key_manager";
} // namespace

KeystoreObserver *KeystoreObserver::instance()
{
    // The acquire load pairs with the release store below: a thread that sees the pointer also
    // sees the finished object. Later calls take this path without the mutex.
    KeystoreObserver *observer = s_instance.load(std::memory_order_acquire);
    if (observer)
        return observer;
    QMutexLocker locker(&s_instanceMutex);
    // Another thread may have created the object while this one waited for the mutex, hence the
    // second look. The mutex gives the ordering, so a relaxed load is enough.
    observer = s_instance.load(std::memory_order_relaxed);
    if (!observer) {
        observer = new KeystoreObserver;
        s_instance.store(observer, std::memory_order_release);
    }
    return observer;
}

KeystoreObserver::KeystoreObserver()
{
    // Queued connections need the pointer type registered by name before they can carry it as an
    // argument.
    qRegisterMetaType<KeyManager *>("KeyManager*");
    connect(&m_report, &SendReport::finished, this, &KeystoreObserver::onSendReportFinished);
}

QSharedPointer<KeyManager> KeystoreObserver::share(KeyManager *manager)
{
    // deleteLater() posts the deletion to the manager's thread, so a worker
    // that drops the last copy does not delete a GUI-thread object.
    return QSharedPointer<KeyManager>(manager, [](KeyManager *m) { m->deleteLater(); });
}

void KeystoreObserver::setParentWidget(QWidget *parent)
{
    m_parentWidget = parent;
}

void KeystoreObserver::watch(int profileId, const QSharedPointer<KeyManager> &manager)
{
    if (!manager) {
        logger.error(this) << Q_FUNC_INFO << "no manager for profile" << profileId;
        return;
    }
    QSharedPointer<KeyManager> previous;
    {
        QMutexLocker locker(&m_mutex);
        KeyManager *m = manager.data();
        // Watching a manager again does not double its answers.
        const auto type = Qt::ConnectionType(Qt::AutoConnection | Qt::UniqueConnection);
        // The manager is sender and receiver here: a finished fetch from the server goes straight
        // on to the upload. synchronizeWithCloud() therefore starts only the fetch.
        connect(m, &KeyManager::getKeystoreFromServerFinished, m, &KeyManager::uploadKeystoreToServer, type);
        connect(m, &KeyManager::requestNewPassword, this, &KeystoreObserver::getNewPassword, type);
        connect(m, &KeyManager::requestKeyAction, this, &KeystoreObserver::requestKeyAction, type);
        connect(m, &KeyManager::requestSendReportAction, this, &KeystoreObserver::requestSendReportAction, type);
        connect(m, &KeyManager::publicKeyUploaded, this, &KeystoreObserver::onPublicKeyUploaded, type);
        connect(m, &KeyManager::syncEmptyKeystoreOccurred, this, &KeystoreObserver::onSyncEmptyKeystoreOccurred, type);
        // Holding the old pointer here keeps insert() from dropping its last reference under the
        // lock. When the same manager is watched again, this is just a second reference and its
        // release deletes nothing.
        previous = m_managers.value(profileId);
        m_managers.insert(profileId, manager);
    }
    // The replaced manager goes (unless someone holds a copy) outside the lock.
    previous.reset();
}

void KeystoreObserver::unwatch(int profileId)
{
    QSharedPointer<KeyManager> removed;
    {
        QMutexLocker locker(&m_mutex);
        // take() gives a null pointer for an unknown id, so unwatching twice does no harm. The
        // local copy keeps the manager alive until the lock is released.
        removed = m_managers.take(profileId);
        if (removed)
            disconnectSignals(removed.data());
    }
    removed.reset();
}

void KeystoreObserver::unwatchAll()
{
    QHash<int, QSharedPointer<KeyManager>> removed;
    {
        QMutexLocker locker(&m_mutex);
        // Signals are cut before the references go, because the deletion is only posted and a
        // manager still held elsewhere lives on.
        for (const QSharedPointer<KeyManager> &manager : qAsConst(m_managers))
            disconnectSignals(manager.data());
        removed.swap(m_managers);
        // KeyStore handles that outlive this call count as not loaded from here on.
        KeyStore::unloadAll();
    }
    removed.clear();
}

QSharedPointer<KeyManager> KeystoreObserver::keyManager(int profileId)
{
    QMutexLocker locker(&m_mutex);
    // The caller gets its own reference, so the manager stays alive for it even if the profile is
    // unwatched meanwhile. An unknown id gives null.
    return m_managers.value(profileId);
}

KeyManager *KeystoreObserver::senderManager()
{
    // sender() is set only while a slot runs because of a signal; a plain call of such a slot
    // gives null here. Slots fetch the manager before opening a dialog, as sender() also turns
    // null once the sender is deleted.
    auto *manager = qobject_cast<KeyManager *>(sender());
    if (!manager)
        logger.error(this) << "Cannot cast sender() to KeyManager";
    return manager;
}

bool KeystoreObserver::generateKeyPair(KeyManager *manager)
{
    QPointer<KeyManager> guard(manager);
    // The order matters: the guard is tested last, after the dialog has closed. False means no
    // prompt, a refusal or a manager that has gone.
    if (!m_prompt || !m_prompt->keyGeneration(m_parentWidget) || !guard)
        return false;
    guard->generateKeyPair();
    return true;
}

void KeystoreObserver::synchronizeKeystore(KeyManager *manager)
{
    if (!manager || !m_prompt)
        return;
    QPointer<KeyManager> guard(manager);
    const KeystorePrompt::Location location = m_prompt->selectLocation();
    // The account may have gone while the dialog was open.
    if (!guard)
        return;
    // Any other answer leaves the key store as it is.
    if (location == KeystorePrompt::Cloud)
        synchronizeWithCloud(manager);
    else if (location == KeystorePrompt::LocalFile)
        synchronizeWithFile(manager);
}

void KeystoreObserver::synchronizeWithCloud(KeyManager *manager)
{
    QPointer<KeyManager> guard(manager);
    manager->checkKeystoreExistsOnServerSynchronously();
    // The manager is checked again after the synchronous request, before its result is read.
    if (!guard)
        return;
    const bool existsOnServer = manager->keystoreExistsOnServer();
    // The first argument is true only when both sides have something: with a store on the server
    // but no private key here, the call gets false and true.
    const KeystorePrompt::PasswordAnswer answer
        = m_prompt->keystorePassword(existsOnServer && manager->hasPrivateKeys(), existsOnServer);
    if (!answer.accepted || !guard)
        return;
    // With a forgotten password the server's store cannot be opened, so the fetch is skipped and
    // the local store is uploaded under the new password. Otherwise the fetch runs first, and its
    // finished signal starts the upload.
    if (answer.forgotPassword)
        manager->uploadKeystoreToServer(answer.newPassword);
    else
        manager->getKeystoreFromServer(answer.password, answer.changePassword);
}

void KeystoreObserver::synchronizeWithFile(KeyManager *manager)
{
    QPointer<KeyManager> guard(manager);
    // A save dialog is used because the chosen file may not exist yet; it is both read and written
    // below.
    QString fileName = m_prompt->saveFileName(m_parentWidget, tr("Select Key Store File"),
        startFolder(StartFolder::Documents), QStringLiteral("Key Store Files (*.kst)"));
    if (fileName.isEmpty() || !guard)
        return;
    // "backup.KST" becomes "backup.KST.kst": the key store's own name is lower case.
    fileName = withSuffix(fileName, QStringLiteral("kst"), Qt::CaseSensitive);
    // The import must come first: the export writes the same file, and keys found only there would
    // be overwritten before they were read. This way both sides end up with the merged keys.
    manager->importFrom(fileName);
    manager->exportTo(fileName);
    manager->checkTheKeyOnServer();
}

void KeystoreObserver::getNewPassword(const QString &oldPassword)
{
    logger.debug(this) << Q_FUNC_INFO;
    KeyManager *manager = senderManager();
    if (!manager)
        return;
    QPointer<KeyManager> guard(manager);
    QString password;
    const bool given = m_prompt && m_prompt->newPassword(&password);
    if (!guard)
        return;
    // The upload goes ahead either way. A dismissed dialog, or no prompt at all, only means that
    // the old password stays in use.
    if (given) {
        logger.debug(this) << " use new password";
        manager->uploadKeystoreToServer(password);
    } else {
        logger.debug(this) << " new password is not set - use old password";
        manager->uploadKeystoreToServer(oldPassword);
    }
}

void KeystoreObserver::requestKeyAction()
{
    logger.debug(this) << Q_FUNC_INFO;
    KeyManager *manager = senderManager();
    if (!manager)
        return;
    QPointer<KeyManager> guard(manager);
    const KeyStore store = manager->keyStore();
    // Turned down once for this key of the server, the question is not asked
    // again at each start: the account's key page offers the same actions.
    const QString account = store.normalizedUserName();
    // The digest of the DER form identifies the server's key, so a changed key brings the question
    // back. It is never empty, even for a null key, so it cannot match an empty record.
    const QString serverKey = QString::fromLatin1(
        QCryptographicHash::hash(manager->serverPublicKey().toDer(), QCryptographicHash::Sha256).toHex());
    if (m_prompt && m_prompt->declinedServerKey(account) == serverKey) {
        logger.info(this) << "The key action for this server key was turned down before:" << account;
        return;
    }
    logger.debug(this) << "opening dialog for:" << account;
    // Without a prompt nobody can choose, which counts as a cancel.
    const KeystorePrompt::KeyAction action = m_prompt
        ? m_prompt->keyAction(m_parentWidget, store.accountName(), !store.publicKey().isNull())
        : KeystorePrompt::Cancel;
    logger.debug(this) << "action selected:" << int(action);
    if (!guard)
        return;
    switch (action) {
    // Unlike a cancel, this answer is not remembered, so the question can come again.
    case KeystorePrompt::NoAction:
        break;
    case KeystorePrompt::SyncKeystore:
        synchronizeKeystore(manager);
        break;
    case KeystorePrompt::GenerateKeyPair:
        generateKeyPair(manager);
        break;
    case KeystorePrompt::UploadPublicKey:
        manager->uploadKey();
        break;
    // Cancel and any unlisted value end here. The refusal is recorded for this account and server
    // key, and the check near the top then returns early next time. The manager is not used after
    // the message, so no further guard check is needed.
    default:
        if (m_prompt) {
            m_prompt->keepDeclinedServerKey(account, serverKey);
            m_prompt->information(
                m_parentWidget, title(), tr("Attention! You won't be able to receive encrypted messages"));
        }
        break;
    }
}

void KeystoreObserver::requestSendReportAction(const QString &url)
{
    logger.debug(this) << Q_FUNC_INFO;
    KeyManager *manager = senderManager();
    if (!manager)
        return;
    QPointer<KeyManager> guard(manager);
    // Without a prompt there is no consent, so no report is sent.
    if (!m_prompt
        || !m_prompt->question(m_parentWidget, title(),
            tr("Failed to upload public key to server. Do you want to submit the bug report?")))
        return;
    if (!guard)
        return;
    const QString description = QStringLiteral("Failed to upload the public key to registry using url - %1").arg(url);
    if (m_report.state() != SendReport::Idle) {
        // The report refuses (and logs) it; the report on its way keeps its
        // files and the manager whose activity it ends.
        m_report.send(description);
        return;
    }
    // The matching endActivity() comes from onSendReportFinished(), which finds the manager
    // through the property and m_reportManager. Both are therefore set before send().
    emit manager->startActivity(QStringLiteral("Submitting bug report..."));
    m_report.addFiles(LogFileWriter::instance().logDir(), QStringLiteral("*.log"), QStringLiteral("logs/"));
    m_report.accounts = manager->keyStore().normalizedUserName();
    m_report.setProperty(kKeyManagerProperty, QVariant::fromValue(manager));
    m_reportManager = manager;
    m_report.send(description);
}

void KeystoreObserver::onSendReportFinished(bool failed)
{
    logger.debug(this) << Q_FUNC_INFO;
    if (failed)
        logger.error(this) << "send report finished with error errorString=" << m_report.errorText();
    else
        logger.info(this) << "send report finished successfully";
    // The property names the manager; the guard tells whether it still exists.
    auto *named = m_report.property(kKeyManagerProperty).value<KeyManager *>();
    // Both marks are cleared before the signal goes out, so a later finish without a new report
    // does not end the activity twice.
    m_report.setProperty(kKeyManagerProperty, QVariant());
    KeyManager *manager = m_reportManager.data();
    m_reportManager.clear();
    // The pointer from the property may dangle by now, so it is only compared and not
    // dereferenced. If the manager was deleted during the sending, the guard is null and nothing
    // is emitted.
    if (manager && manager == named)
        emit manager->endActivity();
}

void KeystoreObserver::onPublicKeyUploaded()
{
    KeyManager *manager = senderManager();
    if (!manager)
        return;
    QPointer<KeyManager> guard(manager);
    // Without a prompt the answer is no, and the new key stays unsynced.
    const bool sync = m_prompt
        && m_prompt->questionDefaultYes(nullptr, title(),
            tr("Newly generated key is not synced. Do you want to sync it now?"),
            tr("If keys are not synced you can lose your last generated keys."));
    if (!sync || !guard)
        return;
    manager->setKeystoreExistsOnServer(false);
    synchronizeKeystore(manager);
}

void KeystoreObserver::onSyncEmptyKeystoreOccurred()
{
    // The cast is done here rather than through senderManager() so that the user sees the message
    // even when the sender is not a manager; the error is logged afterwards.
    auto *manager = qobject_cast<KeyManager *>(sender());
    QPointer<KeyManager> guard(manager);
    if (m_prompt)
        m_prompt->information(m_parentWidget, title(),
            tr("You don't have any keys for synchronization. Please generate a new key or use a different "
               "synchronization location (local file)"));
    if (!manager) {
        logger.error(this) << "Cannot cast sender() to KeyManager";
        return;
    }
    if (!guard)
        return;
    // A property that was not set converts to 0, so only a manager with a positive profile id asks
    // for the settings page.
    const int profileId = manager->property("profileId").toInt();
    if (profileId > 0)
        emit manager->requestKeystoreSettings(profileId);
}
