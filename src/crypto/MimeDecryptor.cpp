#include "MimeDecryptor.h"

#include "CryptoHelpers_p.h"
#include "NamedLogger.h"

#include <QRegularExpression>

#include <cstring>

static NamedLogger logger("MimeDecryptor");

namespace {

const char Marker[] = "X-Norvane-Encrypted:";
// Body text decoded at a time: its packet bytes are still in the cache when
// they are decrypted.
const int BodyBatch = 64 * 1024;

bool isSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The line without its line end.
int contentLength(const char *line, int length)
{
    if (length > 0 && line[length - 1] == '\n')
        --length;
    if (length > 0 && line[length - 1] == '\r')
        --length;
    return length;
}

// The length of the field name when the line starts a header field ("name:",
// blanks before the colon tolerated), else 0.
int fieldNameLength(const char *line, int length)
{
    int at = 0;
    while (at < length && line[at] > ' ' && line[at] < 127 && line[at] != ':')
        ++at;
    const int name = at;
    while (at < length && (line[at] == ' ' || line[at] == '\t'))
        ++at;
    return name > 0 && at < length && line[at] == ':' ? name : 0;
}

// Fields of the outer header that would decide how the decrypted text is read.
bool isGoverningField(const char *name, int length)
{
    static const char *const names[] = { "Content-Type", "Content-Transfer-Encoding", "MIME-Version" };
    for (const char *candidate : names) {
        if (int(std::strlen(candidate)) == length && qstrnicmp(name, candidate, uint(length)) == 0)
            return true;
    }
    return false;
}

} // namespace

MimeDecryptor::~MimeDecryptor()
{
    logger.trace() << "IN:" << m_bytesIn << "; OUT:" << m_bytesOut;
}

bool MimeDecryptor::addPrivateKey(const char *pem)
{
    return m_decryptor.addPrivateKey(pem);
}

QByteArray MimeDecryptor::decrypt(const QByteArray &chunk, bool *ok)
{
    QByteArray result;
    decrypt(chunk.constData(), chunk.size(), &result, ok);
    return result;
}

void MimeDecryptor::decrypt(const char *data, int size, QByteArray *out, bool *ok)
{
    if (ok)
        *ok = true;
    int pos = 0;
    if (m_passingLine) {
        // The rest of a long outer header line that goes out as it is.
        const auto *newline = static_cast<const char *>(memchr(data, '\n', size_t(size)));
        pos = newline ? int(newline - data) + 1 : size;
        out->append(data, pos);
        m_passingLine = newline == nullptr;
    }
    if (!m_lineBuffer.isEmpty() && pos < size) {
        const auto *newline = static_cast<const char *>(memchr(data + pos, '\n', size_t(size - pos)));
        if (!newline) {
            m_lineBuffer.append(data + pos, size - pos);
            passLongOuterLine(out);
            return;
        }
        const int start = pos;
        pos = int(newline - data) + 1;
        m_lineBuffer.append(data + start, pos - start);
        processLine(m_lineBuffer.constData(), m_lineBuffer.size(), out, ok);
        m_lineBuffer.resize(0);
    }
    while (pos < size) {
        if (m_outerEnded) {
            // Not an encrypted message: every complete line passes as it is.
            const auto *newline = static_cast<const char *>(memrchr(data + pos, '\n', size_t(size - pos)));
            if (!newline)
                break;
            const int end = int(newline - data) + 1;
            out->append(data + pos, end - pos);
            pos = end;
            break;
        }
        if (m_bodyStarted) {
            // Every further line is body text: take all complete lines at once.
            const auto *newline = static_cast<const char *>(memrchr(data + pos, '\n', size_t(size - pos)));
            if (!newline)
                break;
            const int end = int(newline - data) + 1;
            processBodyLines(data + pos, end - pos, out, ok);
            pos = end;
            break;
        }
        const auto *newline = static_cast<const char *>(memchr(data + pos, '\n', size_t(size - pos)));
        if (!newline)
            break;
        const int end = int(newline - data) + 1;
        processLine(data + pos, end - pos, out, ok);
        pos = end;
    }
    if (pos < size) {
        m_lineBuffer.append(data + pos, size - pos);
        passLongOuterLine(out);
    }
}

