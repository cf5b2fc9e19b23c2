#include "HeaderLimiter_p.h"

#include <cstring>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include <mimetic/mimetic.h>

// The walk below follows mimetic's IteratorParser for random-access input
// (mimetic/parser/itparser.h): loadHeader's states, getType, loadMultipart
// and copy_until_boundary. It must find the same header blocks, so it keeps
// mimetic's rules, odd ones included; only the growing buffers are replaced
// by counters and bounded copies.

namespace {

const char CR = '\r';
const char LF = '\n';

bool isNewline(char c)
{
    return c == CR || c == LF;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool isNameChar(char c)
{
    return c > 32 && c < 127 && c != ':';
}

// The first CR or LF at or after from, or end.
int lineEnd(const char *data, int from, int end)
{
    const void *lf = std::memchr(data + from, LF, size_t(end - from));
    const int limit = lf ? int(static_cast<const char *>(lf) - data) : end;
    const void *cr = std::memchr(data + from, CR, size_t(limit - from));
    return cr ? int(static_cast<const char *>(cr) - data) : limit;
}

// A mimetic parser buffer: what it would hold, kept up to the limit, and how
// far it would have grown.
struct Buffer
{
    explicit Buffer(size_t limit)
        : limit(limit)
    {
    }

    const size_t limit;
    std::string kept;
    size_t count = 0;
    size_t trailingBlanks = 0; // blanks at the end of the count characters

    void append(char c)
    {
        if (kept.size() < limit + 1)
            kept.push_back(c);
        ++count;
        trailingBlanks = isBlank(c) ? trailingBlanks + 1 : 0;
    }
    void append(const char *run, size_t length)
    {
        const size_t room = limit + 1 - std::min(kept.size(), limit + 1);
        kept.append(run, std::min(length, room));
        count += length;
        size_t blanks = 0;
        while (blanks < length && isBlank(run[length - 1 - blanks]))
            ++blanks;
        trailingBlanks = blanks == length ? trailingBlanks + length : blanks;
    }
    void clear()
    {
        kept.clear();
        count = 0;
        trailingBlanks = 0;
    }
    // mimetic's "malformed fix" of a field name: its blanks at the end go.
    void trimBlanks()
    {
        count -= trailingBlanks;
        trailingBlanks = 0;
        if (kept.size() > count)
            kept.resize(count);
    }
    bool endsWithBlank() const { return trailingBlanks > 0; }
    bool over() const { return count > limit; }
    // The characters as a C string gives them (mimetic passes char pointers).
    std::string text() const { return std::string(kept.c_str()); }
};

// Fields that the parser reads; the first of each survives a full block.
// Their index in the list, or -1.
int readFieldIndex(const char *name, size_t length)
{
    static const char *const names[] = { "content-type", "content-transfer-encoding", "content-disposition",
        "content-id", "mime-version", "from", "to", "cc", "bcc", "subject", "date", "received", "x-spam-flag",
        "importance", "x-priority", "x-msmail-priority", "message-id", "in-reply-to", "references", "x-norvane-uuid",
        "x-norvane-email-type", "x-norvane-received", "x-norvane-favorite", "x-norvane-read" };
    static const int count = int(sizeof names / sizeof *names);
    static_assert(count <= 32, "one bit each");
    static const std::vector<size_t> lengths = [] {
        std::vector<size_t> sizes;
        for (const char *candidate : names)
            sizes.push_back(std::strlen(candidate));
        return sizes;
    }();
    for (int i = 0; i < count; ++i) {
        if (lengths[size_t(i)] == length && qstrnicmp(name, names[i], uint(length)) == 0)
            return i;
    }
    return -1;
}

struct Field
{
    std::string name;
    std::string value;
};

struct HeaderBlock
{
    std::vector<Field> fields;
    int bodyStart = 0; // where mimetic goes on after the header
    // Where the body starts: bodyStart, or the start of the line that ended
    // the header when that line is not a header line (mimetic puts the part
    // of it that it read into the body itself).
    int bodyLine = -1;
    bool over = false; // a field or the block passed a limit
    quint32 readFields = 0; // bits of readFieldIndex of the fields kept
    // The value of the first Content-Type field kept (all that a block
    // within its limits is read for).
    bool hasContentType = false;
    std::string contentType;
};

class Walker
{
public:
    Walker(const QByteArray &text, HeaderLimiter::Report *report, const HeaderLimiter::Limits &limits)
        : m_limits(limits)
        , m_text(text)
        , m_data(text.constData())
        , m_end(text.size())
        , m_report(report)
    {
    }

    QByteArray run()
    {
        load(0);
        if (!m_rewritten)
            return m_text;
        put(m_data + m_copied, m_end - m_copied);
        settle(0);
        return m_out;
    }

private:
    enum BoundaryType { NoBoundary, Boundary, ClosingBoundary, HigherLevelBoundary };
    enum EntityType { Rfc822, MsgRfc822, Multipart };

    // With collect false, only what decides whether the block is written
    // anew: no field is copied but the content type, nothing is reported,
    // and the read stops once the block is over a limit.
    // With collect true, every field kept, the cuts reported.
    HeaderBlock readHeader(bool collect);
    HeaderBlock readHeaderFields(bool collect);
    void load(int depth, bool afterBareBoundary = false);
    void loadMultipart(const std::string &boundary, int depth);
    void copyUntilBoundary();
    bool bodyEndsAtOnce(const std::string &own) const;
    void rewrite(int start, const HeaderBlock &block, bool dropContentType, bool afterBareBoundary);
    void addField(HeaderBlock &block, Buffer &name, Buffer &value, int &blockBytes, bool collect);
    // Output goes through put(): the empty lines that end rewritten headers
    // wait there until the byte that follows them is known (settle).
    void put(const char *data, int size);
    void put(const std::string &text) { put(text.data(), int(text.size())); }
    void settle(char next);

    const HeaderLimiter::Limits m_limits;
    const QByteArray &m_text;
    const char *m_data;
    const int m_end;
    HeaderLimiter::Report *m_report;
    int m_pos = 0;
    std::list<std::string> m_boundaries;
    BoundaryType m_lastBoundary = NoBoundary;
    bool m_newlineSkipped = false; // the last boundary found had its line end taken with it

    QByteArray m_out;
    int m_copied = 0;
    bool m_rewritten = false;
    int m_pendingEmptyLines = 0; // written by rewrite(), not yet in m_out
};

void Walker::put(const char *data, int size)
{
    if (size <= 0)
        return;
    settle(data[0]);
    m_out.append(data, size);
}

// mimetic takes a CR LF or LF CR pair as one line end. An empty line that
// ends a rewritten header is CR LF, or LF CR before a CR: a body (or the
// next header, rewritten too) that starts with the second half of the empty
// line's pair would form one with it. The choice follows the byte that
// comes next in the output, so that a second pass over the output finds
// the same bytes.
void Walker::settle(char next)
{
    QByteArray lines;
    for (; m_pendingEmptyLines > 0; --m_pendingEmptyLines) {
        lines.prepend(next == CR ? "\n\r" : "\r\n");
        next = lines.at(0);
    }
    m_out.append(lines);
}

void Walker::addField(HeaderBlock &block, Buffer &name, Buffer &value, int &blockBytes, bool collect)
{
    if (name.over()) {
        if (collect)
            ++m_report->fieldsDropped;
        block.over = true;
        return;
    }
    // Sized before anything is copied: past the block limit most fields go.
    const std::string &nameText = name.kept; // a name within the limit is kept whole
    const size_t nameLength = std::strlen(nameText.c_str());
    const size_t valueLength = std::min(value.count, size_t(m_limits.field));
    const int size = int(nameLength + valueLength) + 4;
    const int read = readFieldIndex(nameText.c_str(), nameLength);
    const quint32 bit = read >= 0 ? quint32(1) << read : 0;
    if (value.over()) {
        if (collect)
            ++m_report->fieldsCut;
        block.over = true;
    }
    if (blockBytes + size > m_limits.block) {
        block.over = true;
        if (bit == 0 || (block.readFields & bit)) {
            if (collect)
                ++m_report->fieldsDropped;
            return;
        }
    }
    blockBytes += size;
    block.readFields |= bit;
    const bool contentType = read == 0; // "content-type"
    if (!collect && !(contentType && !block.hasContentType))
        return;
    Field field { name.text(), value.count > 0 ? value.text() : std::string() };
    if (field.value.size() > size_t(m_limits.field))
        field.value.resize(size_t(m_limits.field));
    if (contentType && !block.hasContentType) {
        block.hasContentType = true;
        block.contentType = field.value;
    }
    if (collect)
        block.fields.push_back(std::move(field));
}

// loadHeader: the fields mimetic adds and where it leaves off.
HeaderBlock Walker::readHeader(bool collect)
{
    const int from = m_pos;
    HeaderBlock block = readHeaderFields(collect);
    m_report->bytesWalked += block.bodyStart - from;
    return block;
}

HeaderBlock Walker::readHeaderFields(bool collect)
{
    enum { sInit, sIgnoreLine, sNewline, sWaitingName, sWaitingValue, sWaitingFoldedValue, sName, sValue };
    HeaderBlock block;
    Buffer name(size_t(m_limits.field));
    Buffer value(size_t(m_limits.field));
    int blockBytes = 0;
    int status = sInit;
    int pos = 0;
    int lineStart = m_pos;
    int i = m_pos;
    char c = 0;
    while (i != m_end) {
        c = m_data[i];
        switch (status) {
        case sInit:
            status = isNewline(c) ? sNewline : sName;
            continue;
        case sIgnoreLine:
            if (!isNewline(c)) {
                const int next = lineEnd(m_data, i, m_end);
                pos += next - i;
                i = next;
                continue;
            }
            status = sNewline;
            continue;
        case sNewline: {
            status = sWaitingName;
            const char prev = c;
            if (pos > 0) {
                pos = 0;
                if (++i == m_end)
                    goto out;
                c = m_data[i];
                if (c == (prev == CR ? LF : CR)) {
                    --pos;
                    break;
                }
                continue;
            }
            // An empty line ends the header.
            if (++i == m_end)
                goto out;
            c = m_data[i];
            if (c == (prev == CR ? LF : CR))
                ++i;
            goto out;
        }
        case sWaitingName:
            if (isBlank(c)) {
                status = sWaitingFoldedValue;
                continue;
            }
            if (name.count > 0) {
                addField(block, name, value, blockBytes, collect);
                name.clear();
                value.clear();
                if (!collect && block.over) {
                    block.bodyStart = i; // as far as it read
                    return block; // read again, fields kept
                }
            }
            status = isNewline(c) ? sNewline : sName;
            lineStart = i;
            continue;
        case sWaitingValue:
            if (isBlank(c))
                break;
            status = sValue;
            continue;
        case sWaitingFoldedValue:
            if (isBlank(c))
                break;
            value.append(' ');
            status = sValue;
            continue;
        case sName:
            if (isNameChar(c)) {
                if (name.count > 0 && name.endsWithBlank()) {
                    // "NAME BLANK c": the first body line.
                    block.bodyLine = lineStart;
                    goto out;
                }
                int next = i + 1;
                while (next < m_end && isNameChar(m_data[next]))
                    ++next;
                name.append(m_data + i, size_t(next - i));
                pos += next - i;
                i = next;
                continue;
            } else if (c == ':') {
                if (name.count == 0) {
                    status = sIgnoreLine;
                    continue;
                }
                name.trimBlanks();
                status = sWaitingValue;
            } else if (isBlank(c)) {
                name.append(c);
            } else {
                // A bad header line: the body starts with it.
                block.bodyLine = lineStart;
                goto out;
            }
            break;
        case sValue:
            if (isNewline(c)) {
                status = sNewline;
                continue;
            }
            {
                const int next = lineEnd(m_data, i, m_end);
                value.append(m_data + i, size_t(next - i));
                pos += next - i;
                i = next;
            }
            if (!collect && value.over()) {
                // Nothing takes a value back: the block is over its limits.
                block.over = true;
                block.bodyStart = i; // as far as it read
                return block;
            }
            continue;
        }
        ++i;
        ++pos;
    }
out:
    // A buffer that grew past the limit costs its time even when mimetic
    // never adds its field.
    if (name.over() || value.over())
        block.over = true;
    block.bodyStart = i;
    if (block.bodyLine < 0)
        block.bodyLine = i;
    return block;
}

void Walker::rewrite(int start, const HeaderBlock &block, bool dropContentType, bool afterBareBoundary)
{
    m_rewritten = true;
    put(m_data + m_copied, start - m_copied);
    // mimetic takes one line end after a boundary with the boundary: a new
    // header that would start with its empty line needs one more for that.
    bool empty = true;
    for (const Field &field : block.fields)
        empty = empty && dropContentType && qstricmp(field.name.c_str(), "Content-Type") == 0;
    if (afterBareBoundary && empty)
        put("\r\n", 2);
    for (const Field &field : block.fields) {
        if (dropContentType && qstricmp(field.name.c_str(), "Content-Type") == 0) {
            ++m_report->typesDropped;
            continue;
        }
        // mimetic drops the blanks after the colon; blanks it read at the
        // start of a value came from folded lines, one per fold.
        size_t lead = 0;
        while (lead < field.value.size() && field.value[lead] == ' ')
            ++lead;
        std::string line = field.name + ':';
        if (lead == 0)
            line += ' ';
        for (size_t i = 0; i < lead; ++i)
            line += "\r\n ";
        line.append(field.value, lead, std::string::npos);
        line += "\r\n";
        put(line);
    }
    // The empty line ends the new header where the old one ended.
    ++m_pendingEmptyLines;
    m_copied = block.bodyLine;
    m_pos = block.bodyLine;
}

// doLoad: one entity at m_pos, its header and then its body.
void Walker::load(int depth, bool afterBareBoundary)
{
    const int start = m_pos;
    // Read first for what decides whether the block is written anew; a
    // block over its limits is known as soon as it passes one and is then
    // read again, whole, its fields kept.
    HeaderBlock block = readHeader(false);
    bool collected = false;
    if (block.over) {
        m_pos = start;
        block = readHeader(true);
        collected = true;
    }
    m_pos = block.bodyStart;

    // getType on the first Content-Type field mimetic would keep.
    EntityType type = Rfc822;
    std::string boundary;
    if (block.hasContentType) {
        const mimetic::ContentType contentType(block.contentType);
        if (contentType.isMultipart()) {
            type = Multipart;
            boundary = contentType.param("boundary");
        } else if (contentType.type() == "message" && contentType.subtype() == "rfc822") {
            type = MsgRfc822;
        }
    }
    const bool tooDeep = type != Rfc822 && depth >= m_limits.depth;
    const bool longBoundary = type == Multipart && boundary.size() > size_t(m_limits.boundary);
    // Rewritten, the body line follows an empty line and is read from its
    // start. The block is read once more for that, its fields kept.
    bool rewritten = false;
    if (block.over || tooDeep || longBoundary) {
        rewritten = true;
    } else if (bodyEndsAtOnce(type == Multipart ? "--" + boundary : std::string())) {
        ++m_report->headerEndsRewritten;
        rewritten = true;
    }
    if (rewritten) {
        if (!collected) {
            m_pos = start;
            block = readHeader(true);
        }
        rewrite(start, block, tooDeep || longBoundary, afterBareBoundary);
    }
    if (tooDeep || longBoundary)
        type = Rfc822;

    switch (type) {
    case Rfc822:
        copyUntilBoundary();
        break;
    case MsgRfc822:
        load(depth + 1);
        break;
    case Multipart:
        loadMultipart("--" + boundary, depth);
        break;
    }
}

// mimetic trims the line end before a boundary by looking at the two bytes
// before it; with a body of one byte that is the second half of a line-end
// pair, the second byte it looks at lies before the body and the length it
// computes goes below zero (the library then throws). True when the body at
// m_pos is such a byte with a boundary right after it (own: the boundary of
// this very entity, searched first).
bool Walker::bodyEndsAtOnce(const std::string &own) const
{
    const int at = m_pos;
    if (at < 1 || at + 1 >= m_end || !isNewline(m_data[at]) || !isNewline(m_data[at - 1])
        || m_data[at] == m_data[at - 1])
        return false;
    auto startsAt = [this](const std::string &boundary, int pos) {
        return m_end - pos >= int(boundary.size()) && std::memcmp(m_data + pos, boundary.data(), boundary.size()) == 0;
    };
    if (!own.empty() && startsAt(own, at + 1))
        return true;
    for (const std::string &boundary : m_boundaries) {
        if (startsAt(boundary, at + 1))
            return true;
    }
    return false;
}

void Walker::loadMultipart(const std::string &boundary, int depth)
{
    m_boundaries.push_front(boundary);
    copyUntilBoundary();
    while (m_pos != m_end) {
        switch (m_lastBoundary) {
        case NoBoundary:
            return;
        case Boundary:
            load(depth + 1, !m_newlineSkipped);
            break;
        case ClosingBoundary:
            m_boundaries.pop_front();
            copyUntilBoundary();
            return;
        case HigherLevelBoundary:
            m_boundaries.pop_front();
            return;
        }
    }
}

void Walker::copyUntilBoundary()
{
    if (m_boundaries.empty()) {
        m_pos = m_end;
        return;
    }
    m_lastBoundary = NoBoundary;
    m_newlineSkipped = false;
    int depth = 0;
    for (const std::string &boundary : m_boundaries) {
        const void *found = memmem(m_data + m_pos, size_t(m_end - m_pos), boundary.data(), boundary.size());
        m_report->bytesWalked
            += found ? static_cast<const char *>(found) - (m_data + m_pos) + qint64(boundary.size()) : m_end - m_pos;
        if (found) {
            m_lastBoundary = depth ? HigherLevelBoundary : Boundary;
            int off = int(static_cast<const char *>(found) - m_data) + int(boundary.size());
            m_pos = off;
            if (off < m_end - 1 && m_data[off] == '-' && m_data[off + 1] == '-') {
                m_lastBoundary = ClosingBoundary;
                m_pos = off + 2;
            }
            if (m_pos < m_end - 1 && isNewline(m_data[m_pos])) {
                m_newlineSkipped = true;
                const char c = m_data[m_pos++];
                const char next = m_data[m_pos];
                if (isNewline(next) && next != c)
                    ++m_pos;
            }
            return;
        }
        m_pos = m_end;
        ++depth;
    }
}

} // namespace

QByteArray HeaderLimiter::limit(const QByteArray &text, Report *report)
{
    return limit(text, report, Limits());
}

QByteArray HeaderLimiter::limit(const QByteArray &text, Report *report, const Limits &limits)
{
    Report local;
    Walker walker(text, report ? report : &local, limits);
    return walker.run();
}
