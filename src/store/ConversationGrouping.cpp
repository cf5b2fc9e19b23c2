// Grouping in memory: Message-IDs and references become small integers as
// they are read, and dates of the store's form numbers, so filing, sorting
// and picking the representatives touch no strings.

#include "ConversationGrouping_p.h"
#include "ConversationWorkspace_p.h"

#include "FileUtils.h"
#include "LargePages.h"
#include "SqlCipherCursor.h"

#include <QHash>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <numeric>
#include <utility>
#include <vector>

namespace {

// The account's messages. What the views test comes as one number of flag
// bits (see Flag): the scan's folder condition (%1), the Spam list's (%2),
// unread, of the standard folder's type (:type), a user folder, no
// Message-ID, and from bit 7 on the storage class of the sending date (as
// SqlCipherCursor::ValueType), so that a row costs few calls into the
// library. The email_thread index holds every column read here, so the scan
// does not touch the message rows.
const char kScan[]
    = "SELECT id, hdr_message_id, hdr_references, ((%1) IS 1) + 2 * ((%2) IS 1) + 4 * ((is_read = 0) IS 1) + 8 * "
      "((type = :type) IS 1) + 32 * (typeof(custom_folder_id) = 'integer') + 64 * (hdr_message_id IS NULL) + 128 * "
      "(CASE typeof(sending_date) WHEN 'integer' THEN 1 WHEN 'real' THEN 2 WHEN 'text' THEN 3 WHEN 'blob' THEN 4 "
      "ELSE 5 END) AS flags, custom_folder_id, sending_date, received_date, ifnull(length(hdr_references), -1) AS "
      "references_length, is_deleted, is_spam, is_completely_removed, type, is_read FROM email WHERE profile_id = "
      ":profile_id";

// Bits of the flags column beyond those kept (Flag).
constexpr int kNoMessageId = 64;
constexpr int kSendingTypeShift = 7;

const char kScanStandard[]
    = "custom_folder_id is NULL AND is_spam = 0 AND is_deleted = 0 AND is_completely_removed = 0";
const char kScanCustom[]
    = "custom_folder_id is not NULL AND is_spam = 0 AND is_deleted = 0 AND is_completely_removed = 0";
const char kScanSpam[] = "is_spam = 1 AND is_deleted = 0 AND is_completely_removed = 0";
const char kScanTrash[] = "is_deleted = 1 AND is_completely_removed = 0";
const char kSpamList[] = "is_spam = 1 AND is_completely_removed = 0";

enum Column {
    IdColumn,
    MessageIdColumn,
    ReferencesColumn,
    FlagsColumn,
    CustomFolderColumn,
    SendingDateColumn,
    ReceivedDateColumn,
    ReferencesLengthColumn,
    DeletedColumn,
    SpamColumn,
    RemovedColumn,
    TypeColumn,
    ReadColumn,
};

} // namespace

using namespace ConversationRows;

namespace {
std::atomic<quint64> s_fullReadings { 0 };
}

std::atomic<quint64> ConversationGrouping::s_narrowReadings { 0 };

quint64 ConversationGrouping::narrowReadings()
{
    return s_narrowReadings.load();
}

quint64 ConversationGrouping::fullReadings()
{
    return s_fullReadings.load();
}

void ConversationGrouping::WorkspaceDeleter::operator()(Workspace *workspace) const
{
    delete workspace;
}

ConversationGrouping::WorkspacePointer ConversationGrouping::newWorkspace()
{
    return WorkspacePointer(new Workspace);
}

void ConversationGrouping::prepareHeaders(Workspace &workspace, bool keep, quint64 connection, qint64 schema)
{
    // Rows written inside a transaction may be rolled back and their ids
    // given again: headers read there are not kept.
    if (!keep || connection != workspace.headersConnection || schema != workspace.headersSchema)
        workspace.forgetHeaders();
    workspace.keepHeaders = keep;
    workspace.headersConnection = connection;
    workspace.headersSchema = schema;
}

size_t ConversationGrouping::keptBytes(const Workspace &workspace)
{
    return workspace.headers.capacity() * sizeof(Header) + workspace.references.capacity() * sizeof(int)
        + workspace.numbers.placeBytes();
}

