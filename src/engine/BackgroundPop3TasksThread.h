#pragma once

#include <QThread>

class MailReceiverWorker;

// The thread of the receiving worker: run() makes and starts it on this thread, runs the
// event loop until quit() and deletes it.
class BackgroundPop3TasksThread : public QThread
{
    Q_OBJECT
public:
    explicit BackgroundPop3TasksThread(QObject *parent = nullptr);

signals:
    // From the thread itself, once its workers are made and started (and so
    // listen on the event bus).
    void workersStarted();

protected:
    void run() override;

private:
    MailReceiverWorker *m_worker = nullptr;
};
