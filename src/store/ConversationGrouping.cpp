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
        m_places.clear();
        m_count = 0;
        m_full = false;
    }
    int count() const { return m_count; }
    // Whether a key found no room (the buffer outgrew what a slot can
    // address); the numbers given since then are not valid.
    bool full() const { return m_full; }
    // The key of a number given out.
    Bytes key(int number) const
    {
        const char *record = m_records.data() + size_t(m_places[size_t(number)]) * kAlignment;
        Header header;
        std::memcpy(&header, record, sizeof header);
        return { record + sizeof header, header.size };
    }
    // Bytes of the numbers' places, which only the kept headers need.
    size_t placeBytes() const { return m_places.capacity() * sizeof(quint32); }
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
        m_places.push_back(quint32(offset / kAlignment));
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
    std::vector<quint32> m_places; // by number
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

// -1 when x comes first in the order of the pass, 0 when equal in it.
int compareDates(const SortKey &x, const SortKey &y, const std::vector<Row> &messages, const SortValues &values)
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
    qint64 folderOrder;
    SortValue sending;
    SortValue received;
};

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

// A 0 or 1 stored as an integer, or -1.
int flag(const SqlCipherCursor &rows, int column)
{
    if (rows.type(column) != SqlCipherCursor::Integer)
        return -1;
    const qint64 value = rows.integer(column);
    return value == 0 || value == 1 ? int(value) : -1;
}

// Headers of rows the kept ones lack, by id. More new rows than this are
// read by the full scan.
constexpr int kMaxFetched = 2000;
constexpr int kIdsPerStatement = 500;

// Ids far beyond the rows read would make the kept headers (indexed by id)
// large: such a store is grouped by the full scan.
bool idFits(int id, size_t rows)
{
    return id >= 0 && size_t(id) < 8 * rows + (1 << 20);
}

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

class ConversationGrouping::Workspace
{
public:
    Numbers numbers;
    SortValues values;
    std::vector<Row> messages;
    std::vector<SortValue> received;
    std::vector<Candidate> singles;
    std::vector<int> references; // of the rows in the folder (of every row while headers are kept), as numbers
    std::vector<SortKey> keys;
    std::vector<char> ofType;
    std::vector<int> first;
    std::vector<char> wanted;

    // The headers of the rows read since the numbers were last cleared, by
    // id, while `headersKept`: they hold for one connection and schema.
    std::vector<Header> headers;
    bool keepHeaders = false; // the next full reading keeps them
    bool headersKept = false;
    quint64 headersConnection = 0;
    qint64 headersSchema = 0;
    // Of a refresh: the folder order of each message, the rows without
    // known headers, and the ties the folder index cannot order.
    std::vector<qint64> folderOrder;
    std::vector<Pending> pending;
    std::vector<int> ids;