QString ConversationGrouping::scanStatement(Scan scan)
{
    const char *condition = kScanStandard;
    switch (scan) {
    case Scan::Standard:
        break;
    case Scan::Custom:
        condition = kScanCustom;
        break;
    case Scan::Spam:
        condition = kScanSpam;
        break;
    case Scan::Trash:
        condition = kScanTrash;
        break;
    }
    return QLatin1String(kScan).arg(QLatin1String(condition), QLatin1String(scan == Scan::Spam ? kSpamList : "0"));
}

bool ConversationGrouping::read(SqlCipherCursor &rows, Scan scan, int type, Workspace &workspace, size_t expectedRows,
    const SqlCipherDriver::ContentMark &mark, int firstId)
{
    ++s_fullReadings;
    // The rows read here are the scan's alone.
    workspace.statesKept = false;
    workspace.statesOfStart = false;
    workspace.statesVersion.clear();
    // The buffers keep their memory from the last grouping.
    std::vector<Row> &messages = workspace.messages;
    std::vector<SortValue> &received = workspace.received;
    std::vector<Candidate> &singles = workspace.singles;
    std::vector<int> &references = workspace.references;
    SortValues &values = workspace.values;
    Numbers &numbers = workspace.numbers;
    // Each row brings about one new Message-ID; the numbers a grouping
    // before gave are the better guess.
    const size_t expected = std::max(expectedRows, size_t(numbers.count()));
    numbers.clear(int(std::min(std::max(expected, size_t(1) << 14), size_t(1) << 26)));
    values = SortValues();
    messages.clear();
    received.clear();
    singles.clear();
    references.clear();
    LargePages::reserve(messages, expected);
    LargePages::reserve(received, expected);
    LargePages::reserve(references, expected * 2);
    // While headers are kept, every row's References are read, as the row
    // may enter the folder later.
    workspace.forgetHeaders();
    bool keep = workspace.keepHeaders;
    workspace.headersBase = std::max(firstId, 0);
    if (keep)
        LargePages::reserve(workspace.headers, expected + 1);
    // With the headers, the state of every row, so that another scan of the
    // account groups in memory while nothing changed (refresh).
    std::vector<quint32> &messageStates = workspace.messageStates;
    std::vector<quint32> &singleStates = workspace.singleStates;
    messageStates.clear();
    singleStates.clear();
    bool keepStates = keep;
    if (keepStates)
        LargePages::reserve(messageStates, expected);
    size_t count = 0;

    while (rows.next()) {
        ++count;
        // The id is the rowid: never NULL.
        const int id = int(rows.integer(IdColumn));
        const int bits = int(rows.integer(FlagsColumn));
        quint32 state = 0;
        if (keepStates) {
            qint64 folder = -1;
            keepStates = stateOf(rows,
                { CustomFolderColumn, DeletedColumn, SpamColumn, RemovedColumn, TypeColumn, ReadColumn }, &state,
                &folder);
        }
        const quint8 flags = quint8(bits & (kNoMessageId - 1));
        const int customFolderId = (flags & HasCustomFolder) ? int(rows.integer(CustomFolderColumn)) : 0;
        const SortValue sending
            = values.read(rows, SendingDateColumn, SqlCipherCursor::ValueType(bits >> kSendingTypeShift));
        // The received date is a key of its own, and the one of a missing sending date.
        const SortValue receivedDate = values.read(rows, ReceivedDateColumn);
        if (bits & kNoMessageId) {
            singles.push_back({ id, customFolderId, quint8(flags | Single), sending, receivedDate });
            singleStates.push_back(state);
            if (keep) {
                Header header;
                header.messageId = kNoMessageIdHeader;
                keep = workspace.keep(id, header, std::max(count, expected));
            }
            continue;
        }
        received.push_back(receivedDate);
        if (keep) {
            Header header;
            workspace.learn(rows, MessageIdColumn, ReferencesColumn, ReferencesLengthColumn, header);
            keep = workspace.keep(id, header, std::max(count, expected));
            if (header.messageId >= 0) {
                messages.push_back({ id, header.messageId, header.referencesBegin, header.referencesCount,
                    header.referencesLength, customFolderId, int(received.size()) - 1, flags, sending });
                messageStates.push_back(state);
                continue;
            }
            // A Message-ID that is not text is grouped as its text, as below.
            keep = false;
        }
        Row row { id, numbers.number(rows.text(MessageIdColumn)), int(references.size()), 0,
            int(rows.integer(ReferencesLengthColumn)), customFolderId, int(received.size()) - 1, flags, sending };
        if (flags & InFolder) {
            workspace.split(rows.text(ReferencesColumn));
            row.referencesCount = int(references.size()) - row.referencesBegin;
        }
        messages.push_back(row);
    }
    if (rows.lastError().isValid() || numbers.full()) {
        workspace.forgetHeaders();
        return false;
    }
    if (keep) {
        workspace.headersKept = true;
        workspace.headers.shrink_to_fit();
    } else {
        workspace.forgetHeaders();
    }
    // (forgetHeaders forgot the states as well.)
    if (keep && keepStates && mark.isValid()) {
        workspace.statesKept = true;
        workspace.statesMark = mark;
    }

    // Newest first by the stored sending date, then the longer References
    // first; rows equal in both keep the order of the scan. The keys are
    // sorted apart from the rows, two dates of the store's form by their
    // digits.
    std::vector<SortKey> &keys = workspace.keys;
    keys.clear();
    LargePages::reserve(keys, messages.size());
    for (size_t i = 0; i < messages.size(); ++i) {
        const Row &row = messages[i];
        keys.push_back({ row.sending.payload, row.referencesLength, int(i), row.sending.form == SortValue::Date });
    }
    std::stable_sort(keys.begin(), keys.end(),
        [&messages, &values](const SortKey &x, const SortKey &y) { return compareDates(x, y, messages, values) < 0; });
    pick(scan == Scan::Standard, scan == Scan::Standard && type == kReceivedType, workspace);
    return true;
}

