#pragma once

// The main window's folder requests and the pool tasks that answer them: each
// task takes its own copy of the request and returns a count or a page.

#include "Address.h"
#include "Email.h"

#include <QAtomicInt>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QString>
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
};

// Runs in the page task: the recipients, the regular-attachment flags and
// the conversation sizes of a page, read in three batched store queries. A
// failed read leaves its part empty: no recipients, no attachment mark, and
// each referenced message counted with an empty Message-ID.
QList<MessageRow> messageRows(const QList<Email> &emails);
// Opens the calling lane thread's store connection, as its first request
// would (opening one derives the key).
void openStoreConnection();

// The conversation size of a message: its distinct referenced Message-IDs
// (a message not in `messageIds` counts with an empty one), those equal to
// its own left out, plus 1.
int threadCountOf(const Email &email, const QHash<int, QString> &messageIds);

// Called at the start of every count task with its request; lets a test hold
// a task back. Not thread-safe to change while tasks run.
using TaskGate = std::function<void(const ThreadFuncArguments &)>;
void setCountTaskGate(TaskGate gate);

// The threads of a window's folder requests. Every thread reads through a
// store connection of its own, and a connection keeps what it read (the
// conversation grouping of a folder, the decrypted pages) only for itself:
// the count, the page and the tree counts of one request run on one lane, so
// the page and the counts find what the count task read. A new request takes
// an idle lane, so a count that is slow on one lane never holds up the next
// folder. Used from the GUI thread only.
class TaskLanes
{
public:
    explicit TaskLanes(int lanes = 2);
    // Waits for every task.
    ~TaskLanes();

    // The lane for a new request: the last one picked when it is idle, else
    // another idle one, else the one with the fewest tasks.
    int pick();
    // The lane picked last (where the shown folder's reads are).
    int current() const { return m_current; }

    template <typename Task> auto run(int lane, Task task) -> QFuture<decltype(task())>
    {
        Lane &chosen = m_lanes.at(size_t(qBound(0, lane, int(m_lanes.size()) - 1)));
        std::shared_ptr<QAtomicInt> pending = chosen.pending;
        pending->ref();
        return QtConcurrent::run(chosen.pool.get(), [pending, task]() {
            struct Done
            {
                QAtomicInt *pending;
                ~Done() { pending->deref(); }
            } done { pending.get() };
            return task();
        });
    }
    // Runs `task` on the lane ahead of the requests that follow it, without
    // counting it as one of the lane's tasks for pick().
    void prepare(int lane, std::function<void()> task);
    void waitForDone();

private:
    struct Lane
    {
        std::unique_ptr<QThreadPool> pool;
        std::shared_ptr<QAtomicInt> pending;
    };
    std::vector<Lane> m_lanes;
    int m_current = 0;
};

} // namespace MainWindowHelper
