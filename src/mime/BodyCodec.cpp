#include "BodyCodec.h"

#include <cstring>

namespace BodyCodec {

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

struct Base64Table
{
    signed char values[256];
    Base64Table()
    {
        for (signed char &v : values)
            v = -1;
        const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i)
            values[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
    }
};

const Base64Table &base64Table()
{
    static const Base64Table table;
    return table;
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

QByteArray decodeQuotedPrintable(const QByteArray &bytes)
{
    const char *p = bytes.constData();
    const int size = bytes.size();
    QByteArray out(size, Qt::Uninitialized);
    char *o = out.data();
    int i = 0;
    while (i < size) {
        const void *found = std::memchr(p + i, '=', size_t(size - i));
        const int next = found ? int(static_cast<const char *>(found) - p) : size;
        std::memcpy(o, p + i, size_t(next - i));
        o += next - i;
        i = next;
        if (i == size)
            break;
        // Soft line break: "=" followed by optional blanks and a line end (or the end).
        int j = i + 1;
        while (j < size && (p[j] == ' ' || p[j] == '\t'))
            ++j;
        if (j == size || p[j] == '\r' || p[j] == '\n') {
            if (j < size && p[j] == '\r' && j + 1 < size && p[j + 1] == '\n')
                ++j;
            i = j + 1;
            continue;
        }
        if (i + 2 < size) {
            const int high = hexValue(p[i + 1]);
            const int low = hexValue(p[i + 2]);
            if (high >= 0 && low >= 0) {
                *o++ = char(high * 16 + low);
                i += 3;
                continue;
            }
        }
        *o++ = '=';
        ++i;
    }
    out.resize(int(o - out.constData()));
    return out;
}

void Base64Decoder::decode(const char *data, int size, QByteArray *out)
{
    if (m_ended)
        return;
    const signed char *values = base64Table().values;
    const int start = out->size();
    out->resize(start + (m_count + size) / 4 * 3 + 3);
    char *o = out->data() + start;
    unsigned int group = m_group;
    int count = m_count;
    int i = 0;
    // Whole groups of four alphabet characters, the usual case.
    if (count == 0) {
        const auto *in = reinterpret_cast<const unsigned char *>(data);
        while (i + 4 <= size) {
            const int a = values[in[i]];
            const int b = values[in[i + 1]];
            const int c = values[in[i + 2]];
            const int d = values[in[i + 3]];
            if ((a | b | c | d) < 0)
                break;
            const unsigned int g = (unsigned(a) << 18) | (unsigned(b) << 12) | (unsigned(c) << 6) | unsigned(d);
            o[0] = char(g >> 16);
            o[1] = char((g >> 8) & 0xFF);
            o[2] = char(g & 0xFF);
            o += 3;
            i += 4;
        }
    }
    for (; i < size; ++i) {
        const char c = data[i];
        const int v = values[static_cast<unsigned char>(c)];
        if (v < 0) {
            if (c != '=')
                continue;
            // Padding: flush what the group holds and stop.
            if (count == 2) {
                *o++ = char(group >> 4);
            } else if (count == 3) {
                *o++ = char(group >> 10);
                *o++ = char((group >> 2) & 0xFF);
            }
            group = 0;
            count = 0;
            m_ended = true;
            break;
        }
        group = (group << 6) | unsigned(v);
        if (++count == 4) {
            *o++ = char((group >> 16) & 0xFF);
            *o++ = char((group >> 8) & 0xFF);
            *o++ = char(group & 0xFF);
            group = 0;
            count = 0;
        }
    }
    m_group = group;
    m_count = count;
    out->resize(int(o - out->constData()));
}

void Base64Decoder::reset()
{
    m_group = 0;
    m_count = 0;
    m_ended = false;
}

QByteArray decode(const QByteArray &bytes, const QByteArray &encodingName)
{
    switch (encodingOf(encodingName)) {
    case Encoding::Base64: {
        QByteArray out;
        Base64Decoder decoder;
        decoder.decode(bytes, &out);
        // A body cut off inside a group keeps the bytes its characters hold.
        decoder.decode("=", 1, &out);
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
