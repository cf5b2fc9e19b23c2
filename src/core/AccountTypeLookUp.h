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
class AccountTypeLookUp : public QThread
{
    Q_OBJECT
public:
    explicit AccountTypeLookUp(const QStringList &addresses);

    void cancel();
    // Stays true after the thread ended (QThread forgets its interruption then).
    bool isCancelled() const { return m_cancelled.loadAcquire() != 0; }
    // Read after finished(), on the thread that started the look-up: the
    // type of each address asked (those left out by a cancel are missing).
    QHash<QString, int> types() const { return m_types; }
    // Whether a resolver was installed when the look-up ran: without one
    // nobody was asked and every type is 0.
    bool wasAsked() const { return m_asked; }

    // Look-ups whose threads still run, for tests.
    static int runningCount();

protected:
    void run() override;

private:
    const QStringList m_addresses;
    QHash<QString, int> m_types;
    bool m_asked = false;
    QAtomicInt m_cancelled;
};
