// The kept headers of a workspace as bytes for the store: a new process
// reads them back and groups from them and the folder index, as after a
// change, instead of reading every Message-ID and References again.
//
// The bytes are the workspace's own buffers one after another, behind a
// head that names their sizes; they hold for the store they were read from
// alone (ids are never given twice there, and a row's headers never
// change). Whatever does not read back whole and consistent is refused, and
// the caller groups with the full scan.

#include "ConversationGrouping_p.h"
#include "ConversationWorkspace_p.h"

#include "SqlCipherCursor.h"

#include <QByteArray>

#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

using namespace ConversationRows;
using Workspace = ConversationGrouping::Workspace;

namespace {

constexpr char kMagic[8] = { 'N', 'M', 'C', 'H', 'D', 'R', 'S', '1' };
constexpr quint32 kByteOrder = 0x01020304;

struct SavedHead
{
    char magic[8];
    quint32 byteOrder;
    quint32 headerBytes; // sizeof(Header) of the writer
    qint64 numbers;
    quint64 recordBytes;
    quint64 headers;
    quint64 references;
};
static_assert(std::is_trivially_copyable<SavedHead>::value && sizeof(SavedHead) % 8 == 0, "plain head");
static_assert(std::is_trivially_copyable<Header>::value, "plain header");

size_t padded(size_t bytes)
{
    return (bytes + 7) / 8 * 8;
}

// The bytes after the head, or 0 when the sizes do not add up.
bool bodyBytes(const SavedHead &head, size_t *bytes)
{
    // Each part is bounded first, so that no sum below overflows.
    constexpr quint64 kLimit = quint64(1) << 40;
    if (head.numbers < 0 || quint64(head.numbers) > kLimit || head.recordBytes > kLimit || head.headers > kLimit
        || head.references > kLimit)
        return false;
    *bytes = padded(size_t(head.recordBytes)) + padded(size_t(head.numbers) * sizeof(quint32))
        + size_t(head.headers) * sizeof(Header) + padded(size_t(head.references) * sizeof(int));
    return true;
}

void append(QByteArray &out, const void *data, size_t bytes)
{
    out.append(static_cast<const char *>(data), int(bytes));
    out.append(int(padded(bytes) - bytes), '\0');
}

} // namespace

QByteArray ConversationGrouping::savedHeaders(const Workspace &workspace)
{
    if (!workspace.headersKept)
        return QByteArray();
    SavedHead head;
    std::memcpy(head.magic, kMagic, sizeof kMagic);
    head.byteOrder = kByteOrder;
    head.headerBytes = sizeof(Header);
    head.numbers = workspace.numbers.count();
    head.recordBytes = workspace.numbers.recordsSize();
    head.headers = workspace.headers.size();
    head.references = workspace.references.size();
    size_t body = 0;
    if (!bodyBytes(head, &body) || sizeof head + body > size_t(std::numeric_limits<int>::max()))
        return QByteArray();
    QByteArray out;
    out.reserve(int(sizeof head + body));
    out.append(reinterpret_cast<const char *>(&head), int(sizeof head));
    append(out, workspace.numbers.recordsData(), workspace.numbers.recordsSize());
    append(out, workspace.numbers.places().data(), workspace.numbers.places().size() * sizeof(quint32));
    append(out, workspace.headers.data(), workspace.headers.size() * sizeof(Header));
    append(out, workspace.references.data(), workspace.references.size() * sizeof(int));
    return out;
}

bool ConversationGrouping::restoreHeaders(Workspace &workspace, const char *data, size_t size, qint64 schema)
{
    size_t at = 0;
    return restoreHeaders(
        workspace, size,
        [data, size, &at](char *into, size_t bytes) {
            if (size - at < bytes)
                return false;
            std::memcpy(into, data + at, bytes);
            at += bytes;
            return true;
        },
        schema);
}

