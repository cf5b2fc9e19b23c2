#include "BackgroundTasksThread.h"

#include "ConnectionCheckerWorker.h"
#include "WorkerCreationHook.h"

BackgroundTasksThread::BackgroundTasksThread(QObject *parent)
    : QThread(parent)
{
}

void BackgroundTasksThread::run()
{
    m_connectionCheckerWorker = new ConnectionCheckerWorker;
    WorkerCreationHook::notify(m_connectionCheckerWorker);
    m_connectionCheckerWorker->start();

    exec();

    delete m_connectionCheckerWorker;
    m_connectionCheckerWorker = nullptr;
}
