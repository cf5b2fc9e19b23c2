// Grouping again after a change: the folder, state and dates of every row
// from the folder index, the headers of new rows by id, and the rest from
// what the workspace kept.

#include "ConversationGrouping_p.h"
#include "ConversationWorkspace_p.h"
#include "LargePages.h"

#include "PassingPages_p.h"
#include "SqlCipherCursor.h"

#include <QHash>
#include <QSqlDatabase>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

using namespace ConversationRows;
using Workspace = ConversationGrouping::Workspace;

namespace {

// The narrow scan: what can change after a row is written, from the folder
// index alone. The flags of the full scan are worked out here rather than by
// the statement, which costs as much per row as reading the index.
const char kNarrowScan[] = "SELECT id, custom_folder_id, sending_date, received_date, is_deleted, is_spam, "
                           "is_completely_removed, type, is_read FROM email WHERE profile_id = :profile_id";

enum NarrowColumn {
    NarrowIdColumn,
    NarrowCustomFolderColumn,
    NarrowSendingDateColumn,
    NarrowReceivedDateColumn,
    NarrowDeletedColumn,
    NarrowSpamColumn,
    NarrowRemovedColumn,
    NarrowTypeColumn,
    NarrowReadColumn,
};

// Headers of rows the kept ones lack, by id. More new rows than this are
// read by the full scan.
constexpr int kMaxFetched = 2000;
constexpr int kIdsPerStatement = 500;

// One read transaction on the connection for the statements of a refresh,
// so that what they read belongs to one state of the store.
class ReadTransaction
{
public:
    explicit ReadTransaction(const QSqlDatabase &db)
        : m_db(db)
    {
        m_begun = run("BEGIN");
    }
    ~ReadTransaction()
    {
        if (m_begun)
            run("COMMIT");
    }
    bool begun() const { return m_begun; }

private:
    bool run(const char *statement)
    {
        SqlCipherCursor cursor(m_db);
        if (!cursor.prepare(QLatin1String(statement)))
            return false;
        cursor.next();
        return !cursor.lastError().isValid();
    }

    QSqlDatabase m_db;
    bool m_begun = false;
};

// What another connection of the process compares to tell that it reads the
// commits a reading of `db` read (SqlCipherDriver::commitsBegun): the count
// of commits ended before that reading began. Empty where the connection is
// not in WAL mode.
QByteArray versionBefore(const QSqlDatabase &db)
{
    return SqlCipherDriver::usesWal(db) ? QByteArray::number(SqlCipherDriver::commitsEnded()) : QByteArray();
}

// Whether a reading of `db` that has begun (taken its snapshot) reads the
// commits of the reading that `version` (versionBefore) was taken for: no
// commit of the process came in between, nor is one on its way.
bool readsVersion(const QSqlDatabase &db, const QByteArray &version)
{
    return !version.isEmpty() && SqlCipherDriver::usesWal(db)
        && QByteArray::number(SqlCipherDriver::commitsBegun()) == version;
}

// The statement of `columns` for the rows of `ids`, which are integers.
QString byIds(const char *columns, const std::vector<int> &ids, size_t begin, size_t end)
{
    QString text = QLatin1String("SELECT id, ") + QLatin1String(columns) + QLatin1String(" FROM email WHERE id IN (");
    for (size_t i = begin; i < end; ++i) {
        if (i > begin)
            text += QLatin1Char(',');
        text += QString::number(ids[i]);
    }
    return text + QLatin1Char(')');
}

} // namespace

QString ConversationGrouping::narrowStatement()
{
    return QLatin1String(kNarrowScan);
}

quint8 ConversationGrouping::flagsOf(Scan scan, int type, quint32 state)
{
    const bool deleted = state & Deleted;
    const bool spam = state & Spam;
    const bool removed = state & Removed;
    const bool hasFolder = state & InCustomFolder;
    bool inFolder = false;
    switch (scan) {
    case Scan::Standard:
        inFolder = !hasFolder && !spam && !deleted && !removed;
        break;
    case Scan::Custom:
        inFolder = hasFolder && !spam && !deleted && !removed;
        break;
    case Scan::Spam:
        inFolder = spam && !deleted && !removed;
        break;
    case Scan::Trash:
        inFolder = deleted && !removed;
        break;
    }
    return quint8((inFolder ? InFolder : 0) | (scan == Scan::Spam && spam && !removed ? SpamList : 0)
        | (state & Read ? 0 : Unread) | (scan == Scan::Standard && qint64(state >> TypeShift) == type ? OfType : 0)
        | (hasFolder ? HasCustomFolder : 0));
}

