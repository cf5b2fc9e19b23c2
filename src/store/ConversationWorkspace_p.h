#pragma once

// What a connection keeps between conversation groupings: the buffers of a
// reading, and the Message-ID and References of every row it read, as
// numbers. A message's Message-ID and References are written with its row
// and never changed, and ids are never given twice, so after a change only
// the columns a change can touch are read again.

#include "ConversationGrouping_p.h"
#include "LargePages.h"
#include "SqlCipherCursor.h"

#include <QHash>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace ConversationRows {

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
        m_records.clear();
        m_records.reserve(size_t(expected) * kRecordEstimate);
        clearTable(expected);
    }
    int count() const { return m_count; }
    // Whether a key found no room (the buffer outgrew what a slot can
    // address); the numbers given since then are not valid.
    bool full() const { return m_full; }
    // The key of a number given out.
    Bytes key(int number) const
    {
        const char *record = m_records.at(size_t(m_places[size_t(number)]) * kAlignment);
        Header header;
        std::memcpy(&header, record, sizeof header);
        return { record + sizeof header, header.size };
    }
    // Bytes of the look-up table (none after a restore until a key is learned).
    size_t tableBytes() const { return m_slots.capacity() * sizeof(Slot); }
    // Bytes of the numbers' places, which only the kept headers need.
    size_t placeBytes() const { return m_places.capacity() * sizeof(quint32); }
    // The keys' records, one after another in the order of their numbers, as saved.
    const char *recordsData() const { return m_records.at(0); }
    size_t recordsSize() const { return m_records.size(); }
    // Forgets every key and gives room for `size` bytes of saved records,
    // which restore() then takes. The buffer keeps the memory it has.
    char *savedRecords(size_t size)
    {
        m_records.clear();
        return m_records.append(size);
    }
    // Takes the keys of the saved records, which lie one after another in
    // the order of their numbers; false (and no key kept) when they are not
    // the records of `count` keys numbered in order, end to end. Their
    // look-up table is made by the first number() after it: a start that
    // reads saved headers for its first page learns no key before it (and
    // perhaps none for a while). Keys found twice then make the numbers
    // full(), and the reading that asked starts anew from the rows.
    bool restore(int count)
    {
        const char *records = m_records.at(0);
        const size_t recordsSize = m_records.size();
        m_slots.clear();
        m_places.clear();
        m_places.reserve(size_t(count));
        m_count = 0;
        m_full = false;
        m_tableOwed = false;
        size_t offset = 0;
        for (int number = 0; number < count; ++number) {
            Header header;
            if (recordsSize - offset < sizeof header || offset / kAlignment >= kEmpty) {
                clear(0);
                return false;
            }
            std::memcpy(&header, records + offset, sizeof header);
            if (header.number != number || header.size < 0
                || recordsSize - offset - sizeof header < size_t(header.size)) {
                clear(0);
                return false;
            }
            m_places.push_back(quint32(offset / kAlignment));
            offset += (sizeof header + size_t(header.size) + kAlignment - 1) / kAlignment * kAlignment;
        }
        if (offset != recordsSize) {
            clear(0);
            return false;
        }
        m_count = count;
        m_tableOwed = true;
        return true;
    }
    int number(const Bytes &bytes)
    {
        if (m_tableOwed && !makeTable()) {
            m_full = true;
            return 0;
        }
        const uint hash = qHashBits(bytes.data, size_t(bytes.size));
        const size_t at = slotOf(hash, bytes.data, bytes.size);
        if (m_slots[at].record != kEmpty) {
            Header header;
            std::memcpy(&header, m_records.at(size_t(m_slots[at].record) * kAlignment), sizeof header);
            return header.number;
        }
        const size_t offset = m_records.size();
        if (offset / kAlignment >= kEmpty) {
            m_full = true;
            return 0;
        }
        const Header header { m_count, bytes.size };
        const size_t length = sizeof header + size_t(bytes.size);
        char *record = m_records.append((length + kAlignment - 1) / kAlignment * kAlignment);
        std::memcpy(record, &header, sizeof header);
        std::memcpy(record + sizeof header, bytes.data, size_t(bytes.size));
        m_slots[at] = { hash, quint32(offset / kAlignment) };
        m_places.push_back(quint32(offset / kAlignment));
        ++m_count;
        if (size_t(m_count) * 2 > m_slots.size())
            grow();
        return header.number;
    }

