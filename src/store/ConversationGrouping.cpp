// Grouping in memory: Message-IDs and references become small integers as
// they are read, and dates of the store's form numbers, so filing, sorting
// and picking the representatives touch no strings.

#include "ConversationGrouping_p.h"

#include "FileUtils.h"
#include "SqlCipherCursor.h"

#include <QHash>

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>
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
      "references_length FROM email WHERE profile_id = :profile_id";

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
};

// Message-IDs and references as numbers from 0, in the order first met.
// The table of a look-up holds only hashes and the places of the keys (8
// bytes a slot), so it stays small enough for the processor's caches; each
// key lies in one buffer with its number and length just before its bytes,
// so a look-up that finds its key touches two places in memory.
class Numbers
{
public:
    using Bytes = SqlCipherCursor::Bytes;

    // Forgets every key and makes room for about `expected` of them.
    void clear(int expected)
    {
        size_t size = 1 << 12;
        while (size < size_t(expected) * 2)
            size *= 2;
        m_slots.assign(size, Slot());
        m_records.clear();
        m_count = 0;
        m_full = false;
    }
    int count() const { return m_count; }
    // Whether a key found no room (the buffer outgrew what a slot can
    // address); the numbers given since then are not valid.
    bool full() const { return m_full; }
    int number(const Bytes &bytes)
    {
        const uint hash = qHashBits(bytes.data, size_t(bytes.size));
        const size_t mask = m_slots.size() - 1;
        size_t at = hash & mask;
        while (m_slots[at].record != kEmpty) {
            const Slot &slot = m_slots[at];
            if (slot.hash == hash) {
                const char *record = m_records.data() + size_t(slot.record) * kAlignment;
                Header header;
                std::memcpy(&header, record, sizeof header);
                if (header.size == bytes.size
                    && std::memcmp(record + sizeof header, bytes.data, size_t(bytes.size)) == 0)
                    return header.number;
            }
            at = (at + 1) & mask;
        }
        const size_t offset = m_records.size();
        if (offset / kAlignment >= kEmpty) {
            m_full = true;
            return 0;
        }
        const Header header { m_count, bytes.size };
        const size_t length = sizeof header + size_t(bytes.size);
        m_records.resize(offset + (length + kAlignment - 1) / kAlignment * kAlignment);
        std::memcpy(m_records.data() + offset, &header, sizeof header);
        std::memcpy(m_records.data() + offset + sizeof header, bytes.data, size_t(bytes.size));
        m_slots[at] = { hash, quint32(offset / kAlignment) };
        ++m_count;
        if (size_t(m_count) * 2 > m_slots.size())
            grow();
        return header.number;
    }

private:
    static constexpr quint32 kEmpty = 0xffffffff;
    static constexpr size_t kAlignment = 8;
    struct Slot
    {
        quint32 hash = 0;
        quint32 record = kEmpty; // the key's place in m_records, in units of kAlignment
    };
    struct Header
    {
        int number;
        int size;
    };
    void grow()
    {
        std::vector<Slot> table(m_slots.size() * 2);
        const size_t mask = table.size() - 1;
        for (const Slot &slot : m_slots) {
            if (slot.record == kEmpty)
                continue;
            size_t at = slot.hash & mask;
            while (table[at].record != kEmpty)
                at = (at + 1) & mask;
            table[at] = slot;
        }
        m_slots.swap(table);
    }

    std::vector<Slot> m_slots;
    std::vector<char> m_records;
    int m_count = 0;
    bool m_full = false;
};

// A message with a Message-ID; the others are only ever single rows.
struct Row
{
    int id;
    int messageId;
    int referencesBegin;
    int referencesCount;
    int referencesLength; // characters, -1 for NULL
    int customFolderId;
    int received; // the received date's place in Workspace::received, -1 for none
    quint8 flags;
    SortValue sending;
};

// The order of the pass: the sending date, of the store's form as digits.
struct SortKey
{
    qint64 date;
    int referencesLength;
    int index;
    bool isDate;
};

} // namespace

class ConversationGrouping::Workspace
{
public:
    Numbers numbers;
    SortValues values;
    std::vector<Row> messages;
    std::vector<SortValue> received;
    std::vector<Candidate> singles;
    std::vector<int> references; // of the rows in the folder, as numbers
    std::vector<SortKey> keys;
    std::vector<char> ofType;
    std::vector<int> first;
    std::vector<char> wanted;
};

void ConversationGrouping::WorkspaceDeleter::operator()(Workspace *workspace) const
{
    delete workspace;
}

