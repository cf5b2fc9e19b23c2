#pragma once

#include <QThread>

class MailSenderWorker;

// The thread of the sending worker: run() makes and starts it on this thread, runs the
// event loop until quit() and deletes it.
class BackgroundSmtpTasksThread : public QThread
{
    Q_OBJECT
public:
    explicit BackgroundSmtpTasksThread(QObject *parent = nullptr);

signals:
    // From the thread itself, once its workers are made and started (and so
    // listen on the event bus).
    void workersStarted();

protected:
    void run() override;

private:
    MailSenderWorker *m_worker = nullptr;
};