// An outer header line not ended yet that has grown long, and goes out as
// it is whatever follows (a field that is not held, or its fold): passed on
// now rather than held to its end. The reader behind cuts what the header
// limits do not keep of it.
void MimeDecryptor::passLongOuterLine(QByteArray *out)
{
    if (m_outerEnded || m_wrapperSeen || m_holding || m_lineBuffer.size() <= LongOuterLine)
        return;
    const char *line = m_lineBuffer.constData();
    const int length = m_lineBuffer.size();
    const bool continuation = m_outerStarted && (line[0] == ' ' || line[0] == '\t');
    const int name = continuation ? 0 : fieldNameLength(line, length);
    if (continuation ? m_inGoverningField
                     : name == 0 || isGoverningField(line, name) || std::strncmp(line, Marker, sizeof Marker - 1) == 0)
        return;
    m_outerStarted = true;
    if (!continuation)
        m_inGoverningField = false;
    out->append(m_lineBuffer);
    m_lineBuffer.resize(0);
    m_passingLine = true;
}

// Complete body lines, in batches that end at a line end. A batch of clean
// base64 is decoded in one pass; anything else is read line by line, as the
// format reads it: characters outside the alphabet are skipped within each
// line's groups, so taking several such lines at once would make the result
// depend on where the chunks happen to end.
void MimeDecryptor::processBodyLines(const char *text, int length, QByteArray *out, bool *ok)
{
    const char *p = text;
    const char *const end = text + length;
    while (p < end) {
        const char *stop = end;
        if (end - p > BodyBatch) {
            const auto *newline = static_cast<const char *>(memrchr(p, '\n', size_t(BodyBatch)));
            if (!newline)
                newline = static_cast<const char *>(memchr(p + BodyBatch, '\n', size_t(end - p - BodyBatch)));
            stop = newline + 1;
        }
        if (decodeCleanBody(p, int(stop - p))) {
            decryptDecoded(out, ok);
        } else {
            for (const char *line = p; line < stop;) {
                const auto *newline = static_cast<const char *>(memchr(line, '\n', size_t(stop - line)));
                const char *next = newline + 1;
                processLine(line, int(next - line), out, ok);
                line = next;
            }
        }
        p = stop;
    }
}

QByteArray MimeDecryptor::finish()
{
    QByteArray rest;
    if (!m_wrapperSeen)
        rest.swap(m_held);
    m_heldKept.clear();
    m_holding = false;
    return rest;
}

void MimeDecryptor::processLine(const char *line, int length, QByteArray *out, bool *ok)
{
    if (!m_wrapperSeen) {
        processOuterLine(line, length, out);
        return;
    }
    if (!m_bodyStarted) {
        if ((length == 2 && line[0] == '\r' && line[1] == '\n') || (length == 1 && line[0] == '\n'))
            m_bodyStarted = true;
        return;
    }
    appendBodyLines(line, length);
    decodeBuffered();
    decryptDecoded(out, ok);
}

void MimeDecryptor::processOuterLine(const char *line, int length, QByteArray *out)
{
    if (m_outerEnded) {
        out->append(line, length);
        return;
    }
    const int content = contentLength(line, length);
    const bool continuation = m_outerStarted && content > 0 && (line[0] == ' ' || line[0] == '\t');
    const int name = continuation ? 0 : fieldNameLength(line, content);
    if (!continuation && name == 0) {
        // An empty line or body text: whatever follows is not the wrapper's
        // header, so the message is not read as encrypted.
        m_outerEnded = true;
        if (content > 0 || m_holding)
            logger.debug() << "outer header ended without the encryption marker";
        out->append(m_held);
        out->append(line, length);
        m_held.clear();
        m_heldKept.clear();
        m_holding = false;
        return;
    }
    m_outerStarted = true;
    const int markerLength = int(sizeof Marker) - 1;
    if (!continuation && length >= markerLength && memcmp(line, Marker, size_t(markerLength)) == 0) {
        static const QRegularExpression marker(
            QStringLiteral("^[a-z0-9-]+:\\s*(true|false)$"), QRegularExpression::CaseInsensitiveOption);
        const QByteArray simple = QByteArray(line, length).simplified();
        const QRegularExpressionMatch match = marker.match(QString::fromLatin1(simple));
        if (match.hasMatch() && match.captured(1).toLower() == QLatin1String("true")) {
            m_wrapperSeen = true;
            if (m_holding)
                logger.debug() << "outer content fields before the encryption marker dropped";
            out->append(m_heldKept);
            m_held.clear();
            m_heldKept.clear();
            m_holding = false;
            return;
        }
    }
    if (!continuation)
        m_inGoverningField = isGoverningField(line, name);
    if (m_inGoverningField)
        m_holding = true;
    if (!m_holding) {
        out->append(line, length);
        return;
    }
    m_held.append(line, length);
    if (!m_inGoverningField)
        m_heldKept.append(line, length);
}

