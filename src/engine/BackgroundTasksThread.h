#pragma once

#include <QThread>

class ConnectionCheckerWorker;
class DeleteFromServerWorker;
class MailCleanerWorker;
class MessageDecryptorWorker;
class ProfileSynchronizerWorker;

// The thread of the clean-up, connection-check, decryption-retry, account
// name and server-deletion workers. run() makes and starts them on this
// thread, runs the event loop until quit() and deletes them in the order
// they were made.
class BackgroundTasksThread : public QThread
{
    Q_OBJECT
public:
    explicit BackgroundTasksThread(QObject *parent = nullptr);

signals:
    // From the thread itself, once its workers are made and started (and so
    // listen on the event bus).
    void workersStarted();

protected:
    void run() override;

private:
    MailCleanerWorker *m_mailCleanerWorker = nullptr;
    ConnectionCheckerWorker *m_connectionCheckerWorker = nullptr;
    MessageDecryptorWorker *m_messageDecryptorWorker = nullptr;
    ProfileSynchronizerWorker *m_profileSynchronizerWorker = nullptr;
    DeleteFromServerWorker *m_deleteFromServerWorker = nullptr;
};
