#include "BodyCodec.h"

#include <QtEndian>

#include <cstring>

namespace BodyCodec {

namespace {

int hexValue(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool isBlank(unsigned char c)
{
    return c == ' ' || c == '\t';
}

bool isLineEnd(unsigned char c)
{
    return c == '\r' || c == '\n';
}

// Base64 character values: 0..63 for the alphabet, Pad for "=", Skip otherwise.
enum : unsigned char { Pad = 100, Skip = 0xFF };
const quint32 Bad = 0x80000000u;

struct Tables
{
    unsigned char base64[256];
    // The value of a Base64 character at each of the four places of a
    // group, shifted to its bits of the group's 24; Bad for a character
    // outside the alphabet and for "=".
    quint32 base64At[4][256];
    // Quoted-printable characters copied as they are: anything but "=", a
    // line end or another control character than the tab.
    bool qpPlain[256];
    Tables()
    {
        std::memset(base64, Skip, sizeof base64);
        const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i)
            base64[static_cast<unsigned char>(alphabet[i])] = static_cast<unsigned char>(i);
        base64[static_cast<unsigned char>('=')] = Pad;
        for (int place = 0; place < 4; ++place) {
            for (int c = 0; c < 256; ++c)
                base64At[place][c] = base64[c] < 64 ? quint32(base64[c]) << (18 - 6 * place) : Bad;
        }
        for (int c = 0; c < 256; ++c)
            qpPlain[c] = (c >= 32 && c != '=') || c == '\t';
    }
};

const Tables &tables()
{
    static const Tables t;
    return t;
}

// One group of four values; "=" in the third or fourth place ends it early.
// A "=" in the first two places counts with its table value, as in mimetic.
char *writeGroup(const unsigned char *g, char *o)
{
    *o++ = char((g[0] << 2) | ((g[1] >> 4) & 0x3));
    if (g[2] == Pad)
        return o;
    *o++ = char((g[1] << 4) | ((g[2] >> 2) & 0xF));
    if (g[3] == Pad)
        return o;
    *o++ = char((g[2] << 6) | g[3]);
    return o;
}

// The end of the run of quoted-printable characters copied as they are that
// starts at i. Eight characters are looked at together while none of them
// is a control character or "="; the byte loop finds where the run ends.
int plainRunEnd(const unsigned char *in, int i, int size, const bool *plain)
{
    const quint64 ones = 0x0101010101010101ull;
    const quint64 highs = 0x8080808080808080ull;
    while (i + 8 <= size) {
        quint64 word;
        std::memcpy(&word, in + i, sizeof word);
        // A byte below 0x20, or a byte equal to "=", sets its high bit here
        // (bytes from 0x80 up never do).
        const quint64 control = (word - ones * 0x20) & ~word;
        const quint64 equals = word ^ (ones * '=');
        if (((control | ((equals - ones) & ~equals)) & highs) != 0)
            break;
        i += 8;
    }
    while (i < size && plain[in[i]])
        ++i;
    return i;
}

} // namespace

Encoding encodingOf(const QByteArray &name)
{
    const QByteArray lower = name.trimmed().toLower();
    if (lower == "base64")
        return Encoding::Base64;
    if (lower == "quoted-printable")
        return Encoding::QuotedPrintable;
    if (lower == "8bit" || lower == "7bit" || lower == "binary")
        return Encoding::Identity;
    return Encoding::Unknown;
}

void Base64Decoder::decode(const char *data, int size, QByteArray *out)
{
    const unsigned char *values = tables().base64;
    const quint32(*at)[256] = tables().base64At;
    const auto *in = reinterpret_cast<const unsigned char *>(data);
    const int start = out->size();
    out->resize(start + (m_count + size) / 4 * 3 + 3);
    char *o = out->data() + start;
    int i = 0;
    while (i < size) {
        // Whole groups of four alphabet characters, the usual case.
        if (m_count == 0) {
            // Two groups at a time, their six bytes written with one store:
            // the output has room for at least two bytes more.
            while (i + 8 <= size) {
                const quint32 g = at[0][in[i]] | at[1][in[i + 1]] | at[2][in[i + 2]] | at[3][in[i + 3]];
                const quint32 h = at[0][in[i + 4]] | at[1][in[i + 5]] | at[2][in[i + 6]] | at[3][in[i + 7]];
                if ((g | h) & Bad)
                    break;
                const quint64 bytes = qToBigEndian((quint64(g) << 40) | (quint64(h) << 16));
                std::memcpy(o, &bytes, sizeof bytes);
                o += 6;
                i += 8;
            }
            while (i + 4 <= size) {
                const unsigned a = values[in[i]];
                const unsigned b = values[in[i + 1]];
                const unsigned c = values[in[i + 2]];
                const unsigned d = values[in[i + 3]];
                if ((a | b | c | d) & 0xC0)
                    break; // "=" or a character outside the alphabet
                const unsigned g = (a << 18) | (b << 12) | (c << 6) | d;
                o[0] = char(g >> 16);
                o[1] = char((g >> 8) & 0xFF);
                o[2] = char(g & 0xFF);
                o += 3;
                i += 4;
            }
            if (i >= size)
                break;
        }
        const unsigned char v = values[in[i++]];
        if (v == Skip)
            continue;
        m_group[m_count++] = v;
        if (m_count == 4) {
            o = writeGroup(m_group, o);
            m_count = 0;
        }
    }
    out->resize(int(o - out->constData()));
}

void Base64Decoder::finish(QByteArray *out)
{
    if (m_count >= 2) {
        for (int i = m_count; i < 4; ++i)
            m_group[i] = Pad;
        char bytes[3];
        out->append(bytes, int(writeGroup(m_group, bytes) - bytes));
    }
    m_count = 0;
}

void QuotedPrintableDecoder::reset()
{
    m_state = Text;
    m_held.clear();
    m_lineEnd = 0;
    m_softBreak = false;
}

void QuotedPrintableDecoder::decode(const char *data, int size, QByteArray *out)
{
    const bool *plain = tables().qpPlain;
    const auto *in = reinterpret_cast<const unsigned char *>(data);
    const int start = out->size();
    // Each input character gives at most one output character, besides what
    // is held from earlier calls and a line break begun in one.
    out->resize(start + m_held.size() + size + 1);
    char *o = out->data() + start;
    // Blanks copied after this point may still turn out to end a line and be
    // dropped; everything before it is final.
    char *kept = o;
    // Kept in locals: the output is written through a char pointer, which
    // could alias members and would make the compiler reload them.
    State state = m_state;
    char lineEnd = m_lineEnd;
    bool softBreak = m_softBreak;
    auto flushHeld = [&]() {
        std::memcpy(o, m_held.constData(), size_t(m_held.size()));
        o += m_held.size();
        m_held.clear();
    };
    auto beginLineEnd = [&](unsigned char c, bool soft) {
        lineEnd = char(c);
        softBreak = soft;
        state = LineEnd;
    };
    int i = 0;
    while (i < size) {
        switch (state) {
        case Text: {
            // Text and blanks are copied as they are up to the next "=",
            // line end or control character.
            // The run is found first and copied in one go: stores through
            // the char pointer would make every table lookup wait for them.
            const int end = plainRunEnd(in, i, size, plain);
            std::memcpy(o, in + i, size_t(end - i));
            o += end - i;
            i = end;
            if (i == size) {
                // Blanks at the end of this piece: what follows decides.
                char *b = o;
                while (b > kept && isBlank(static_cast<unsigned char>(b[-1])))
                    --b;
                if (b != o) {
                    m_held.append(b, int(o - b));
                    o = b;
                    state = Blanks;
                }
                break;
            }
            const unsigned char c = in[i];
            if (isLineEnd(c)) {
                // Blanks at the end of a line are dropped.
                while (o > kept && isBlank(static_cast<unsigned char>(o[-1])))
                    --o;
                if (i + 1 < size) {
                    *o++ = '\n';
                    // CR LF and LF CR are one line end.
                    i += in[i + 1] == (c == '\r' ? '\n' : '\r') ? 2 : 1;
                } else {
                    beginLineEnd(c, false);
                    ++i;
                }
            } else if (c == '=') {
                int high = -1;
                int low = -1;
                if (i + 2 < size && (high = hexValue(in[i + 1])) >= 0 && (low = hexValue(in[i + 2])) >= 0) {
                    *o++ = char((high << 4) | low);
                    i += 3;
                } else if (i + 1 < size && isLineEnd(in[i + 1])) {
                    beginLineEnd(in[i + 1], true);
                    i += 2;
                } else {
                    m_held.append('=');
                    state = AfterEquals;
                    ++i;
                }
            } else {
                ++i; // a control character
            }
            kept = o;
            break;
        }
        case Blanks: {
            const unsigned char c = in[i];
            if (isBlank(c)) {
                m_held.append(char(c));
                ++i;
            } else if (isLineEnd(c)) {
                m_held.clear();
                state = Text;
            } else {
                flushHeld();
                kept = o;
                state = Text;
            }
            break;
        }
        case AfterEquals: {
            const unsigned char c = in[i];
            if (isBlank(c)) {
                m_held.append(char(c));
                ++i;
            } else if (isLineEnd(c)) {
                m_held.clear();
                beginLineEnd(c, true); // a soft line break
                ++i;
            } else if (m_held.size() > 1) {
                // "=" and blanks before more text: kept as they are.
                flushHeld();
                kept = o;
                state = Text;
            } else if (hexValue(c) < 0) {
                flushHeld();
                *o++ = char(c);
                kept = o;
                state = Text;
                ++i;
            } else {
                m_held.append(char(c));
                state = SecondHex;
                ++i;
            }
            break;
        }
        case SecondHex: {
            const unsigned char c = in[i];
            if (hexValue(c) < 0) {
                flushHeld();
                *o++ = char(c);
            } else {
                *o++ = char((hexValue(static_cast<unsigned char>(m_held.at(1))) << 4) | hexValue(c));
                m_held.clear();
            }
            kept = o;
            state = Text;
            ++i;
            break;
        }
        case LineEnd:
            if (!softBreak)
                *o++ = '\n';
            kept = o;
            state = Text;
            if (in[i] == (lineEnd == '\r' ? '\n' : '\r'))
                ++i;
            break;
        }
    }
    m_state = state;
    m_lineEnd = lineEnd;
    m_softBreak = softBreak;
    out->resize(int(o - out->constData()));
}

void QuotedPrintableDecoder::finish(QByteArray *out)
{
    switch (m_state) {
    case AfterEquals:
        // A lone "=" at the end stays; of the blanks after it only a tab does.
        out->append('=');
        if (m_held.size() > 1 && m_held.at(1) != ' ')
            out->append(m_held.at(1));
        break;
    case SecondHex:
        out->append(m_held);
        break;
    case LineEnd:
        if (!m_softBreak)
            out->append('\n');
        break;
    case Text:
    case Blanks:
        break;
    }
    reset();
}

void QuotedPrintableDecoder::finishBeforeLineBreak(QByteArray *out)
{
    if (m_state == AfterEquals)
        reset();
    else
        finish(out);
}

QByteArray decodeQuotedPrintable(const QByteArray &bytes)
{
    QByteArray out;
    QuotedPrintableDecoder decoder;
    decoder.decode(bytes, &out);
    decoder.finish(&out);
    return out;
}

QByteArray decode(const QByteArray &bytes, const QByteArray &encodingName)
{
    switch (encodingOf(encodingName)) {
    case Encoding::Base64: {
        QByteArray out;
        Base64Decoder decoder;
        decoder.decode(bytes, &out);
        decoder.finish(&out);
        return out;
    }
    case Encoding::QuotedPrintable:
        return decodeQuotedPrintable(bytes);
    case Encoding::Identity:
        return bytes;
    case Encoding::Unknown:
        break;
    }
    return QByteArray();
}

} // namespace BodyCodec
