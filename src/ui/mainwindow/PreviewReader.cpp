#include "PreviewReader.h"

#include "Manager.h"

#include <QAtomicPointer>
#include <QFutureWatcher>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent>

#include <atomic>

namespace {

PreviewReader::Gate s_gate;

} // namespace

// What the window's side and the reader's thread share.
struct PreviewReader::Shared
{
    // The newest request's ticket: an older one that has not started is not read.
    std::atomic<quint64> latest { 0 };
    std::atomic_bool stopping { false };
    // The reader's one thread, once a read ran.
    QAtomicPointer<QThread> thread;
};

PreviewReader::PreviewReader(QObject *parent)
    : QObject(parent)
    , m_pool(std::make_unique<QThreadPool>())
    , m_shared(std::make_shared<Shared>())
{
    // One thread, kept: its store connection (whose opening derives the key)
    // serves every read.
    m_pool->setMaxThreadCount(1);
    m_pool->setExpiryTimeout(-1);
}

PreviewReader::~PreviewReader()
{
    m_shared->stopping.store(true);
    if (const QThread *thread = m_shared->thread.loadAcquire())
        Manager::stopCallerReading(thread);
    m_pool->waitForDone();
}

Email PreviewReader::storedMessage(int emailId, const QList<int> &members, bool *ok)
{
    Email email = Manager::instance()->emailRow(emailId, ok);
    email.setReferencedEmailIds(members);
    return email;
}

PreviewContent PreviewReader::readContent(int emailId, const QList<int> &members)
{
    PreviewContent content;
    const Email email = storedMessage(emailId, members, &content.read);
    // A head over an empty body would pass for an empty message.
    content.read = content.read && email.isValid();
    if (!content.read)
        return content;
    content.page = MessageContentEditor::read(email);
    content.extras = MessageExtras::read(email);
    return content;
}

void PreviewReader::read(int emailId, const QList<int> &members, Done done)
{
    const quint64 ticket = ++m_lastTicket;
    m_shared->latest.store(ticket);
    m_awaiting = true;
    auto *watcher = new QFutureWatcher<PreviewContent>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, ticket, done] {
        watcher->deleteLater();
        if (ticket != m_lastTicket)
            return;
        m_awaiting = false;
        done(watcher->result());
    });
    const std::shared_ptr<Shared> shared = m_shared;
    watcher->setFuture(QtConcurrent::run(m_pool.get(), [shared, ticket, emailId, members] {
        if (shared->stopping.load() || shared->latest.load() != ticket)
            return PreviewContent();
        shared->thread.storeRelease(QThread::currentThread());
        if (s_gate)
            s_gate(emailId);
        return readContent(emailId, members);
    }));
}

void PreviewReader::cancel()
{
    m_shared->latest.store(++m_lastTicket);
    m_awaiting = false;
}

void PreviewReader::setReadGate(Gate gate)
{
    s_gate = std::move(gate);
}
