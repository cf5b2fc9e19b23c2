#include "BodyCodec.h"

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
    QByteArray out;
    out.reserve(bytes.size());
    const char *p = bytes.constData();
    const int size = bytes.size();
    for (int i = 0; i < size; ++i) {
        const char c = p[i];
        if (c != '=') {
            out.append(c);
            continue;
        }
        // Soft line break: "=" followed by optional blanks and a line end.
        int j = i + 1;
        while (j < size && (p[j] == ' ' || p[j] == '\t'))
            ++j;
        if (j < size && (p[j] == '\r' || p[j] == '\n')) {
            if (p[j] == '\r' && j + 1 < size && p[j + 1] == '\n')
                ++j;
            i = j;
            continue;
        }
        if (j == size) {
            i = j;
            continue;
        }
        if (i + 2 < size) {
            const int high = hexValue(p[i + 1]);
            const int low = hexValue(p[i + 2]);
            if (high >= 0 && low >= 0) {
                out.append(char(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.append(c);
    }
    return out;
}

void Base64Decoder::decode(const char *data, int size, QByteArray *out)
{
    if (m_ended)
        return;
    const signed char *values = base64Table().values;
    out->reserve(out->size() + size * 3 / 4 + 3);
    for (int i = 0; i < size; ++i) {
        const char c = data[i];
        if (c == '=') {
            // Padding: flush what the group holds and stop.
            if (m_count == 2)
                out->append(char(m_group >> 4));
            else if (m_count == 3) {
                out->append(char(m_group >> 10));
                out->append(char((m_group >> 2) & 0xFF));
            }
            m_group = 0;
            m_count = 0;
            m_ended = true;
            return;
        }
        const int v = values[static_cast<unsigned char>(c)];
        if (v < 0)
            continue;
        m_group = (m_group << 6) | unsigned(v);
        if (++m_count == 4) {
            out->append(char((m_group >> 16) & 0xFF));
            out->append(char((m_group >> 8) & 0xFF));
            out->append(char(m_group & 0xFF));
            m_group = 0;
            m_count = 0;
        }
    }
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
