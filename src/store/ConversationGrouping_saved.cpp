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
#include "LargePages.h"

#include "SqlCipherCursor.h"

#include <QByteArray>

#include <openssl/evp.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

using namespace ConversationRows;
using Workspace = ConversationGrouping::Workspace;

namespace {

// The form's version is its last letter: a row of another form is refused
// (and the account read whole once), never misread.
constexpr char kMagic[8] = { 'N', 'M', 'C', 'H', 'D', 'R', 'S', '2' };
constexpr quint32 kByteOrder = 0x01020304;
constexpr size_t kChecksumBytes = 32;

struct SavedHead
{
    char magic[8];
    quint32 byteOrder;
    quint32 headerBytes; // sizeof(Header) of the writer
    qint64 numbers;
    quint64 recordBytes;
    quint64 headers;
    quint64 references;
    qint64 firstId; // the id of the first header
    // SHA-256 of the head (with these bytes zero) and of every byte after it.
    unsigned char checksum[kChecksumBytes];
};
static_assert(std::is_trivially_copyable<SavedHead>::value && sizeof(SavedHead) % 8 == 0, "plain head");
static_assert(std::is_trivially_copyable<Header>::value && sizeof(Header) % 8 == 0, "plain header");

// What a store can hold for an account, on average over its ids: more
// References per message or longer keys than these are refused before
// anything is allocated (the account is then read whole, as before).
constexpr quint64 kReferencesPerId = 128;
constexpr quint64 kRecordBytesPerKey = 2048;

size_t padded(size_t bytes)
{
    return (bytes + 7) / 8 * 8;
}

// The bytes after the head; false when the counts are more than a store
// whose ids reach `largestId` holds (each is bounded before the next is
// derived from it, so that nothing below overflows).
bool bodyBytes(const SavedHead &head, int largestId, size_t *bytes)
{
    if (head.firstId < 0 || head.firstId > largestId || head.headers == 0
        || head.headers > quint64(largestId) - quint64(head.firstId) + 1
        || head.references > kReferencesPerId * head.headers || head.numbers < 0
        || quint64(head.numbers) > head.headers + head.references
        || head.recordBytes > kRecordBytesPerKey * quint64(head.numbers))
        return false;
    *bytes = padded(size_t(head.recordBytes)) + size_t(head.headers) * sizeof(Header)
        + padded(size_t(head.references) * sizeof(int));
    return true;
}

const char kZeros[8] = {};

} // namespace

struct ConversationGrouping::HeaderSave::Digest
{
    Digest()
        : context(EVP_MD_CTX_new())
    {
        valid = context && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1;
    }
    ~Digest() { EVP_MD_CTX_free(context); }
    void add(const void *data, size_t bytes) { valid = valid && EVP_DigestUpdate(context, data, bytes) == 1; }
    bool finish(unsigned char *into)
    {
        unsigned int length = 0;
        valid = valid && EVP_DigestFinal_ex(context, into, &length) == 1 && length == kChecksumBytes;
        return valid;
    }

    EVP_MD_CTX *context;
    bool valid = false;
};

// A stretch of the body: bytes of a buffer, or zeros (data null).
struct ConversationGrouping::HeaderSave::Part
{
    const char *data;
    size_t bytes;
};

ConversationGrouping::HeaderSave::HeaderSave(const Workspace &workspace)
    : m_digest(std::make_unique<Digest>())
    , m_generation(workspace.headersGeneration)
{
    if (!workspace.headersKept || workspace.headers.empty())
        return;
    SavedHead head;
    std::memset(&head, 0, sizeof head);
    std::memcpy(head.magic, kMagic, sizeof kMagic);
    head.byteOrder = kByteOrder;
    head.headerBytes = sizeof(Header);
    head.numbers = workspace.numbers.count();
    head.recordBytes = workspace.numbers.recordsSize();
    head.headers = workspace.headers.size();
    head.references = workspace.references.size();
    head.firstId = workspace.headersBase;
    size_t body = 0;
    if (!bodyBytes(head, workspace.lastKnownId(), &body))
        return;
    m_head = QByteArray(reinterpret_cast<const char *>(&head), int(sizeof head));
    m_digest->add(m_head.constData(), size_t(m_head.size()));
    m_size = sizeof head + body;
    m_offset = sizeof head;
}

ConversationGrouping::HeaderSave::~HeaderSave() = default;

size_t ConversationGrouping::HeaderSave::headBytes()
{
    return sizeof(SavedHead);
}

std::vector<ConversationGrouping::HeaderSave::Part> ConversationGrouping::HeaderSave::parts(
    const Workspace &workspace) const
{
    const auto bytes = [](size_t size) { return padded(size) - size; };
    const size_t records = workspace.numbers.recordsSize();
    const size_t references = workspace.references.size() * sizeof(int);
    return { { workspace.numbers.recordsData(), records }, { nullptr, bytes(records) },
        { reinterpret_cast<const char *>(workspace.headers.data()), workspace.headers.size() * sizeof(Header) },
        { reinterpret_cast<const char *>(workspace.references.data()), references }, { nullptr, bytes(references) } };
}

bool ConversationGrouping::HeaderSave::current(const Workspace &workspace) const
{
    return m_size > 0 && workspace.headersKept && workspace.headersGeneration == m_generation;
}