ConversationGrouping::Refresh ConversationGrouping::refresh(const QSqlDatabase &db, Scan scan, int profileId, int type,
    Workspace &workspace, const SqlCipherDriver::ContentMark &mark, bool *overtaken)
{
    if (overtaken)
        *overtaken = false;
    if (!workspace.headersKept)
        return Refresh::Full;
    // Nothing changed since the last reading of every row: the tree's
    // counts of the other folders and a folder clicked at the start group
    // in memory. Nor is the start's reading read again for the commits
    // that came after it (a download run's batches) when the caller takes
    // the store as of that reading.
    if (statesCurrent(db, workspace, mark)) {
        reflagKeptRows(scan, type, workspace);
    } else if (overtaken && workspace.statesKept && workspace.statesOfStart) {
        *overtaken = true;
        reflagKeptRows(scan, type, workspace);
    } else if (!readStates(db, scan, profileId, type, workspace, mark)) {
        return Refresh::Full;
    }
    pick(scan == Scan::Standard, scan == Scan::Standard && type == kReceivedType, workspace);
    return Refresh::Done;
}

bool ConversationGrouping::readStates(
    const QSqlDatabase &db, int profileId, Workspace &workspace, const SqlCipherDriver::ContentMark &mark, bool ofStart)
{
    const bool read = workspace.headersKept
        && (statesCurrent(db, workspace, mark)
            || readStates(db, Scan::Standard, profileId, kReceivedType, workspace, mark));
    if (read && ofStart)
        workspace.statesOfStart = true;
    return read;
}

bool ConversationGrouping::statesCurrent(
    const QSqlDatabase &db, const Workspace &workspace, const SqlCipherDriver::ContentMark &mark)
{
    if (!workspace.statesKept || !mark.isValid())
        return false;
    if (mark == workspace.statesMark)
        return true;
    // Read on another connection (the workspace is shared by the store's
    // connections): the same commits of the store.
    if (workspace.statesVersion.isEmpty() || mark.schemaVersion != workspace.statesMark.schemaVersion)
        return false;
    ReadTransaction transaction(db);
    SqlCipherCursor schema(db);
    if (!transaction.begun() || !schema.prepare(QStringLiteral("PRAGMA schema_version")) || !schema.next()
        || schema.type(0) != SqlCipherCursor::Integer || schema.integer(0) != mark.schemaVersion)
        return false;
    return readsVersion(db, workspace.statesVersion);
}

bool ConversationGrouping::readStates(const QSqlDatabase &db, Scan scan, int profileId, int type, Workspace &workspace,
    const SqlCipherDriver::ContentMark &mark)
{
    forgetStates(workspace);
    // The narrow scan passes the whole folder index once, on a connection
    // (a lane's, after each batch of a burst of arrivals) that would keep
    // those pages for as long as it lives.
    const PassingPages pages(db);
    ReadTransaction transaction(db);
    // Before the transaction's first reading takes its snapshot.
    const QByteArray version = versionBefore(db);
    if (!transaction.begun())
        return false;
    clearRows(workspace);
    const auto file = [&workspace](const Pending &row) { return fileRow(workspace, row); };
    return readNarrowRows(db, scan, profileId, type, workspace.values, file)
        && finishStates(db, workspace, mark, version);
}

