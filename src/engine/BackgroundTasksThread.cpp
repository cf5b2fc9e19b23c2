/*
 * Hosts five workers on one thread: run() creates them through startWorker(), serves their events
 * in a single loop and deletes them after it. Since they share that loop, a worker that blocks
 * holds up the other four.
 */
#include "BackgroundTasksThread.h"

#include "ConnectionCheckerWorker.h"
#include "DeleteFromServerWorker.h"
#include "MailCleanerWorker.h"
#include "MessageDecryptorWorker.h"
#include "ProfileSynchronizerWorker.h"
#include "WorkerCreationHook.h"

namespace {

// Made on the calling thread, shown to the hook, then started.
template <typename Worker> Worker *startWorker()
{
    auto *worker = new Worker;
    WorkerCreationHook::notify(worker);
    worker->start();
    return worker;
}

} // namespace

BackgroundTasksThread::BackgroundTasksThread(QObject *parent)
    : QThread(parent)
{
}

void BackgroundTasksThread::run()
{
    m_mailCleanerWorker = startWorker<MailCleanerWorker>();
    m_connectionCheckerWorker = startWorker<ConnectionCheckerWorker>();
    m_messageDecryptorWorker = startWorker<MessageDecryptorWorker>();
    m_profileSynchronizerWorker = startWorker<ProfileSynchronizerWorker>();
    m_deleteFromServerWorker = startWorker<DeleteFromServerWorker>();
    // Emitted only after the last start(), so a receiver can count on all five workers.
    emit workersStarted();

    exec();

    // The loop has ended, so no worker is inside an event handler here, and each is deleted on the
    // thread it lives on.
    delete m_mailCleanerWorker;
    m_mailCleanerWorker = nullptr;
    delete m_connectionCheckerWorker;
    m_connectionCheckerWorker = nullptr;
    delete m_messageDecryptorWorker;
    m_messageDecryptorWorker = nullptr;
    delete m_profileSynchronizerWorker;
    m_profileSynchronizerWorker = nullptr;
    delete m_deleteFromServerWorker;
    m_deleteFromServerWorker = nullptr;
}
