#include "KeystoreObserver.h"

#include "KeyManager.h"
#include "KeyStore.h"
#include "NamedLogger.h"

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
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        if (method.methodType() == QMetaMethod::Signal)
            QObject::disconnect(manager, method, nullptr, QMetaMethod());
    }
}
} // namespace

KeystoreObserver *KeystoreObserver::instance()
{
    KeystoreObserver *observer = s_instance.load(std::memory_order_acquire);
    if (observer)
        return observer;
    QMutexLocker locker(&s_instanceMutex);
    observer = s_instance.load(std::memory_order_relaxed);
    if (!observer) {
        observer = new KeystoreObserver;
        s_instance.store(observer, std::memory_order_release);
    }
    return observer;
}

KeystoreObserver::KeystoreObserver()
{
    qRegisterMetaType<KeyManager *>("KeyManager*");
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
        connect(m, &KeyManager::getKeystoreFromServerFinished, m, &KeyManager::uploadKeystoreToServer);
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
        for (const QSharedPointer<KeyManager> &manager : qAsConst(m_managers))
            disconnectSignals(manager.data());
        removed.swap(m_managers);
        KeyStore::unloadAll();
    }
    removed.clear();
}

QSharedPointer<KeyManager> KeystoreObserver::keyManager(int profileId)
{
    QMutexLocker locker(&m_mutex);
    return m_managers.value(profileId);
}