private:
    // The look-up table of the restored keys; false when a key comes twice.
    bool makeTable()
    {
        m_tableOwed = false;
        m_slots.assign(tableSize(m_count), Slot());
        for (const quint32 place : m_places) {
            const char *record = m_records.at(size_t(place) * kAlignment);
            Header header;
            std::memcpy(&header, record, sizeof header);
            const char *key = record + sizeof header;
            const uint hash = qHashBits(key, size_t(header.size));
            const size_t at = slotOf(hash, key, header.size);
            if (m_slots[at].record != kEmpty)
                return false;
            m_slots[at] = { hash, place };
        }
        return true;
    }
    // The slot that holds the key, or the empty slot where it goes.
    size_t slotOf(uint hash, const char *key, int size) const
    {
        const size_t mask = m_slots.size() - 1;
        size_t at = hash & mask;
        for (; m_slots[at].record != kEmpty; at = (at + 1) & mask) {
            const Slot &slot = m_slots[at];
            if (slot.hash != hash)
                continue;
            const char *record = m_records.at(size_t(slot.record) * kAlignment);
            Header header;
            std::memcpy(&header, record, sizeof header);
            if (header.size == size && std::memcmp(record + sizeof header, key, size_t(size)) == 0)
                break;
        }
        return at;
    }
    // Slots for `keys` keys at most half full.
    static size_t tableSize(int keys)
    {
        size_t size = 1 << 12;
        while (size < size_t(keys) * 2)
            size *= 2;
        return size;
    }
    void clearTable(int expected)
    {
        // Emptied first: a larger table is made anew, not copied from the old.
        const size_t tableSlots = tableSize(expected);
        m_slots.clear();
        LargePages::reserve(m_slots, tableSlots);
        m_slots.assign(tableSlots, Slot());
        m_places.clear();
        LargePages::reserve(m_places, size_t(expected));
        m_count = 0;
        m_full = false;
        m_tableOwed = false;
    }

    static constexpr quint32 kEmpty = 0xffffffff;
    static constexpr size_t kAlignment = 8;
    // Bytes of a key's record as most Message-IDs make it.
    static constexpr size_t kRecordEstimate = 64;

    // The keys' records: a buffer that grows without filling its new bytes
    // first (each is written once, by the key it takes) and moves as one
    // block when it must, rather than being copied.
    class Records
    {
    public:
        Records() = default;
        Records(const Records &) = delete;
        Records &operator=(const Records &) = delete;
        ~Records() { std::free(m_data); }
        const char *at(size_t offset) const { return m_data + offset; }
        size_t size() const { return m_size; }
        size_t capacity() const { return m_capacity; }
        void clear() { m_size = 0; }
        void reserve(size_t capacity)
        {
            if (capacity <= m_capacity)
                return;
            char *data = static_cast<char *>(std::realloc(m_data, capacity));
            if (!data)
                throw std::bad_alloc();
            m_data = data;
            m_capacity = capacity;
            LargePages::advise(m_data, m_capacity);
        }
        // Room for `length` more bytes at the end.
        char *append(size_t length)
        {
            if (m_size + length > m_capacity)
                reserve(std::max(m_size + length, m_capacity + m_capacity / 2 + 4096));
            char *at = m_data + m_size;
            m_size += length;
            return at;
        }

    private:
        char *m_data = nullptr;
        size_t m_size = 0;
        size_t m_capacity = 0;
    };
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
    Records m_records;
    std::vector<quint32> m_places; // by number
    int m_count = 0;
    bool m_full = false;
    bool m_tableOwed = false; // restored keys whose table number() makes first
};

// What decides a row's flags in every scan (ConversationGrouping::flagsOf).
enum State : quint32 {
    Deleted = 1,
    Spam = 2,
    Removed = 4,
    Read = 8,
    InCustomFolder = 16,
    TypeShift = 8, // the row's type, up to 0xffff, above these bits
};

// The columns of a scan that make a row's state.
struct StateColumns
{
    int customFolder, deleted, spam, removed, type, read;
};