void ConversationGrouping::pick(bool standard, bool received, Workspace &workspace)
{
    const std::vector<Row> &messages = workspace.messages;
    const std::vector<SortValue> &receivedDates = workspace.received;
    const std::vector<Candidate> &singles = workspace.singles;
    const std::vector<SortKey> &keys = workspace.keys;
    const SortValues &values = workspace.values;
    // Message-IDs of the requested type in any folder and state: a row of
    // another type joins a standard folder's conversations when its
    // References name one of them.
    const size_t count = size_t(workspace.numbers.count());
    std::vector<char> &ofType = workspace.ofType;
    ofType.assign(standard ? count : 0, 0);
    if (standard) {
        for (const Row &row : messages) {
            if (row.flags & OfType)
                ofType[size_t(row.messageId)] = 1;
        }
    }
    // The thread hash, reduced to what decides the representatives: the
    // first Message-ID filed under each root (-1: no entry).
    std::vector<int> &first = workspace.first;
    first.assign(count, -1);
    const int *referencesOf = workspace.references.data();
    for (const SortKey &key : keys) {
        const Row &row = messages[size_t(key.index)];
        if (!(row.flags & InFolder))
            continue;
        const int *begin = referencesOf + row.referencesBegin;
        const int *end = begin + row.referencesCount;
        if (standard && !(row.flags & OfType)
            && std::none_of(begin, end, [&ofType](int reference) { return ofType[size_t(reference)] != 0; }))
            continue;
        if (begin == end) {
            if (first[size_t(row.messageId)] < 0)
                first[size_t(row.messageId)] = row.messageId;
            continue;
        }
        first[size_t(row.messageId)] = -1;
        for (const int *reference = begin; reference != end; ++reference) {
            if (first[size_t(*reference)] < 0)
                first[size_t(*reference)] = row.messageId;
        }
    }
    // Each conversation's representative: of the messages with the first
    // Message-ID of its list, the newest, whatever its folder and state.
    std::vector<char> &wanted = workspace.wanted;
    wanted.assign(count, 0);
    int representatives = 0;
    for (int messageId : first) {
        if (messageId >= 0 && !wanted[size_t(messageId)]) {
            wanted[size_t(messageId)] = 1;
            ++representatives;
        }
    }
    // In the received mail's folder a conversation whose newest message is
    // not received mail (the user's reply) shows, and so sorts by, its
    // newest received message in the folder: of the rows filed under the
    // conversation's roots, the first of the folder's type in the order of
    // the pass.
    std::vector<int> &member = workspace.member;
    member.assign(received ? count : 0, -1);
    if (received) {
        for (const SortKey &key : keys) {
            const Row &row = messages[size_t(key.index)];
            if (!(row.flags & InFolder) || !(row.flags & OfType))
                continue;
            const int *begin = referencesOf + row.referencesBegin;
            const int *end = begin + row.referencesCount;
            const auto file = [&](int root) {
                const int messageId = first[size_t(root)];
                if (messageId >= 0 && member[size_t(messageId)] < 0)
                    member[size_t(messageId)] = key.index;
            };
            if (begin == end)
                file(row.messageId);
            for (const int *reference = begin; reference != end; ++reference)
                file(*reference);
        }
    }
    m_representatives.clear();
    m_representatives.reserve(representatives);
    m_candidates.clear();
    LargePages::reserve(m_candidates, size_t(representatives) + singles.size());
    m_values = SortValues();
    m_idText.clear();
    m_idTextDone = false;
    for (const SortKey &key : keys) {
        if (m_representatives.size() == representatives)
            break;
        const Row &row = messages[size_t(key.index)];
        if (row.id > 0 && wanted[size_t(row.messageId)]) {
            wanted[size_t(row.messageId)] = 0;
            m_representatives.append(row.id);
            const int shown = received && !(row.flags & OfType) ? member[size_t(row.messageId)] : -1;
            const Row &dated = shown >= 0 ? messages[size_t(shown)] : row;
            m_candidates.append({ row.id, row.customFolderId, row.flags, m_values.adopt(dated.sending, values),
                dated.received >= 0 ? m_values.adopt(receivedDates[size_t(dated.received)], values) : SortValue() });
        }
    }
    for (const Candidate &single : singles) {
        m_candidates.append({ single.id, single.customFolderId, single.flags, m_values.adopt(single.sending, values),
            m_values.adopt(single.received, values) });
    }
    m_values.squeeze();
}

