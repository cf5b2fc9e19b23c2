#pragma once

// The main window's folder requests and the pool tasks that answer them: each
// task takes its own copy of the request and returns a count or a page.

#include "Address.h"
#include "Email.h"
#include "MappedFilesPreRead.h"

#include <QAtomicInt>
#include <QAtomicPointer>
#include <QDateTime>
#include <QFuture>
#include <QFutureInterface>
#include <QHash>
#include <QList>
#include <QRunnable>
#include <QString>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent>

#include <functional>
#include <memory>
#include <vector>

namespace MainWindowHelper {

struct ThreadFuncArguments
{
    ThreadFuncArguments() = default;
    ThreadFuncArguments(int profileId, int folderType, int folderId, int emailType, const QString &searchText,
        int sortColumn, int sortOrder, int page);

    int profileId = 0;
    int folderType = 0;
    int folderId = 0;
    int emailType = 0;
    QString searchText;
    int sortColumn = -1;
    int sortOrder = 0;
    int page = 1;
};

int emailCountByTypeThread(ThreadFuncArguments args);
QList<Email> emailListThread(ThreadFuncArguments args);
int emailCountCustomFolderThread(ThreadFuncArguments args);
QList<Email> emailListCustomFolderThread(ThreadFuncArguments args);
int deletedEmailCountThread(ThreadFuncArguments args);
QList<Email> deletedEmailListThread(ThreadFuncArguments args);
int spamEmailCountThread(ThreadFuncArguments args);
QList<Email> spamEmailListThread(ThreadFuncArguments args);
int favoriteEmailCountThread(ThreadFuncArguments args);
QList<Email> favoriteEmailListThread(ThreadFuncArguments args);
int importantEmailCountThread(ThreadFuncArguments args);
QList<Email> importantEmailListThread(ThreadFuncArguments args);
// The number shown after a folder's name in the accounts tree.
int emailCountThread(ThreadFuncArguments args);

// One message of a page with what its row shows beside it.
struct MessageRow
{
    Email email;
    QList<Address> addresses;
    int threadCount = 1;
    bool hasAttachments = false;
    // For an Inbox conversation row whose message the user sent (a reply
    // standing for the conversation): the sender, subject, dates and text of
    // the conversation's newest received message in the Inbox, which the row
    // shows and the store sorts it by. Empty otherwise.
    QString memberSender;
    QString memberSubject;
    QDateTime memberReceivedDate;
    QDateTime memberSendingDate;
    // That message's text, and its HTML when it has one (else the text):
    // the row's text and preview.
    QString memberText;
    QString memberPreview;
};

// Runs in the page task: the recipients, the regular-attachment flags and
// the conversation sizes of a page, read in three batched store queries. A
// failed read leaves its part empty: no recipients, no attachment mark, and
// each referenced message counted with an empty Message-ID.
// For a page of the Inbox (`inbox`), a conversation row whose message the
// user sent gets the sender and received date of its newest received member.
QList<MessageRow> messageRows(const QList<Email> &emails, bool inbox = false);
// Opens the calling lane thread's store connection, as its first request
// would (opening one derives the key).
void openStoreConnection();

// The files the window runs from (libraries, fonts), the web engine's ahead:
// what the window reads into the page cache after its first page.
std::vector<MappedFilesPreRead::Range> filesToReadAhead();

// The conversation size of a message: its distinct referenced Message-IDs
// (a message not in `messageIds` counts with an empty one), those equal to
// its own left out, plus 1.
int threadCountOf(const Email &email, const QHash<int, QString> &messageIds);

// Called at the start of every count task with its request; lets a test hold
// a task back. Not thread-safe to change while tasks run.
using TaskGate = std::function<void(const ThreadFuncArguments &)>;
void setCountTaskGate(TaskGate gate);
// The same for the counts of the accounts tree (emailCountThread).
void setTreeCountTaskGate(TaskGate gate);

// The threads of a window's folder requests. Every thread reads through a
// store connection of its own, and a connection keeps what it read (the
// conversation grouping of a folder, the decrypted pages) only for itself:
// the count, the page and the tree counts of one request run on one lane, so
// the page and the counts find what the count task read. A new request stays
// on the lane of the last one while that lane runs no other request of the
// user's (its tree counts wait behind the new request), so a folder clicked
// early in the start reads the grouping that lane already holds instead of
// a second copy on another; a request that is slow on one lane never holds up
// the next folder, which takes an idle lane. Used from the GUI thread only.
class TaskLanes
{
public:
    explicit TaskLanes(int lanes = 2);
    // Stops the lanes' readings (stopReadings) and waits for every task.
    ~TaskLanes();