    // Reads the headers of the current row into `header`; false when the
    // numbers are full.
    bool learn(const SqlCipherCursor &rows, int messageIdColumn, int referencesColumn, int lengthColumn, Header &header)
    {
        const SqlCipherCursor::ValueType messageIdType = rows.type(messageIdColumn);
        const SqlCipherCursor::ValueType referencesType = rows.type(referencesColumn);
        header = Header();
        if (messageIdType == SqlCipherCursor::Null) {
            header.messageId = kNoMessageIdHeader;
            return true;
        }
        if (messageIdType != SqlCipherCursor::Text
            || (referencesType != SqlCipherCursor::Text && referencesType != SqlCipherCursor::Null)) {
            header.messageId = kOddHeader;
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

    // Keeps the header of `id`; false when the id does not fit.
    bool keep(int id, const Header &header, size_t rows)
    {
        if (!idFits(id, rows))
            return false;
        if (size_t(id) >= headers.size()) {
            // New ids come a few at a time: grow by an eighth, not double.
            if (size_t(id) >= headers.capacity())
                headers.reserve(size_t(id) + 1 + headers.size() / 8);
            headers.resize(size_t(id) + 1);
        }
        headers[size_t(id)] = header;
        return true;
    }
    void forgetHeaders()
    {
        headers.clear();
        headersKept = false;
    }
};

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

QString ConversationGrouping::narrowStatement()
{
    return QLatin1String(kNarrowScan);
}

bool ConversationGrouping::read(SqlCipherCursor &rows, Scan scan, int type, Workspace &workspace)
{
    Q_UNUSED(type)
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
    // While headers are kept, every row's References are read, as the row
    // may enter the folder later.
    workspace.forgetHeaders();
    bool keep = workspace.keepHeaders;
    size_t count = 0;

    while (rows.next()) {
        ++count;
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
            if (keep) {
                Header header;
                header.messageId = kNoMessageIdHeader;
                keep = workspace.keep(id, header, count);
            }
            continue;
        }
        if (receivedKey)
            received.push_back(values.read(rows, ReceivedDateColumn));
        if (keep) {
            Header header;
            workspace.learn(rows, MessageIdColumn, ReferencesColumn, ReferencesLengthColumn, header);
            keep = workspace.keep(id, header, count);
            if (header.messageId >= 0) {
                messages.push_back(
                    { id, header.messageId, header.referencesBegin, header.referencesCount, header.referencesLength,
                        customFolderId, receivedKey ? int(received.size()) - 1 : -1, flags, sending });
                continue;
            }
            // A Message-ID that is not text is grouped as its text, as below.
            keep = false;
        }
        Row row { id, numbers.number(rows.text(MessageIdColumn)), int(references.size()), 0,
            int(rows.integer(ReferencesLengthColumn)), customFolderId, receivedKey ? int(received.size()) - 1 : -1,
            flags, sending };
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
    std::stable_sort(keys.begin(), keys.end(),
        [&messages, &values](const SortKey &x, const SortKey &y) { return compareDates(x, y, messages, values) < 0; });
    pick(scan == Scan::Standard, workspace);
    return true;
}

ConversationGrouping::Refresh ConversationGrouping::refresh(
    const QSqlDatabase &db, Scan scan, int profileId, int type, Workspace &workspace)
{
    if (!workspace.headersKept)
        return Refresh::Full;
    ReadTransaction transaction(db);
    if (!transaction.begun())
        return Refresh::Full;
    std::vector<Row> &messages = workspace.messages;
    std::vector<SortValue> &received = workspace.received;
    std::vector<Candidate> &singles = workspace.singles;
    std::vector<qint64> &folderOrder = workspace.folderOrder;
    std::vector<Pending> &pending = workspace.pending;
    std::vector<Header> &headers = workspace.headers;
    SortValues &values = workspace.values;
    values = SortValues();
    messages.clear();
    received.clear();
    singles.clear();
    folderOrder.clear();
    pending.clear();
    size_t liveReferences = 0;

    // Files a row under its known headers; false when only the full scan
    // can order it.
    const auto add = [&](int id, int customFolderId, quint8 flags, qint64 order, const SortValue &sending,
                         const SortValue &receivedDate, const Header &header) {
        if (header.messageId == kNoMessageIdHeader) {
            singles.push_back({ id, customFolderId, quint8(flags | Single), sending, receivedDate });
            return true;
        }
        if (header.messageId < 0)
            return false;
        int receivedAt = -1;
        if (sending.rank == SortValue::Null) {
            received.push_back(receivedDate);
            receivedAt = int(received.size()) - 1;
        }
        messages.push_back({ id, header.messageId, header.referencesBegin, header.referencesCount,
            header.referencesLength, customFolderId, receivedAt, flags, sending });
        folderOrder.push_back(order);
        liveReferences += size_t(header.referencesCount);
        return true;
    };

    {
        SqlCipherCursor rows(db);
        if (!rows.prepare(narrowStatement()))
            return Refresh::Full;
        rows.bindValue(QStringLiteral(":profile_id"), profileId);
        while (rows.next()) {
            const int id = int(rows.integer(NarrowIdColumn));
            // The values the full scan's conditions test, of the forms that
            // make them plain comparisons; any other form goes to the full scan.
            const int deleted = flag(rows, NarrowDeletedColumn);
            const int spam = flag(rows, NarrowSpamColumn);
            const int removed = flag(rows, NarrowRemovedColumn);
            const int read = flag(rows, NarrowReadColumn);
            const SqlCipherCursor::ValueType folderType = rows.type(NarrowCustomFolderColumn);
            const qint64 folder = folderType == SqlCipherCursor::Integer ? rows.integer(NarrowCustomFolderColumn) : 0;
            const qint64 rowType
                = rows.type(NarrowTypeColumn) == SqlCipherCursor::Integer ? rows.integer(NarrowTypeColumn) : -1;
            if (deleted < 0 || spam < 0 || removed < 0 || read < 0
                || (folderType != SqlCipherCursor::Integer && folderType != SqlCipherCursor::Null) || folder < 0
                || folder > 0xfffffffeLL || rowType < 0 || rowType > 0xffff)
                return Refresh::Full;
            const bool hasFolder = folderType == SqlCipherCursor::Integer;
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
            const quint8 flags = quint8((inFolder ? InFolder : 0)
                | (scan == Scan::Spam && spam && !removed ? SpamList : 0) | (read == 0 ? Unread : 0)
                | (scan == Scan::Standard && rowType == type ? OfType : 0) | (hasFolder ? HasCustomFolder : 0));
            // The folder columns in the order of the full scan's index.
            const qint64 order = ((hasFolder ? folder + 1 : 0) << 19) + (qint64(deleted) << 18) + (qint64(spam) << 17)
                + (qint64(removed) << 16) + rowType;
            const int customFolderId = hasFolder ? int(folder) : 0;
            const SortValue sending = values.read(rows, NarrowSendingDateColumn);
            const SortValue receivedDate
                = sending.rank == SortValue::Null ? values.read(rows, NarrowReceivedDateColumn) : SortValue();
            if (id < 0 || size_t(id) >= headers.size() || headers[size_t(id)].messageId == kUnknownHeader) {
                if (int(pending.size()) >= kMaxFetched)
                    return Refresh::Full;
                pending.push_back({ id, customFolderId, flags, order, sending, receivedDate });
                continue;
            }
            if (!add(id, customFolderId, flags, order, sending, receivedDate, headers[size_t(id)]))
                return Refresh::Full;
        }
        if (rows.lastError().isValid())
            return Refresh::Full;
    }
    const size_t rowCount = messages.size() + singles.size() + pending.size();

    // The headers of the new rows, read from the rows themselves.
    if (!pending.empty()) {
        std::vector<int> &ids = workspace.ids;
        ids.clear();
        for (const Pending &row : pending)
            ids.push_back(row.id);
        for (size_t begin = 0; begin < ids.size(); begin += kIdsPerStatement) {
            SqlCipherCursor rows(db);
            if (!rows.prepare(byIds("hdr_message_id, hdr_references, ifnull(length(hdr_references), -1)", ids, begin,
                    std::min(ids.size(), begin + kIdsPerStatement))))
                return Refresh::Full;
            while (rows.next()) {
                Header header;
                if (!workspace.learn(rows, 1, 2, 3, header) || !workspace.keep(int(rows.integer(0)), header, rowCount))
                    return Refresh::Full;
            }
            if (rows.lastError().isValid())
                return Refresh::Full;
        }
        for (const Pending &row : pending) {
            const Header &header = headers[size_t(row.id)];
            if (header.messageId == kUnknownHeader
                || !add(row.id, row.customFolderId, row.flags, row.folderOrder, row.sending, row.received, header))
                return Refresh::Full;
        }
    }
    // References of rows gone since the numbers were cleared are dropped by
    // the next full reading.
    if (workspace.references.size() > 2 * liveReferences + (1 << 16))
        return Refresh::Full;

    // The order of the full scan: newest first, the longer References first,
    // then as the rows come in the full scan's index: by the folder columns,
    // the Message-ID, and for rows equal in all of these (copies of one
    // message in one folder) by the received date, the read state, the
    // References and the id, read for them alone.
    std::vector<SortKey> &keys = workspace.keys;
    keys.clear();
    for (size_t i = 0; i < messages.size(); ++i) {
        const Row &row = messages[i];
        keys.push_back({ row.sending.payload, row.referencesLength, int(i), row.sending.form == SortValue::Date });
    }
    const Numbers &numbers = workspace.numbers;
    const auto compareIndexed = [&](const SortKey &x, const SortKey &y) {
        const int dates = compareDates(x, y, messages, values);
        if (dates != 0)
            return dates;
        const qint64 xFolder = folderOrder[size_t(x.index)];
        const qint64 yFolder = folderOrder[size_t(y.index)];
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
    };
    std::sort(keys.begin(), keys.end(), [&](const SortKey &x, const SortKey &y) {
        const int order = compareIndexed(x, y);
        return order != 0 ? order < 0 : messages[size_t(x.index)].id < messages[size_t(y.index)].id;
    });
    std::vector<int> &ties = workspace.ids;
    ties.clear();
    for (size_t begin = 0, end = 0; begin < keys.size(); begin = end) {
        end = begin + 1;
        while (end < keys.size() && compareIndexed(keys[begin], keys[end]) == 0)
            ++end;
        for (size_t i = begin; end - begin > 1 && i < end; ++i)
            ties.push_back(messages[size_t(keys[i].index)].id);
    }
    if (!ties.empty()) {
        SortValues tieValues;
        QHash<int, std::pair<SortValue, SortValue>> tieKeys; // the received date and the References
        for (size_t begin = 0; begin < ties.size(); begin += kIdsPerStatement) {
            SqlCipherCursor rows(db);
            if (!rows.prepare(byIds(
                    "received_date, hdr_references", ties, begin, std::min(ties.size(), begin + kIdsPerStatement))))
                return Refresh::Full;
            while (rows.next())
                tieKeys.insert(int(rows.integer(0)), { tieValues.read(rows, 1), tieValues.read(rows, 2) });
            if (rows.lastError().isValid())
                return Refresh::Full;
        }
        if (tieKeys.size() != int(ties.size()))
            return Refresh::Full;
        for (size_t begin = 0, end = 0; begin < keys.size(); begin = end) {
            end = begin + 1;
            while (end < keys.size() && compareIndexed(keys[begin], keys[end]) == 0)
                ++end;
            if (end - begin < 2)
                continue;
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
        }
    }
    pick(scan == Scan::Standard, workspace);
    return Refresh::Done;
}

void ConversationGrouping::pick(bool standard, Workspace &workspace)
{
    const std::vector<Row> &messages = workspace.messages;
    const std::vector<SortValue> &received = workspace.received;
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
