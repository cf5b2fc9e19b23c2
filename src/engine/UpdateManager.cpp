#include "UpdateManager.h"

#include <QAtomicPointer>
#include <QMutex>
#include <QMutexLocker>

namespace {
QAtomicPointer<UpdateManager> s_instance;
QMutex s_instanceMutex;
} // namespace

UpdateManager *UpdateManager::instance()
{
    UpdateManager *manager = s_instance.loadAcquire();
    if (manager)
        return manager;
    QMutexLocker locker(&s_instanceMutex);
    manager = s_instance.loadRelaxed();
    if (!manager) {
        manager = new UpdateManager;
        s_instance.storeRelease(manager);
    }
    return manager;
}

UpdateManager::UpdateManager() = default;
