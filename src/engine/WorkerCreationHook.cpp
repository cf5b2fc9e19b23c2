/*
 * Holds one process-wide hook behind a mutex, which notify() calls on the caller's own thread.
 */
#include "WorkerCreationHook.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

QMutex s_mutex;
WorkerCreationHook::Hook s_hook;

} // namespace

void WorkerCreationHook::set(const Hook &hook)
{
    QMutexLocker locker(&s_mutex);
    s_hook = hook;
}

void WorkerCreationHook::notify(QObject *worker)
{
    // Copied under the lock but called outside it, so a hook may itself call set() without
    // deadlocking on the non-recursive mutex.
    Hook hook;
    {
        QMutexLocker locker(&s_mutex);
        hook = s_hook;
    }
    if (hook)
        hook(worker);
}
