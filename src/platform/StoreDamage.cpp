/*
 * Keeps the process-wide record of damaged files and passes the first one to a listener once,
 * whether the finding or the listener comes first. The mutex guards the set, the first name, the
 * listener and s_told, while the two atomics are read without it.
 */
#include "StoreDamage.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QtDebug>

#include <atomic>

namespace StoreDamage {

namespace {

QMutex s_mutex;
QSet<QString> s_files;
QString s_first;
std::function<void(const QString &)> s_listener;
bool s_told = false;
std::atomic<bool> s_found { false };
std::atomic<bool> s_verdictPending { false };

} // namespace

void report(const QString &file, const QString &what)
{
    std::function<void(const QString &)> listener;
    QString first;
    {
        QMutexLocker locker(&s_mutex);
        if (s_files.contains(file))
            return;
        s_files.insert(file);
        if (s_first.isEmpty())
            s_first = file;
        s_found = true;
        qCritical().noquote() << "The database file" << file
                              << "is damaged (" + what + "); nothing more is written to it";
        // Without a listener s_told stays false, so setListener() can still deliver s_first later.
        if (s_told || !s_listener)
            return;
        s_told = true;
        listener = s_listener;
        first = s_first;
    }
    // Called after the mutex is released: it is not recursive, so a listener asking isDamaged() or
    // firstFile() would otherwise deadlock.
    listener(first);
}

bool isDamaged(const QString &file)
{
    // Until something is found, a check costs one atomic load and no lock.
    if (!s_found)
        return false;
    QMutexLocker locker(&s_mutex);
    return s_files.contains(file);
}

bool found()
{
    return s_found;
}

QString firstFile()
{
    QMutexLocker locker(&s_mutex);
    return s_first;
}

void setListener(std::function<void(const QString &file)> listener)
{
    QString first;
    {
        QMutexLocker locker(&s_mutex);
        s_listener = std::move(listener);
        // An empty listener leaves s_told unset, so a later real one is still told.
        if (s_told || s_first.isEmpty() || !s_listener)
            return;
        s_told = true;
        first = s_first;
        listener = s_listener;
    }
    listener(first);
}

void setVerdictPending(bool pending)
{
    s_verdictPending = pending;
}

bool verdictPending()
{
    return s_verdictPending;
}

void reset()
{
    s_verdictPending = false;
    QMutexLocker locker(&s_mutex);
    s_files.clear();
    s_first.clear();
    s_listener = nullptr;
    s_told = false;
    s_found = false;
}

} // namespace StoreDamage
