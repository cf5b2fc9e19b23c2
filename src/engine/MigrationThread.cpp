#include "MigrationThread.h"

#include "MigrationWorker.h"
#include "WorkerCreationHook.h"

MigrationThread::MigrationThread(QObject *parent)
    : QThread(parent)
{
}

void MigrationThread::run()
{
    m_worker = new MigrationWorker;
    connect(m_worker, &MigrationWorker::migrationStarted, this, &MigrationThread::migrationStarted);
    connect(m_worker, &MigrationWorker::migrationFinished, this, &MigrationThread::migrationFinished);
    // Direct: the worker ends before exec() runs, and a quit that comes
    // before the loop makes exec() return at once.
    connect(m_worker, &MigrationWorker::finished, this, &QThread::quit, Qt::DirectConnection);
    WorkerCreationHook::notify(m_worker);
    m_worker->start();

    exec();

    delete m_worker;
    m_worker = nullptr;
}
