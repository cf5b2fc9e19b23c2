/*
 * Keeps the receiving worker's whole life inside run(), because the QThread object itself belongs
 * to the thread that created it.
 */
#include "BackgroundPop3TasksThread.h"

#include "MailReceiverWorker.h"
#include "WorkerCreationHook.h"

BackgroundPop3TasksThread::BackgroundPop3TasksThread(QObject *parent)
    : QThread(parent)
{
}

void BackgroundPop3TasksThread::run()
{
    m_worker = new MailReceiverWorker;
    WorkerCreationHook::notify(m_worker);
    m_worker->start();
    emit workersStarted();

    exec();

    delete m_worker;
    m_worker = nullptr;
}
