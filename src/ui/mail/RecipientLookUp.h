#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QThread>

// What the registry told about one recipient on the send path.
struct RecipientClass
{
    bool service = false; // a service address (keys may be looked up)
    bool homeBridge = false; // a service address of a HomeBridge
    bool unanswered = false; // the registry could not be asked
};

// Tells the recipients of a message apart on a thread of its own: each
// address costs at most one blocking registry question (registered answers
// are remembered by Utils), which may take until the registry's time-out.
// Nothing waits for this thread: not the user's own jobs on the global pool,
// not the main window's end. cancel() ends it within a moment (the registry
// waits look at the thread's interruption), and a cancelled look-up delivers
// nothing. The thread deletes itself when it ends; quitting the program
// stops a look-up still running.
class RecipientLookUp : public QThread
{
    Q_OBJECT
public:
    explicit RecipientLookUp(const QStringList &addresses);

    void cancel();
    bool isCancelled() const { return isInterruptionRequested(); }
    // Read after finished(), on the thread that started the look-up.
    QHash<QString, RecipientClass> result() const { return m_result; }

    // Look-ups whose threads still run, for tests.
    static int runningCount();

protected:
    void run() override;

private:
    const QStringList m_addresses;
    QHash<QString, RecipientClass> m_result;
};