    // The lane for a new request: the last one picked when it runs no
    // request or when the request is to follow there (`stay`), else another
    // idle one, else the one with the fewest requests.
    int pick(bool stay = false);
    // The lane picked last (where the shown folder's reads are).
    int current() const { return m_current; }

    // A task of a request of the user's: counted for pick(), and run ahead of
    // the lane's background tasks that have not started yet.
    template <typename Task> auto run(int lane, Task task) -> QFuture<decltype(task())>
    {
        Lane &chosen = laneAt(lane);
        std::shared_ptr<QAtomicInt> pending = chosen.pending;
        pending->ref();
        return start(chosen, kRequestPriority, [pending, task]() {
            struct Done
            {
                QAtomicInt *pending;
                ~Done() { pending->deref(); }
            } done { pending.get() };
            return task();
        });
    }
    // A task nobody waits for (the counts of the accounts tree): not counted
    // for pick(), and run after the requests queued on the lane.
    template <typename Task> auto runInBackground(int lane, Task task) -> QFuture<decltype(task())>
    {
        return start(laneAt(lane), kBackgroundPriority, std::move(task));
    }
    // Runs `task` on the lane ahead of the requests that follow it, without
    // counting it as one of the lane's tasks for pick().
    void prepare(int lane, std::function<void()> task);
    void waitForDone();
    // Nobody takes the results any more: what the lanes' store connections
    // read now stops within milliseconds (their statements fail), and a task
    // that has not begun yet is not run (its future gets a default result).
    void stopReadings();

private:
    static constexpr int kBackgroundPriority = 0;
    static constexpr int kRequestPriority = 1;
    static constexpr int kPreparePriority = 2;

    // What a lane's tasks and stopReadings() share.
    struct LaneThread
    {
        QAtomicPointer<QThread> thread; // the lane's one thread, once a task ran
        QAtomicInt stopped;
        // At the begin of a task on the lane's thread: whether it is to run.
        bool enter()
        {
            thread.storeRelease(QThread::currentThread());
            return !stopped.loadAcquire();
        }
    };

    struct Lane
    {
        std::unique_ptr<QThreadPool> pool;
        std::shared_ptr<QAtomicInt> pending;
        std::shared_ptr<LaneThread> thread;
    };

    template <typename Result, typename Task> class LaneTask : public QRunnable
    {
    public:
        LaneTask(std::shared_ptr<LaneThread> lane, Task task)
            : m_lane(std::move(lane))
            , m_task(std::move(task))
        {
            m_promise.reportStarted();
        }
        QFuture<Result> future() { return m_promise.future(); }
        void run() override
        {
            if (m_lane->enter())
                m_promise.reportResult(m_task());
            else
                m_promise.reportResult(Result());
            m_promise.reportFinished();
        }

    private:
        std::shared_ptr<LaneThread> m_lane;
        QFutureInterface<Result> m_promise;
        Task m_task;
    };

    template <typename Task> static auto start(Lane &lane, int priority, Task task) -> QFuture<decltype(task())>
    {
        auto *runnable = new LaneTask<decltype(task()), Task>(lane.thread, std::move(task));
        const auto future = runnable->future();
        lane.pool->start(runnable, priority);
        return future;
    }
    Lane &laneAt(int lane) { return m_lanes.at(size_t(qBound(0, lane, int(m_lanes.size()) - 1))); }

    std::vector<Lane> m_lanes;
    int m_current = 0;
};

} // namespace MainWindowHelper
