/*
 * Keeps the sending worker's whole life inside run(), because the QThread object itself belongs to
 * the thread that created it.
 */
#include "BackgroundSmtpTasksThread.h"

#include "MailSenderWorker.h"
#include "WorkerCreationHook.h"

BackgroundSmtpTasksThread::BackgroundSmtpTasksThread(QObject *parent)
    : QThread(parent)
{
}

void BackgroundSmtpTasksThread::run()
{
    m_worker = new MailSenderWorker;
    WorkerCreationHook::notify(m_worker);
    m_worker->start();
    emit workersStarted();

    exec();

    delete m_worker;
    m_worker = nullptr;
}