// The state of the current row, and its user folder (-1: none), from the
// values the scans' conditions test, of the forms that make them plain
// comparisons (0 or 1 stored as integers, a folder id or NULL, a type up
// to 0xffff); false for any other form, which only the full scan groups.
inline bool stateOf(const SqlCipherCursor &rows, const StateColumns &columns, quint32 *state, qint64 *folder)
{
    const auto flag = [&rows](int column) {
        if (rows.type(column) != SqlCipherCursor::Integer)
            return -1;
        const qint64 value = rows.integer(column);
        return value == 0 || value == 1 ? int(value) : -1;
    };
    const int deleted = flag(columns.deleted);
    const int spam = flag(columns.spam);
    const int removed = flag(columns.removed);
    const int read = flag(columns.read);
    const SqlCipherCursor::ValueType folderType = rows.type(columns.customFolder);
    *folder = folderType == SqlCipherCursor::Integer ? rows.integer(columns.customFolder) : -1;
    const qint64 rowType = rows.type(columns.type) == SqlCipherCursor::Integer ? rows.integer(columns.type) : -1;
    if (deleted < 0 || spam < 0 || removed < 0 || read < 0
        || (folderType != SqlCipherCursor::Integer && folderType != SqlCipherCursor::Null)
        || (folderType == SqlCipherCursor::Integer && (*folder < 0 || *folder > 0xfffffffeLL)) || rowType < 0
        || rowType > 0xffff)
        return false;
    *state = (deleted ? Deleted : 0) | (spam ? Spam : 0) | (removed ? Removed : 0) | (read ? Read : 0)
        | (folderType == SqlCipherCursor::Integer ? InCustomFolder : 0) | (quint32(rowType) << TypeShift);
    return true;
}

// A message with a Message-ID; the others are only ever single rows.
struct Row
{
    int id;
    int messageId;
    int referencesBegin;
    int referencesCount;
    int referencesLength; // characters, -1 for NULL
    int customFolderId;
    int received; // the received date's place in Workspace::received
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

// -1 when x comes first in the order of the pass, 0 when equal in it.
inline int compareDates(const SortKey &x, const SortKey &y, const std::vector<Row> &messages, const SortValues &values)
{
    if (x.isDate && y.isDate) {
        if (x.date != y.date)
            return x.date > y.date ? -1 : 1;
    } else {
        const int dates = values.compare(messages[size_t(x.index)].sending, messages[size_t(y.index)].sending, false);
        if (dates != 0)
            return -dates;
    }
    return x.referencesLength == y.referencesLength ? 0 : x.referencesLength > y.referencesLength ? -1 : 1;
}

// A row's Message-ID and References as numbers. Both are written with the
// row and never changed, and ids are never given twice, so a connection
// reads them once per id.
constexpr int kUnknownHeader = -3;
constexpr int kOddHeader = -2; // not text: only the full scan orders such a row
constexpr int kNoMessageIdHeader = -1;
struct Header
{
    int messageId = kUnknownHeader; // a number or one of the values above
    int referencesBegin = 0; // in Workspace::references
    int referencesCount = 0;
    int referencesLength = -1;
};

// A row of the narrow scan whose headers are not known yet.
struct Pending
{
    int id;
    int customFolderId;
    quint8 flags;
    quint32 state;
    SortValue sending;
    SortValue received;
};

// Ids far beyond the account's rows would make the kept headers (indexed by
// id from the account's first id) large: such an account is grouped by the
// full scan. `at` is the id less the first id.
inline bool idFits(qint64 at, size_t rows)
{
    return at >= 0 && quint64(at) < 8 * quint64(rows) + 4096;
}

} // namespace ConversationRows

class ConversationGrouping::Workspace
{
public:
    using Numbers = ConversationRows::Numbers;
    using Row = ConversationRows::Row;
    using SortKey = ConversationRows::SortKey;
    using Header = ConversationRows::Header;
    using Pending = ConversationRows::Pending;

    Numbers numbers;
    SortValues values;
    std::vector<Row> messages;
    std::vector<SortValue> received;
    std::vector<Candidate> singles;
    std::vector<int> references; // of the rows in the folder (of every row while headers are kept), as numbers
    std::vector<SortKey> keys;
    std::vector<char> ofType;
    std::vector<int> first;
    std::vector<int> member;
    std::vector<char> wanted;