size_t ConversationGrouping::bytes() const
{
    return sizeof(*this) + size_t(m_representatives.size()) * sizeof(void *)
        + size_t(m_candidates.capacity()) * sizeof(Candidate) + size_t(m_values.bytes());
}

QString ConversationGrouping::idText() const
{
    if (!m_idTextDone) {
        m_idText = FileUtils::joinIds(m_representatives);
        m_idTextDone = true;
    }
    return m_idText;
}

bool ConversationGrouping::shows(const Candidate &candidate, const View &view) const
{
    const quint8 flags = candidate.flags;
    if (!(flags & (view.spamList ? SpamList : InFolder)))
        return false;
    if ((flags & Single) && view.singlesOfType && !(flags & OfType))
        return false;
    if (view.oneCustomFolder && !((flags & HasCustomFolder) && candidate.customFolderId == view.customFolderId))
        return false;
    return !view.unreadOnly || (flags & Unread);
}

int ConversationGrouping::count(const View &view) const
{
    return int(std::count_if(m_candidates.cbegin(), m_candidates.cend(),
        [this, &view](const Candidate &candidate) { return shows(candidate, view); }));
}

QList<int> ConversationGrouping::datePage(const View &view, DateKey date, Qt::SortOrder order, bool sendingDateFallback,
    bool secondKey, int offset, int limit) const
{
    // The statement's second key is the sending date (with the fallback).
    QVector<TwoKeyedRow> shown;
    shown.reserve(m_candidates.size());
    for (const Candidate &candidate : m_candidates) {
        if (!shows(candidate, view))
            continue;
        const SortValue &sending
            = sendingDateFallback && candidate.sending.rank == SortValue::Null ? candidate.received : candidate.sending;
        shown.append({ candidate.id, date == DateKey::Received ? candidate.received : sending, sending });
    }
    return pageOf(std::move(shown), m_values, order, secondKey, offset, limit);
}