bool ConversationGrouping::HeaderSave::next(const Workspace &workspace, char *into, size_t bytes)
{
    if (!current(workspace) || bytes > remaining())
        return false;
    size_t at = sizeof(SavedHead);
    size_t wanted = m_offset;
    for (const Part &part : parts(workspace)) {
        if (bytes == 0)
            break;
        if (wanted >= at + part.bytes) {
            at += part.bytes;
            continue;
        }
        const size_t from = wanted - at;
        const size_t length = std::min(bytes, part.bytes - from);
        if (part.data)
            std::memcpy(into, part.data + from, length);
        else
            std::memset(into, 0, length);
        m_digest->add(into, length);
        into += length;
        bytes -= length;
        wanted += length;
        at += part.bytes;
    }
    m_offset = wanted;
    return true;
}

QByteArray ConversationGrouping::HeaderSave::head() const
{
    if (m_size == 0 || remaining() > 0)
        return QByteArray();
    QByteArray head = m_head;
    unsigned char checksum[kChecksumBytes];
    if (!m_digest->finish(checksum))
        return QByteArray();
    std::memcpy(head.data() + offsetof(SavedHead, checksum), checksum, kChecksumBytes);
    return head;
}

QByteArray ConversationGrouping::savedHeaders(const Workspace &workspace)
{
    HeaderSave save(workspace);
    if (save.size() == 0 || save.size() > size_t(std::numeric_limits<int>::max()))
        return QByteArray();
    QByteArray out(int(save.size()), Qt::Uninitialized);
    if (!save.next(workspace, out.data() + save.offset(), save.remaining()))
        return QByteArray();
    const QByteArray head = save.head();
    if (head.isEmpty())
        return QByteArray();
    std::memcpy(out.data(), head.constData(), size_t(head.size()));
    return out;
}

bool ConversationGrouping::restoreHeaders(
    Workspace &workspace, const char *data, size_t size, qint64 schema, int largestId)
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
        schema, largestId);
}

bool ConversationGrouping::restoreHeaders(
    Workspace &workspace, size_t size, const SavedReader &read, qint64 schema, int largestId)
{
    workspace.forgetHeaders();
    SavedHead head;
    size_t body = 0;
    if (size < sizeof head || !read(reinterpret_cast<char *>(&head), sizeof head))
        return false;
    // The counts are bounded by the store before anything is allocated.
    if (std::memcmp(head.magic, kMagic, sizeof kMagic) != 0 || head.byteOrder != kByteOrder
        || head.headerBytes != sizeof(Header) || !bodyBytes(head, largestId, &body) || size - sizeof head != body
        || head.numbers > std::numeric_limits<int>::max() || head.references > size_t(std::numeric_limits<int>::max()))
        return false;
    HeaderSave::Digest digest;
    unsigned char checksum[kChecksumBytes];
    std::memcpy(checksum, head.checksum, kChecksumBytes);
    std::memset(head.checksum, 0, kChecksumBytes);
    digest.add(&head, sizeof head);
    // Each part is read straight into the buffer that keeps it (which keeps
    // the memory it had), and counted in the checksum as it comes.
    char padding[8];
    const auto readPart = [&read, &digest](void *into, size_t bytes) {
        if (!read(static_cast<char *>(into), bytes))
            return false;
        digest.add(into, bytes);
        return true;
    };
    const auto readPadded = [&readPart, &padding](void *into, size_t bytes) {
        return readPart(into, bytes) && readPart(padding, padded(bytes) - bytes)
            && std::memcmp(padding, kZeros, padded(bytes) - bytes) == 0;
    };
    Numbers &numbers = workspace.numbers;
    std::vector<Header> &headers = workspace.headers;
    std::vector<int> &references = workspace.references;
    LargePages::reserve(headers, Workspace::withRoom(size_t(head.headers)));
    headers.resize(size_t(head.headers));
    LargePages::reserve(references, Workspace::withRoom(size_t(head.references)));
    references.resize(size_t(head.references));
    unsigned char computed[kChecksumBytes];
    const bool whole = readPadded(numbers.savedRecords(size_t(head.recordBytes)), size_t(head.recordBytes))
        && readPart(headers.data(), headers.size() * sizeof(Header))
        && readPadded(references.data(), references.size() * sizeof(int)) && digest.finish(computed)
        && std::memcmp(computed, checksum, kChecksumBytes) == 0;
    if (!whole || !numbers.restore(int(head.numbers))) {
        workspace.forgetHeaders();
        references.clear();
        numbers.clear(0);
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
    workspace.headersBase = int(head.firstId);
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
    return workspace.lastKnownId();
}

QVector<int> ConversationGrouping::sampleIds(const Workspace &workspace, int count)
{
    QVector<int> ids;
    const std::vector<Header> &headers = workspace.headers;
    if (!workspace.headersKept || headers.empty() || count <= 0)
        return ids;
    const size_t step = std::max<size_t>(1, headers.size() / size_t(count));
    for (size_t at = headers.size(); at-- > 0 && ids.size() < count;) {
        // From the newest down, the first known id of each stretch.
        if (headers[at].messageId != kUnknownHeader
            && (ids.isEmpty() || size_t(ids.last() - workspace.headersBase) >= at + step))
            ids.append(workspace.headersBase + int(at));
    }
    return ids;
}

bool ConversationGrouping::headerMatches(const Workspace &workspace, int id, const SqlCipherCursor &rows, int column)
{
    const Header *found = workspace.headerOf(id);
    if (!found)
        return false;
    const Header &header = *found;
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