    // The headers of the rows read since the numbers were last cleared, by
    // id from `headersBase` (the account's first id), while `headersKept`:
    // they hold for one connection and schema.
    std::vector<Header> headers;
    int headersBase = 0;
    bool keepHeaders = false; // the next full reading keeps them
    bool headersKept = false;
    quint64 headersConnection = 0;
    qint64 headersSchema = 0;
    // Of a refresh: the rows without known headers, and the ties the
    // folder index cannot order.
    std::vector<Pending> pending;
    std::vector<int> ids;
    size_t liveReferences = 0; // of the rows filed
    // After a reading of every row of the account (a refresh, or a full
    // reading that kept the headers): the state of
    // each message and single row (deleted, spam, removed, read, in a user
    // folder, type) in their order, under the content mark of that read.
    // While the mark stays, another scan re-flags these rows.
    std::vector<quint32> messageStates;
    std::vector<quint32> singleStates;
    bool statesKept = false;
    SqlCipherDriver::ContentMark statesMark;
    // The process's count of commits ended before that read began (see
    // refresh), by which another connection tells that it reads the same
    // commits; empty when not known.
    QByteArray statesVersion;
    // The kept states are those the start's reading read (see
    // ConversationHeaders::readSaved), and no reading since replaced them.
    bool statesOfStart = false;
    // How far the kept headers are from those saved in the store: rows
    // learned since they were saved or read from it, or -1 when the store
    // has not got these numbers (a full reading gave new ones). Each change
    // of the kept headers counts in `headersGeneration`.
    int unsaved = -1;
    quint64 headersGeneration = 0;

    // Reads the headers of the current row into `header`; false when the
    // numbers are full.
    bool learn(const SqlCipherCursor &rows, int messageIdColumn, int referencesColumn, int lengthColumn, Header &header)
    {
        const SqlCipherCursor::ValueType messageIdType = rows.type(messageIdColumn);
        const SqlCipherCursor::ValueType referencesType = rows.type(referencesColumn);
        header = Header();
        if (messageIdType == SqlCipherCursor::Null) {
            header.messageId = ConversationRows::kNoMessageIdHeader;
            return true;
        }
        if (messageIdType != SqlCipherCursor::Text
            || (referencesType != SqlCipherCursor::Text && referencesType != SqlCipherCursor::Null)) {
            header.messageId = ConversationRows::kOddHeader;
            return true;
        }
        header.messageId = numbers.number(rows.text(messageIdColumn));
        header.referencesLength = int(rows.integer(lengthColumn));
        header.referencesBegin = int(references.size());
        split(rows.text(referencesColumn));
        header.referencesCount = int(references.size()) - header.referencesBegin;
        return !numbers.full();
    }

    // The References of a row, split at ","; an empty item names no message
    // and files the row under nothing.
    void split(const SqlCipherCursor::Bytes &text)
    {
        if (text.size <= 0)
            return;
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

    // The kept header of `id`, or null when it lies outside the kept ones.
    const Header *headerOf(int id) const
    {
        const qint64 at = qint64(id) - headersBase;
        return at >= 0 && at < qint64(headers.size()) ? &headers[size_t(at)] : nullptr;
    }
    // The largest id the kept headers reach (-1: none kept).
    int lastKnownId() const { return headersKept && !headers.empty() ? headersBase + int(headers.size()) - 1 : -1; }
    // The capacity for `size` items of a table that the messages arriving
    // after its reading join: a burst of them fills the room rather than
    // copying the whole table while both copies are held (the room takes no
    // memory until it is used).
    static size_t withRoom(size_t size) { return size + std::max(size / 8, size_t(1024)); }
    // Keeps the header of `id` of an account of about `rows` rows; false
    // when the id does not fit.
    bool keep(int id, const Header &header, size_t rows)
    {
        const qint64 at = qint64(id) - headersBase;
        if (!ConversationRows::idFits(at, rows))
            return false;
        if (size_t(at) >= headers.size()) {
            // New ids come a few at a time: grow by an eighth, not double.
            if (size_t(at) >= headers.capacity())
                LargePages::reserve(headers, size_t(at) + 1 + headers.size() / 8);
            headers.resize(size_t(at) + 1);
        }
        headers[size_t(at)] = header;
        return true;
    }
    void forgetHeaders()
    {
        headers.clear();
        headersKept = false;
        statesKept = false;
        statesOfStart = false;
        unsaved = -1;
        ++headersGeneration;
    }
};