void MimeDecryptor::appendBodyLines(const char *text, int length)
{
    const char *p = text;
    const char *end = text + length;
    m_base64.reserve(m_base64.size() + length);
    while (p < end) {
        const auto *newline = static_cast<const char *>(memchr(p, '\n', size_t(end - p)));
        const char *next = newline ? newline + 1 : end;
        const char *lineEnd = newline ? newline : end;
        if (lineEnd > p && lineEnd[-1] == '\r')
            --lineEnd;
        bool clean = true;
        for (const char *q = p; q < lineEnd; ++q) {
            if (isSpace(*q)) {
                clean = false;
                break;
            }
        }
        if (clean) {
            m_base64.append(p, int(lineEnd - p));
        } else {
            QByteArray simple = QByteArray(p, int(next - p)).simplified();
            simple.replace('\r', QByteArray()).replace('\n', QByteArray());
            m_base64.append(simple);
        }
        p = next;
    }
}

bool MimeDecryptor::decodeCleanBody(const char *text, int length)
{
    // The usual body: nothing but base64 characters and line ends, "=" only at
    // its very end. This gives the bytes that the line-by-line decoding gives,
    // in one pass; anything else takes the general path.
    const signed char *values = CryptoHelpers::base64Values();
    char pending[4];
    int count = 0;
    unsigned int group = 0;
    for (const char c : qAsConst(m_base64)) {
        const int v = values[static_cast<unsigned char>(c)];
        if (v < 0)
            return false;
        pending[count++] = c;
        group = (group << 6) | unsigned(v);
    }
    m_decoded.reserve((m_base64.size() + length) / 4 * 3 + 3);
    m_decoded.resize((m_base64.size() + length) / 4 * 3 + 3);
    auto *out = reinterpret_cast<unsigned char *>(m_decoded.data());
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    const auto *end = p + length;
    while (p < end) {
        if (count == 0) {
            // Whole groups at once.
            while (end - p >= 4) {
                const int a = values[p[0]], b = values[p[1]], c = values[p[2]], d = values[p[3]];
                if ((a | b | c | d) < 0)
                    break;
                const unsigned int v = (unsigned(a) << 18) | (unsigned(b) << 12) | (unsigned(c) << 6) | unsigned(d);
                out[0] = static_cast<unsigned char>(v >> 16);
                out[1] = static_cast<unsigned char>(v >> 8);
                out[2] = static_cast<unsigned char>(v);
                out += 3;
                p += 4;
            }
            if (p >= end)
                break;
        }
        const unsigned char c = *p++;
        const int v = values[c];
        if (v >= 0) {
            pending[count++] = char(c);
            group = (group << 6) | unsigned(v);
            if (count == 4) {
                *out++ = static_cast<unsigned char>(group >> 16);
                *out++ = static_cast<unsigned char>(group >> 8);
                *out++ = static_cast<unsigned char>(group);
                count = 0;
                group = 0;
            }
            continue;
        }
        if (c == '\n' || (c == '\r' && p < end && *p == '\n'))
            continue;
        if (c != '=' || count < 2)
            return false;
        // Padding: one or two "=" complete the last group; only line ends may follow.
        int pads = 1;
        for (; p < end; ++p) {
            if (*p == '=')
                ++pads;
            else if (*p != '\r' && *p != '\n')
                return false;
        }
        if (count + pads != 4)
            return false;
        if (count == 2) {
            *out++ = static_cast<unsigned char>(group >> 4);
        } else {
            *out++ = static_cast<unsigned char>(group >> 10);
            *out++ = static_cast<unsigned char>(group >> 2);
        }
        count = 0;
    }
    m_decoded.resize(int(out - reinterpret_cast<unsigned char *>(m_decoded.data())));
    m_base64 = QByteArray(pending, count);
    return true;
}

void MimeDecryptor::decodeBuffered()
{
    const int count = m_base64.size() - m_base64.size() % 4;
    if (count > 0) {
        m_decoded.reserve(count / 4 * 3);
        CryptoHelpers::fromBase64(m_base64.constData(), count, m_decoded);
        m_base64.remove(0, count);
    } else {
        m_decoded.resize(0);
    }
}

void MimeDecryptor::decryptDecoded(QByteArray *out, bool *ok)
{
    m_bytesIn += m_decoded.size();
    bool gaveNothing = true;
    if (!m_decoded.isEmpty()) {
        const int before = out->size();
        m_decryptor.decryptTo(m_decoded.constData(), m_decoded.size(), out);
        gaveNothing = out->size() == before;
        m_bytesOut += out->size() - before;
    }
    if (gaveNothing && m_decryptor.error() != 0 && ok)
        *ok = false;
}
