/*
 * Keeps one process-wide table of accounts, each with a holder and a line of waiting sessions, and
 * a second one of the times at which connections were cut, both behind one mutex. A session calls
 * acquire and either holds the account or joins the line; release hands the account straight to
 * the first in line, whose turn then runs from its own event loop.
 */
#include "Pop3AccountLock.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QMutexLocker>

namespace {

struct Waiter
{
    QObject *session;
    std::function<void()> turn;
};

struct Account
{
    QObject *holder = nullptr;
    QList<Waiter> line;
};

QMutex &lockMutex()
{
    static QMutex mutex;
    return mutex;
}

QHash<int, Account> &accounts()
{
    static QHash<int, Account> table;
    return table;
}

QHash<int, QElapsedTimer> &cuts()
{
    static QHash<int, QElapsedTimer> table;
    return table;
}

} // namespace

namespace Pop3AccountLock {

bool acquire(int profileId, QObject *session, const std::function<void()> &turn)
{
    QMutexLocker locker(&lockMutex());
    Account &account = accounts()[profileId];
    // Holding is not counted: a holder that asks again gets true, and one release still gives the
    // account up.
    if (!account.holder || account.holder == session) {
        account.holder = session;
        return true;
    }
    for (const Waiter &waiter : qAsConst(account.line)) {
        // A session already in line keeps its place and its first callback; the new one is
        // dropped.
        if (waiter.session == session)
            return false;
    }
    account.line.append({ session, turn });
    return false;
}

void release(int profileId, QObject *session)
{
    QMutexLocker locker(&lockMutex());
    auto it = accounts().find(profileId);
    if (it == accounts().end())
        return;
    Account &account = it.value();
    if (account.holder != session) {
        for (int i = 0; i < account.line.size(); ++i) {
            if (account.line.at(i).session == session) {
                account.line.removeAt(i);
                break;
            }
        }
        return;
    }
    account.holder = nullptr;
    if (account.line.isEmpty()) {
        accounts().erase(it);
        return;
    }
    const Waiter next = account.line.takeFirst();
    // The next session holds the account before its turn has run, so it must release it even if it
    // no longer wants it.
    account.holder = next.session;
    // Posted while the table is locked: a session going away on its own
    // thread releases first (and waits for the lock to do so), and the
    // posted call dies with it.
    QMetaObject::invokeMethod(next.session, next.turn, Qt::QueuedConnection);
}

void noteCut(int profileId)
{
    QMutexLocker locker(&lockMutex());
    cuts()[profileId].start();
}

qint64 msSinceCut(int profileId)
{
    QMutexLocker locker(&lockMutex());
    const auto it = cuts().constFind(profileId);
    return it == cuts().constEnd() ? -1 : it->elapsed();
}

void forgetCuts()
{
    QMutexLocker locker(&lockMutex());
    cuts().clear();
}

int waitingCount(int profileId)
{
    QMutexLocker locker(&lockMutex());
    // value() returns a default copy for an unknown account, so asking adds no entry.
    return accounts().value(profileId).line.size();
}

bool isHeld(int profileId)
{
    QMutexLocker locker(&lockMutex());
    return accounts().value(profileId).holder != nullptr;
}

} // namespace Pop3AccountLock