ConversationGrouping::WorkspacePointer ConversationGrouping::newWorkspace()
{
    return WorkspacePointer(new Workspace);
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

bool ConversationGrouping::read(SqlCipherCursor &rows, Scan scan, int type, Workspace &workspace)
{
    // The buffers keep their memory from the last grouping.
    std::vector<Row> &messages = workspace.messages;
    std::vector<SortValue> &received = workspace.received;
    std::vector<Candidate> &singles = workspace.singles;
    std::vector<int> &references = workspace.references;
    SortValues &values = workspace.values;
    Numbers &numbers = workspace.numbers;
    numbers.clear(std::max(numbers.count(), 1 << 14));
    values = SortValues();
    messages.clear();
    received.clear();
    singles.clear();
    references.clear();
    const bool standard = scan == Scan::Standard;

    while (rows.next()) {
        // The id is the rowid: never NULL.
        const int id = int(rows.integer(IdColumn));
        const int bits = int(rows.integer(FlagsColumn));
        const quint8 flags = quint8(bits & (kNoMessageId - 1));
        const int customFolderId = (flags & HasCustomFolder) ? int(rows.integer(CustomFolderColumn)) : 0;
        const SortValue sending
            = values.read(rows, SendingDateColumn, SqlCipherCursor::ValueType(bits >> kSendingTypeShift));
        // Only a missing sending date makes the received date a key.
        const bool receivedKey = sending.rank == SortValue::Null;
        if (bits & kNoMessageId) {
            singles.push_back({ id, customFolderId, quint8(flags | Single), sending,
                receivedKey ? values.read(rows, ReceivedDateColumn) : SortValue() });
            continue;
        }
        if (receivedKey)
            received.push_back(values.read(rows, ReceivedDateColumn));
        Row row { id, numbers.number(rows.text(MessageIdColumn)), int(references.size()), 0,
            int(rows.integer(ReferencesLengthColumn)), customFolderId, receivedKey ? int(received.size()) - 1 : -1,
            flags, sending };
        // The References of the folder's rows, split at ","; an empty item
        // names no message and files the row under nothing.
        if (flags & InFolder) {
            const SqlCipherCursor::Bytes text = rows.text(ReferencesColumn);
            if (text.size > 0) {
                const char *start = text.data;
                const char *const end = text.data + text.size;
                while (true) {
                    const auto *comma = static_cast<const char *>(std::memchr(start, ',', size_t(end - start)));
                    const char *stop = comma ? comma : end;
                    if (stop > start)
                        references.push_back(numbers.number({ start, int(stop - start) }));
                    if (!comma)
                        break;
                    start = comma + 1;
                }
            }
            row.referencesCount = int(references.size()) - row.referencesBegin;
        }
        messages.push_back(row);
    }
    if (rows.lastError().isValid() || numbers.full())
        return false;

    // Newest first by the stored sending date, then the longer References
    // first; rows equal in both keep the order of the scan. The keys are
    // sorted apart from the rows, two dates of the store's form by their
    // digits.
    std::vector<SortKey> &keys = workspace.keys;
    keys.clear();
    for (size_t i = 0; i < messages.size(); ++i) {
        const Row &row = messages[i];
        keys.push_back({ row.sending.payload, row.referencesLength, int(i), row.sending.form == SortValue::Date });
    }
    std::stable_sort(keys.begin(), keys.end(), [&messages, &values](const SortKey &x, const SortKey &y) {
        if (x.isDate && y.isDate) {
            if (x.date != y.date)
                return x.date > y.date;
        } else {
            const int dates
                = values.compare(messages[size_t(x.index)].sending, messages[size_t(y.index)].sending, false);
            if (dates != 0)
                return dates > 0;
        }
        return x.referencesLength > y.referencesLength;
    });

    // Message-IDs of the requested type in any folder and state: a row of
    // another type joins a standard folder's conversations when its
    // References name one of them.
    const size_t count = size_t(numbers.count());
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
    const int *referencesOf = references.data();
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
    m_representatives.clear();
    m_representatives.reserve(representatives);
    m_candidates.clear();
    m_candidates.reserve(representatives + int(singles.size()));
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
            m_candidates.append({ row.id, row.customFolderId, row.flags, m_values.adopt(row.sending, values),
                row.received >= 0 ? m_values.adopt(received[size_t(row.received)], values) : SortValue() });
        }
    }
    for (const Candidate &single : singles) {
        m_candidates.append({ single.id, single.customFolderId, single.flags, m_values.adopt(single.sending, values),
            m_values.adopt(single.received, values) });
    }
    m_values.squeeze();
    return true;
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

QList<int> ConversationGrouping::datePage(
    const View &view, Qt::SortOrder order, bool sendingDateFallback, bool secondKey, int offset, int limit) const
{
    QVector<KeyedRow> shown;
    shown.reserve(m_candidates.size());
    for (const Candidate &candidate : m_candidates) {
        if (shows(candidate, view))
            shown.append({ candidate.id,
                sendingDateFallback && candidate.sending.rank == SortValue::Null ? candidate.received
                                                                                 : candidate.sending });
    }
    return pageOf(std::move(shown), m_values, order, secondKey, offset, limit);
}
