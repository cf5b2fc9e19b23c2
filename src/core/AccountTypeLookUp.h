#pragma once

#include <QAtomicInt>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QThread>

// Asks Utils::accountType about a list of addresses on a thread of its own:
// each address costs at most one blocking registry question (registered
// answers are remembered by Utils), which may take until the registry's
// time-out. Nothing waits for this thread: not the user's own jobs on the
// global pool, not the main window's end. cancel() ends it within a moment
// (the registry waits look at the thread's interruption), and a cancelled
// look-up delivers nothing. The thread deletes itself when it ends; quitting
// the program stops a look-up still running.
//
// The answer travels with answered(): the thread object may be gone by the
// time a queued receiver runs (its own deleteLater on finished() can come
// first), so receivers read nothing from it.
class AccountTypeLookUp : public QThread
{
    Q_OBJECT
public:
    explicit AccountTypeLookUp(const QStringList &addresses);

    void cancel();
    // Stays true after the thread ended (QThread forgets its interruption then).
    bool isCancelled() const { return m_cancelled.loadAcquire() != 0; }

    // Look-ups whose threads still run, for tests.
    static int runningCount();

signals:
    // Emitted on the look-up's thread once every address was asked, before
    // finished(); never by a cancelled look-up. types holds the type of each
    // address; asked tells whether a resolver was installed (without one
    // nobody was asked and every type is 0).
    void answered(const QHash<QString, int> &types, bool asked);

protected:
    void run() override;

private:
    const QStringList m_addresses;
    QAtomicInt m_cancelled;
};