bool ConversationGrouping::readStatesBeside(const QSqlDatabase &db, int profileId, Workspace &workspace,
    const SqlCipherDriver::ContentMark &mark, const std::function<bool()> &restored, size_t expectedRows)
{
    // The rows wait in a buffer of their own, with their values, until the
    // workspace is this reading's: nothing of it is touched before.
    // (An id count far above any account's rows, after years of ids given
    // out, reserves no more than a large account needs: the buffer grows.)
    std::vector<Pending> rows;
    LargePages::reserve(rows, std::min(expectedRows, size_t(1) << 22));
    SortValues values;
    const PassingPages pages(db);
    ReadTransaction transaction(db);
    const QByteArray version = versionBefore(db);
    const bool read = transaction.begun()
        && readNarrowRows(db, Scan::Standard, profileId, kReceivedType, values, [&rows](const Pending &row) {
               rows.push_back(row);
               return true;
           });
    // Nobody takes the states after a quit meanwhile (a stop of `db`).
    if (!restored() || !read || !workspace.headersKept || SqlCipherDriver::readingStopped(db))
        return false;
    forgetStates(workspace);
    clearRows(workspace);
    workspace.values = std::move(values);
    for (const Pending &row : rows) {
        if (!fileRow(workspace, row))
            return false;
    }
    std::vector<Pending>().swap(rows);
    if (!finishStates(db, workspace, mark, version))
        return false;
    workspace.statesOfStart = true;
    return true;
}

void ConversationGrouping::forgetStates(Workspace &workspace)
{
    workspace.statesKept = false;
    workspace.statesOfStart = false;
    workspace.statesVersion.clear();
}

bool ConversationGrouping::finishStates(
    const QSqlDatabase &db, Workspace &workspace, const SqlCipherDriver::ContentMark &mark, const QByteArray &version)
{
    if (!learnPendingHeaders(db, workspace))
        return false;
    // References of rows gone since the numbers were cleared are dropped by
    // the next full reading.
    if (workspace.references.size() > 2 * workspace.liveReferences + (1 << 16))
        return false;
    orderLikeTheScan(workspace);
    if (!orderTies(db, workspace))
        return false;
    workspace.statesKept = mark.isValid();
    workspace.statesMark = mark;
    // Of the read transaction the rows came from, so that another
    // connection tells that no commit came in between.
    if (workspace.statesKept)
        workspace.statesVersion = version;
    return true;
}

void ConversationGrouping::reflagKeptRows(Scan scan, int type, Workspace &workspace)
{
    for (size_t i = 0; i < workspace.messages.size(); ++i)
        workspace.messages[i].flags = flagsOf(scan, type, workspace.messageStates[i]);
    for (size_t i = 0; i < workspace.singles.size(); ++i)
        workspace.singles[i].flags = quint8(flagsOf(scan, type, workspace.singleStates[i]) | Single);
}

bool ConversationGrouping::placeRowUnderHeaders(Workspace &workspace, const Pending &row, const Header &header)
{
    if (header.messageId == kNoMessageIdHeader) {
        workspace.singles.push_back(
            { row.id, row.customFolderId, quint8(row.flags | Single), row.sending, row.received });
        workspace.singleStates.push_back(row.state);
        return true;
    }
    if (header.messageId < 0)
        return false;
    workspace.received.push_back(row.received);
    const int receivedAt = int(workspace.received.size()) - 1;
    workspace.messages.push_back({ row.id, header.messageId, header.referencesBegin, header.referencesCount,
        header.referencesLength, row.customFolderId, receivedAt, row.flags, row.sending });
    workspace.messageStates.push_back(row.state);
    workspace.liveReferences += size_t(header.referencesCount);
    return true;
}

void ConversationGrouping::clearRows(Workspace &workspace)
{
    workspace.values = SortValues();
    workspace.messageStates.clear();
    workspace.singleStates.clear();
    workspace.messages.clear();
    workspace.received.clear();
    workspace.singles.clear();
    workspace.pending.clear();
    workspace.liveReferences = 0;
    // About one row per id known, and room for the rows that arrived since:
    // the buffers do not grow (copy and touch new memory) row by row, as
    // they would in the first refresh of a process that started from saved
    // headers.
    const size_t expected = Workspace::withRoom(workspace.headers.size());
    LargePages::reserve(workspace.messages, expected);
    LargePages::reserve(workspace.messageStates, expected);
    LargePages::reserve(workspace.received, expected);
}