bool ConversationGrouping::restoreHeaders(Workspace &workspace, size_t size, const SavedReader &read, qint64 schema)
{
    workspace.forgetHeaders();
    SavedHead head;
    size_t body = 0;
    if (size < sizeof head || !read(reinterpret_cast<char *>(&head), sizeof head))
        return false;
    if (std::memcmp(head.magic, kMagic, sizeof kMagic) != 0 || head.byteOrder != kByteOrder
        || head.headerBytes != sizeof(Header) || !bodyBytes(head, &body) || size - sizeof head != body
        || head.numbers > std::numeric_limits<int>::max() || head.references > size_t(std::numeric_limits<int>::max()))
        return false;
    // Each part is read straight into the buffer that keeps it.
    char padding[8];
    const auto readPadded = [&read, &padding](void *into, size_t bytes) {
        return read(static_cast<char *>(into), bytes) && read(padding, padded(bytes) - bytes);
    };
    Numbers &numbers = workspace.numbers;
    std::vector<quint32> places(size_t(head.numbers));
    std::vector<Header> &headers = workspace.headers;
    std::vector<int> &references = workspace.references;
    headers.resize(size_t(head.headers));
    references.resize(size_t(head.references));
    const bool whole = readPadded(numbers.savedRecords(size_t(head.recordBytes)), size_t(head.recordBytes))
        && readPadded(places.data(), places.size() * sizeof(quint32))
        && read(reinterpret_cast<char *>(headers.data()), headers.size() * sizeof(Header))
        && readPadded(references.data(), references.size() * sizeof(int));
    if (!whole || !numbers.restore(places.data(), int(head.numbers))) {
        workspace.forgetHeaders();
        return false;
    }
    const int count = numbers.count();
    const bool referencesValid = std::all_of(
        references.cbegin(), references.cend(), [count](int number) { return number >= 0 && number < count; });
    const bool headersValid = std::all_of(headers.cbegin(), headers.cend(), [count, &references](const Header &header) {
        if (header.messageId < kUnknownHeader || header.messageId >= count || header.referencesLength < -1
            || header.referencesBegin < 0 || header.referencesCount < 0)
            return false;
        return qint64(header.referencesBegin) + header.referencesCount <= qint64(references.size());
    });
    if (!referencesValid || !headersValid) {
        workspace.forgetHeaders();
        references.clear();
        numbers.clear(0);
        return false;
    }
    workspace.keepHeaders = true;
    workspace.headersKept = true;
    workspace.headersConnection = 0;
    workspace.headersSchema = schema;
    workspace.unsaved = 0;
    ++workspace.headersGeneration;
    return true;
}

bool ConversationGrouping::saveDue(const Workspace &workspace, int learned)
{
    return workspace.headersKept && (workspace.unsaved < 0 || workspace.unsaved >= learned);
}

quint64 ConversationGrouping::headersGeneration(const Workspace &workspace)
{
    return workspace.headersGeneration;
}

void ConversationGrouping::headersSaved(Workspace &workspace, quint64 generation)
{
    if (workspace.headersGeneration == generation)
        workspace.unsaved = 0;
}

void ConversationGrouping::forgetHeaders(Workspace &workspace)
{
    workspace.forgetHeaders();
}

bool ConversationGrouping::knowsHeaders(const Workspace &workspace)
{
    return workspace.headersKept;
}

int ConversationGrouping::lastKnownId(const Workspace &workspace)
{
    return workspace.headersKept ? int(workspace.headers.size()) - 1 : -1;
}

QVector<int> ConversationGrouping::sampleIds(const Workspace &workspace, int count)
{
    QVector<int> ids;
    const std::vector<Header> &headers = workspace.headers;
    if (!workspace.headersKept || headers.empty() || count <= 0)
        return ids;
    const size_t step = std::max<size_t>(1, headers.size() / size_t(count));
    for (size_t id = headers.size(); id-- > 0 && ids.size() < count;) {
        // From the newest down, the first known id of each stretch.
        if (headers[id].messageId != kUnknownHeader && (ids.isEmpty() || size_t(ids.last()) >= id + step))
            ids.append(int(id));
    }
    return ids;
}

bool ConversationGrouping::headerMatches(const Workspace &workspace, int id, const SqlCipherCursor &rows, int column)
{
    if (id < 0 || size_t(id) >= workspace.headers.size())
        return false;
    const Header &header = workspace.headers[size_t(id)];
    switch (rows.type(column)) {
    case SqlCipherCursor::Null:
        return header.messageId == kNoMessageIdHeader;
    case SqlCipherCursor::Text: {
        if (header.messageId < 0)
            return false;
        const SqlCipherCursor::Bytes stored = rows.text(column);
        const SqlCipherCursor::Bytes kept = workspace.numbers.key(header.messageId);
        return stored.size == kept.size && std::memcmp(stored.data, kept.data, size_t(kept.size)) == 0;
    }
    default:
        return header.messageId == kOddHeader;
    }
}
