/*
 * Turns folder requests into counts and pages read through the one Manager instance, and sets up
 * the single-threaded lanes that such reads can run on. A count task first passes a process-wide
 * gate and then asks the store, while a page task asks at once. Rows are built afterwards from a
 * page of emails: their extra data is fetched in batches, then matched to each email by id. For
 * lanes the order is pick, then run: picking only chooses a lane, and the load it compares rises
 * when a task is queued. Gates have to be set before tasks start.
 */
#include "MainWindowHelper.h"

#include "Manager.h"
#include "NamedLogger.h"

#include <QSet>

static NamedLogger logger("MainWindowHelper");

namespace MainWindowHelper {

ThreadFuncArguments::ThreadFuncArguments(int profileId, int folderType, int folderId, int emailType,
    const QString &searchText, int sortColumn, int sortOrder, int page)
    : profileId(profileId)
    , folderType(folderType)
    , folderId(folderId)
    , emailType(emailType)
    , searchText(searchText)
    , sortColumn(sortColumn)
    , sortOrder(sortOrder)
    , page(page)
{
}

namespace {

Manager *manager()
{
    return Manager::instance();
}

// The request carries the order as a plain int, and the cast relies on Qt's values: 0 is
// ascending, 1 is descending.
Qt::SortOrder order(const ThreadFuncArguments &args)
{
    return Qt::SortOrder(args.sortOrder);
}

// The gate is created on first use and starts as an empty function, which tests false, so count
// tasks go straight on until one is set.
TaskGate &countTaskGate()
{
    static TaskGate gate;
    return gate;
}

// Kept apart from the other gate, so holding back the tree counts leaves the folder counts
// running, and the reverse.
TaskGate &treeCountTaskGate()
{
    static TaskGate gate;
    return gate;
}

void passGate(const ThreadFuncArguments &args)
{
    if (countTaskGate())
        countTaskGate()(args);
}

} // namespace

int emailCountByTypeThread(ThreadFuncArguments args)
{
    passGate(args);
    bool ok = false;
    return manager()->emailsCountGrouped(args.profileId, args.emailType, args.searchText, &ok, true);
}

QList<Email> emailListThread(ThreadFuncArguments args)
{
    bool ok = false;
    return manager()->emailsListGrouped(
        args.profileId, args.emailType, args.searchText, args.sortColumn, order(args), args.page, &ok, true);
}

int emailCountCustomFolderThread(ThreadFuncArguments args)
{
    // A gate that blocks holds the thread this task runs on, and the store is not asked before it
    // returns.
    passGate(args);
    bool ok = false;
    // The last argument goes with the kind of id passed: false for a custom folder's id, true
    // where an email type stands in the same place.
    return manager()->emailsCount(args.profileId, args.folderId, args.searchText, &ok, false);
}

QList<Email> emailListCustomFolderThread(ThreadFuncArguments args)
{
    bool ok = false;
    return manager()->emailsListGrouped(
        args.profileId, args.folderId, args.searchText, args.sortColumn, order(args), args.page, &ok, false);
}

int deletedEmailCountThread(ThreadFuncArguments args)
{
    passGate(args);
    bool ok = false;
    return manager()->deletedEmailsCountGrouped(args.profileId, args.searchText, &ok);
}

QList<Email> deletedEmailListThread(ThreadFuncArguments args)
{
    bool ok = false;
    return manager()->deletedEmailsListGrouped(
        args.profileId, args.searchText, args.sortColumn, order(args), args.page, &ok);
}

int spamEmailCountThread(ThreadFuncArguments args)
{
    passGate(args);
    bool ok = false;
    return manager()->spamEmailsCountGrouped(args.profileId, args.searchText, &ok);
}

QList<Email> spamEmailListThread(ThreadFuncArguments args)
{
    bool ok = false;
    return manager()->spamEmailsListGrouped(
        args.profileId, args.searchText, args.sortColumn, order(args), args.page, &ok);
}

int favoriteEmailCountThread(ThreadFuncArguments args)
{
    passGate(args);
    bool ok = false;
    return manager()->favoriteEmailsCount(args.profileId, args.searchText, &ok);
}

QList<Email> favoriteEmailListThread(ThreadFuncArguments args)
{
    bool ok = false;
    return manager()->favoriteEmailsList(args.profileId, args.searchText, args.sortColumn, order(args), args.page, &ok);
}

int importantEmailCountThread(ThreadFuncArguments args)
{
    passGate(args);
    bool ok = false;
    return manager()->importantEmailsCount(args.profileId, args.searchText, &ok);
}

QList<Email> importantEmailListThread(ThreadFuncArguments args)
{
    bool ok = false;
    return manager()->importantEmailsList(
        args.profileId, args.searchText, args.sortColumn, order(args), args.page, &ok);
}

int emailCountThread(ThreadFuncArguments args)
{
    if (treeCountTaskGate())
        treeCountTaskGate()(args);
    bool ok = false;
    // Tested before the switch because custom folder ids may equal the fixed ones: type 2 with id
    // 5 is the unread count of folder 5, not the spam count.
    if (args.folderType == 2)
        return manager()->unreadEmailsCountGrouped(args.profileId, args.folderId, &ok, false);
    // Folder ids are not email types: id 2 reads type 1, and id 3 reads type 3. Only id 1 counts
    // unread mail, ignoring the search text; the other cases pass the text on. An id without a
    // case, such as 4, gives 0.
    switch (args.folderId) {
    case 1:
        return manager()->unreadEmailsCountGrouped(args.profileId, 0, &ok, true);
    case 2:
        return manager()->emailsCount(args.profileId, 1, args.searchText, &ok, true);
    case 3:
        return manager()->emailsCount(args.profileId, 3, args.searchText, &ok, true);
    case 5:
        return manager()->spamEmailsCountGrouped(args.profileId, args.searchText, &ok);
    case 6:
        return manager()->deletedEmailsCountGrouped(args.profileId, args.searchText, &ok);
    case 7:
        return manager()->favoriteEmailsCount(args.profileId, args.searchText, &ok);
    case 8:
        return manager()->importantEmailsCount(args.profileId, args.searchText, &ok);
    default:
        return 0;
    }
}

void setCountTaskGate(TaskGate gate)
{
    countTaskGate() = std::move(gate);
}

void setTreeCountTaskGate(TaskGate gate)
{
    treeCountTaskGate() = std::move(gate);
}

TaskLanes::TaskLanes(int lanes)
{
    // At least one lane is made even for 0 or a negative count, since pick() and laneAt() index
    // the list without checking for an empty one.
    for (int i = 0; i < qMax(1, lanes); ++i) {
        Lane lane;
        lane.pool = std::make_unique<QThreadPool>();
        // One thread per lane makes its tasks run one after another on the same store connection,
        // and lets a single thread pointer stand for the lane in stopReadings().
        lane.pool->setMaxThreadCount(1);
        // The thread keeps its store connection (opening one derives the key).
        lane.pool->setExpiryTimeout(-1);
        // Shared with the queued tasks, each of which holds its own reference while it has to
        // count itself down.
        lane.pending = std::make_shared<QAtomicInt>(0);
        lane.thread = std::make_shared<LaneThread>();
        m_lanes.push_back(std::move(lane));
    }
}

TaskLanes::~TaskLanes()
{
    // Stopping comes first: otherwise the wait would last until the running reads and all queued
    // tasks had finished in full.
    stopReadings();
    waitForDone();
}

int TaskLanes::pick(bool stay)
{
    if (stay)
        return m_current;
    const int lanes = int(m_lanes.size());
    int best = m_current;
    // The search starts at the current lane and wraps round. With lane 0 current and pending
    // counts 2 and 1, no lane is idle and lane 1 wins; with 1 and 1, lane 0 is kept, as only a
    // strictly smaller count replaces it.
    for (int step = 0; step < lanes; ++step) {
        const int lane = (m_current + step) % lanes;
        const int pending = m_lanes.at(size_t(lane)).pending->loadAcquire();
        if (pending == 0) {
            best = lane;
            break;
        }
        if (pending < m_lanes.at(size_t(best)).pending->loadAcquire())
            best = lane;
    }
    // Later requests with `stay` follow this choice. Nothing is counted here, so a second pick
    // before run() sees the same load.
    m_current = best;
    return best;
}

void TaskLanes::prepare(int lane, std::function<void()> task)
{
    Lane &chosen = laneAt(lane);
    // The task holds the lane's shared state itself, and enter() both records the thread for
    // stopReadings() and refuses to run once the lane is stopped.
    QRunnable *runnable = QRunnable::create([state = chosen.thread, task = std::move(task)] {
        if (state->enter())
            task();
    });
    // The priority only reorders waiting tasks; one already running is finished first.
    chosen.pool->start(runnable, kPreparePriority);
}

void TaskLanes::waitForDone()
{
    for (Lane &lane : m_lanes)
        lane.pool->waitForDone();
}

void TaskLanes::stopReadings()
{
    for (Lane &lane : m_lanes) {
        // The flag is set before the thread is looked up, so that queued tasks are skipped while
        // the running one is interrupted. It is not cleared again: a stopped lane runs no further
        // tasks.
        lane.thread->stopped.storeRelease(1);
        // Null until the lane's first task has begun, when there is no reading to stop.
        if (const QThread *thread = lane.thread->thread.loadAcquire())
            Manager::stopCallerReading(thread);
    }
}

void openStoreConnection()
{
    manager()->openCallerStore();
}

std::vector<MappedFilesPreRead::Range> filesToReadAhead()
{
    return MappedFilesPreRead::mappedRanges({ "libQt5WebKit" });
}

int threadCountOf(const Email &email, const QHash<int, QString> &messageIds)
{
    // Example: own id A, references resolving to A, B, B and two unknown ones. A is left out, B
    // counts once, and the unknown ones share one empty entry, so the set holds 2 and the result
    // is 3.
    QSet<QString> distinct;
    for (int id : email.referencedEmailIds()) {
        const auto found = messageIds.constFind(id);
        if (found == messageIds.cend()) {
            distinct.insert(QString());
            continue;
        }
        if (*found == email.hdrMessageId())
            continue;
        distinct.insert(*found);
    }
    return distinct.size() + 1;
}

namespace {

// The received members of the Inbox rows whose own message was not received
// (the user's reply); the newest one's sender, subject, dates and text go to
// the row.
void fillMemberSenders(QList<MessageRow> &rows)
{
    const int received = 0; // EmailType of received mail
    // The members of all such rows are gathered first, so that one query serves the whole page.
    QList<int> members;
    for (const MessageRow &row : qAsConst(rows)) {
        if (row.email.type() != received)
            members.append(row.email.referencedEmailIds());
    }
    if (members.isEmpty())
        return;
    bool ok = false;
    const QHash<int, Email> headers = manager()->memberHeadersOfEmails(members, &ok);
    if (!ok)
        logger.error() << "Cannot read the conversation members of a page";
    for (MessageRow &row : rows) {
        if (row.email.type() == received)
            continue;
        const Email *newest = nullptr;
        // The sending date decides, and the received date stands in only when there is none.
        const auto dateOf = [](const Email &email) {
            return email.sendingDate().isNull() ? email.receivedDate() : email.sendingDate();
        };
        // Of the members in the Inbox, as the store sorts the row by it.
        for (int id : row.email.referencedEmailIds()) {
            const auto found = headers.constFind(id);
            if (found == headers.cend() || found->type() != received || found->customFolderId() > 0
                || found->isDeleted() || found->isSpam() || found->isCompletelyRemoved())
                continue;
            // On equal dates the member listed first stays. The pointer refers into `headers`,
            // which is const and outlives the loop, so it remains valid.
            if (!newest || dateOf(*found) > dateOf(*newest))
                newest = &*found;
        }
        // Without a received member in the Inbox the row keeps its empty member fields.
        if (!newest)
            continue;
        row.memberSender = newest->fromAddress();
        row.memberReceivedDate = newest->receivedDate();
        row.memberSendingDate = newest->sendingDate();
        // Its text is the row's preview as well.
        bool read = false;
        // One more read for each such row. If it fails, the sender and dates set above remain, and
        // subject, text and preview stay empty.
        const Email whole = manager()->emailRow(newest->id(), &read);
        if (read) {
            row.memberSubject = whole.subject();
            row.memberText = whole.emailText();
            row.memberPreview = whole.emailHtml().isEmpty() ? whole.emailText() : whole.emailHtml();
        }
    }
}

} // namespace

QList<MessageRow> messageRows(const QList<Email> &emails, bool inbox)
{
    QList<int> ids;
    QList<int> referenced;
    ids.reserve(emails.size());
    for (const Email &email : emails) {
        ids.append(email.id());
        referenced.append(email.referencedEmailIds());
    }
    bool ok = false;
    const QHash<int, QList<Address>> addresses = manager()->addressesOfEmails(ids, &ok);
    if (!ok)
        logger.error() << "Cannot read the recipients of a page";
    const QSet<int> withAttachments = manager()->emailIdsWithAttachments(ids, Attachment::FileAttachment, &ok);
    if (!ok)
        logger.error() << "Cannot read the attachment flags of a page";
    const QHash<int, QString> messageIds = manager()->messageIdsOfEmails(referenced, &ok);
    if (!ok)
        logger.error() << "Cannot read the conversations of a page";

    QList<MessageRow> rows;
    rows.reserve(emails.size());
    // Rows keep the order of `emails`. An id missing from a lookup gives an empty recipient list
    // or no attachment mark, so a partial result still yields one row per email.
    for (const Email &email : emails) {
        MessageRow row;
        row.email = email;
        row.addresses = addresses.value(email.id());
        row.threadCount = threadCountOf(email, messageIds);
        row.hasAttachments = withAttachments.contains(email.id());
        rows.append(row);
    }
    // Runs last because it works on the finished rows, and only the Inbox pays for its extra
    // reads.
    if (inbox)
        fillMemberSenders(rows);
    return rows;
}

} // namespace MainWindowHelper