bool ConversationGrouping::fileRow(Workspace &workspace, const Pending &row)
{
    const Header *header = workspace.headerOf(row.id);
    if (!header || header->messageId == kUnknownHeader) {
        if (int(workspace.pending.size()) >= kMaxFetched)
            return false;
        workspace.pending.push_back(row);
        return true;
    }
    return placeRowUnderHeaders(workspace, row, *header);
}

bool ConversationGrouping::readNarrowRows(const QSqlDatabase &db, Scan scan, int profileId, int type,
    SortValues &values, const std::function<bool(const Pending &)> &take)
{
    ++s_narrowReadings;
    SqlCipherCursor rows(db);
    if (!rows.prepare(narrowStatement()))
        return false;
    rows.bindValue(QStringLiteral(":profile_id"), profileId);
    while (rows.next()) {
        // The values the full scan's conditions test, of the forms that
        // make them plain comparisons; any other form goes to the full scan.
        Pending row;
        qint64 folder = -1;
        if (!stateOf(rows,
                { NarrowCustomFolderColumn, NarrowDeletedColumn, NarrowSpamColumn, NarrowRemovedColumn,
                    NarrowTypeColumn, NarrowReadColumn },
                &row.state, &folder))
            return false;
        const bool hasFolder = folder >= 0;
        row.id = int(rows.integer(NarrowIdColumn));
        row.flags = flagsOf(scan, type, row.state);
        row.customFolderId = hasFolder ? int(folder) : 0;
        row.sending = values.read(rows, NarrowSendingDateColumn);
        row.received = values.read(rows, NarrowReceivedDateColumn);
        if (!take(row))
            return false;
    }
    return !rows.lastError().isValid();
}

bool ConversationGrouping::learnPendingHeaders(const QSqlDatabase &db, Workspace &workspace)
{
    const std::vector<Pending> &pending = workspace.pending;
    if (pending.empty())
        return true;
    const size_t rowCount = workspace.messages.size() + workspace.singles.size() + pending.size();
    std::vector<int> &ids = workspace.ids;
    ids.clear();
    for (const Pending &row : pending)
        ids.push_back(row.id);
    for (size_t begin = 0; begin < ids.size(); begin += kIdsPerStatement) {
        SqlCipherCursor rows(db);
        if (!rows.prepare(byIds("hdr_message_id, hdr_references, ifnull(length(hdr_references), -1)", ids, begin,
                std::min(ids.size(), begin + kIdsPerStatement))))
            return false;
        while (rows.next()) {
            Header header;
            if (!workspace.learn(rows, 1, 2, 3, header) || !workspace.keep(int(rows.integer(0)), header, rowCount))
                return false;
        }
        if (rows.lastError().isValid())
            return false;
    }
    ++workspace.headersGeneration;
    if (workspace.unsaved >= 0)
        workspace.unsaved += int(pending.size());
    for (const Pending &row : pending) {
        const Header *header = workspace.headerOf(row.id);
        if (!header || header->messageId == kUnknownHeader || !placeRowUnderHeaders(workspace, row, *header))
            return false;
    }
    return true;
}

