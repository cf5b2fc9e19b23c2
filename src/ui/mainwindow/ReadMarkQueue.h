#pragma once

#include <QHash>
#include <QList>
#include <QObject>

#include <atomic>
#include <functional>
#include <memory>

class QThreadPool;

// The read marks the window makes (a click on a row, Mark as Read/Unread):
// written here, one after another in the order given, on a thread of their
// own whose store connection waits for the store as the workers' do, a few
// tries each, so that the window's thread never waits for the disk or for
// another writer. Used from the window's thread only; the answers come
// there too.
class ReadMarkQueue : public QObject
{
    Q_OBJECT
public:
    // How often a mark is tried before it is given up (each try waits up to
    // StoreConnection::kBusyTimeoutMs for another writer).
    static constexpr int kTries = 3;

    // `stored`: whether the store keeps the mark; `latest`: whether no later
    // mark of the same first message was given after this one.
    using Done = std::function<void(bool stored, bool latest)>;

    explicit ReadMarkQueue(QObject *parent = nullptr);
    // Waits for the marks queued, one try each from now on.
    ~ReadMarkQueue() override;

    // Queues the read state of `ids` (the first one the message of the row
    // that shows the mark); `done` is called on the window's thread.
    void add(const QList<int> &ids, bool isRead, Done done);
    // Whether every mark given has been written or given up.
    bool isEmpty() const { return m_waiting == 0; }

private:
    std::unique_ptr<QThreadPool> m_pool;
    std::shared_ptr<std::atomic_bool> m_stopping;
    int m_waiting = 0;
    quint64 m_lastTicket = 0;
    QHash<int, quint64> m_latestOf;
};
