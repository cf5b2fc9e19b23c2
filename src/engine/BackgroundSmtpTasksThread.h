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

protected:
    void run() override;

private:
    MailSenderWorker *m_worker = nullptr;
};