namespace {

// The folder columns of a message in the order of the full scan's index,
// from its state and its user folder (an id up to 0xfffffffe, kept as int).
qint64 folderOrderOf(const Row &row, quint32 state)
{
    const qint64 folder = (state & InCustomFolder) ? qint64(quint32(row.customFolderId)) + 1 : 0;
    return (folder << 19) + (qint64((state & Deleted) != 0) << 18) + (qint64((state & Spam) != 0) << 17)
        + (qint64((state & Removed) != 0) << 16) + qint64(state >> TypeShift);
}

// The order of the full scan's index between two keys of a refresh, as far
// as the folder index tells it: newest first, the longer References first,
// then by the folder columns and the Message-ID; 0 for a tie.
int compareIndexed(const SortKey &x, const SortKey &y, const std::vector<Row> &messages,
    const std::vector<quint32> &states, const SortValues &values, const Numbers &numbers)
{
    const int dates = compareDates(x, y, messages, values);
    if (dates != 0)
        return dates;
    const qint64 xFolder = folderOrderOf(messages[size_t(x.index)], states[size_t(x.index)]);
    const qint64 yFolder = folderOrderOf(messages[size_t(y.index)], states[size_t(y.index)]);
    if (xFolder != yFolder)
        return xFolder < yFolder ? -1 : 1;
    const int xId = messages[size_t(x.index)].messageId;
    const int yId = messages[size_t(y.index)].messageId;
    if (xId == yId)
        return 0;
    const SqlCipherCursor::Bytes a = numbers.key(xId);
    const SqlCipherCursor::Bytes b = numbers.key(yId);
    const int bytes = std::memcmp(a.data, b.data, size_t(std::min(a.size, b.size)));
    if (bytes != 0)
        return bytes < 0 ? -1 : 1;
    return a.size < b.size ? -1 : 1;
}

// Calls `run(begin, end)` for each run of keys that the folder index cannot order.
template <typename Run> void forEachTie(const Workspace &workspace, Run run)
{
    const std::vector<SortKey> &keys = workspace.keys;
    for (size_t begin = 0, end = 0; begin < keys.size(); begin = end) {
        end = begin + 1;
        while (end < keys.size()
            && compareIndexed(keys[begin], keys[end], workspace.messages, workspace.messageStates, workspace.values,
                   workspace.numbers)
                == 0)
            ++end;
        if (end - begin > 1)
            run(begin, end);
    }
}

} // namespace

void ConversationGrouping::orderLikeTheScan(Workspace &workspace)
{
    const std::vector<Row> &messages = workspace.messages;
    std::vector<SortKey> &keys = workspace.keys;
    keys.clear();
    keys.reserve(messages.size());
    for (size_t i = 0; i < messages.size(); ++i) {
        const Row &row = messages[i];
        keys.push_back({ row.sending.payload, row.referencesLength, int(i), row.sending.form == SortValue::Date });
    }
    std::sort(keys.begin(), keys.end(), [&](const SortKey &x, const SortKey &y) {
        const int order = compareIndexed(x, y, messages, workspace.messageStates, workspace.values, workspace.numbers);
        return order != 0 ? order < 0 : messages[size_t(x.index)].id < messages[size_t(y.index)].id;
    });
}

bool ConversationGrouping::orderTies(const QSqlDatabase &db, Workspace &workspace)
{
    const std::vector<Row> &messages = workspace.messages;
    std::vector<int> &ties = workspace.ids;
    ties.clear();
    forEachTie(workspace, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i)
            ties.push_back(messages[size_t(workspace.keys[i].index)].id);
    });
    if (ties.empty())
        return true;
    // Copies of one message in one folder come in the index by the
    // received date, the read state, the References and the id, read for
    // them alone.
    SortValues tieValues;
    QHash<int, std::pair<SortValue, SortValue>> tieKeys; // the received date and the References
    for (size_t begin = 0; begin < ties.size(); begin += kIdsPerStatement) {
        SqlCipherCursor rows(db);
        if (!rows.prepare(
                byIds("received_date, hdr_references", ties, begin, std::min(ties.size(), begin + kIdsPerStatement))))
            return false;
        while (rows.next())
            tieKeys.insert(int(rows.integer(0)), { tieValues.read(rows, 1), tieValues.read(rows, 2) });
        if (rows.lastError().isValid())
            return false;
    }
    if (tieKeys.size() != int(ties.size()))
        return false;
    std::vector<SortKey> &keys = workspace.keys;
    forEachTie(workspace, [&](size_t begin, size_t end) {
        std::sort(keys.begin() + long(begin), keys.begin() + long(end), [&](const SortKey &x, const SortKey &y) {
            const Row &a = messages[size_t(x.index)];
            const Row &b = messages[size_t(y.index)];
            const auto &aKeys = tieKeys[a.id];
            const auto &bKeys = tieKeys[b.id];
            const int dates = tieValues.compare(aKeys.first, bKeys.first, false);
            if (dates != 0)
                return dates < 0;
            // is_read, 0 or 1: the unread first.
            if ((a.flags & Unread) != (b.flags & Unread))
                return (a.flags & Unread) != 0;
            const int references = tieValues.compare(aKeys.second, bKeys.second, false);
            if (references != 0)
                return references < 0;
            return a.id < b.id;
        });
    });
    return true;
}
