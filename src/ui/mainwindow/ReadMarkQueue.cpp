#include "ReadMarkQueue.h"

#include "Manager.h"
#include "NamedLogger.h"

#include <QFutureWatcher>
#include <QThreadPool>
#include <QtConcurrent>

static NamedLogger logger("ReadMarkQueue");

ReadMarkQueue::ReadMarkQueue(QObject *parent)
    : QObject(parent)
    , m_pool(std::make_unique<QThreadPool>())
    , m_stopping(std::make_shared<std::atomic_bool>(false))
{
    // One thread: the marks are written in the order given. Kept while the
    // window lives: its store connection (whose opening derives the key)
    // serves every mark, not only those of one busy minute.
    m_pool->setMaxThreadCount(1);
    m_pool->setExpiryTimeout(-1);
}

ReadMarkQueue::~ReadMarkQueue()
{
    // The marks still queued get one try each: the store keeps what it can
    // take before the program ends.
    m_stopping->store(true);
    m_pool->waitForDone();
}

void ReadMarkQueue::add(const QList<int> &ids, bool isRead, Done done)
{
    const quint64 ticket = ++m_lastTicket;
    const int first = ids.value(0);
    m_latestOf.insert(first, ticket);
    ++m_waiting;
    auto *watcher = new QFutureWatcher<bool>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, first, ticket, done] {
        watcher->deleteLater();
        --m_waiting;
        const bool latest = m_latestOf.value(first) == ticket;
        if (latest)
            m_latestOf.remove(first);
        const bool stored = watcher->result();
        done(stored, latest);
    });
    const std::shared_ptr<std::atomic_bool> stopping = m_stopping;
    watcher->setFuture(QtConcurrent::run(m_pool.get(), [ids, isRead, stopping] {
        for (int tries = 1;; ++tries) {
            if (Manager::instance()->setEmailsReadState(ids, isRead))
                return true;
            logger.warn() << "The read mark of" << ids.size() << "message(s) was not stored, try" << tries << "of"
                          << kTries;
            if (tries >= kTries || stopping->load())
                return false;
        }
    }));
}
