/*
 * Digests, OpenSSL error text, hex output, wiping of byte arrays and Base64 in both directions, as
 * free functions that keep no state between calls except one lookup table. That table is built
 * from the alphabet the encoder uses, so encoding and decoding cannot drift apart. The encoder
 * appends to the caller's array and carries the line position through a column the caller holds,
 * so a long text can be produced in several calls. The decoder replaces its output, taking a fast
 * path for unbroken Base64 and handing anything else to Qt.
 */
#include "CryptoHelpers_p.h"

#include <QCryptographicHash>
#include <QStringList>

#include <openssl/crypto.h>
#include <openssl/err.h>

namespace CryptoHelpers {

// This is Keccak with its original padding; Sha3_256 would give different digests for the same
// input.
QByteArray keccak256(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Keccak_256);
}

// ERR_get_error removes each entry it returns, oldest first, so this empties the calling thread's
// error queue. A second call for the same failure gives an empty string.
QString openSslErrorText()
{
    QStringList texts;
    unsigned long code;
    while ((code = ERR_get_error()) != 0) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        texts << QString::fromLatin1(buffer);
    }
    return texts.join(QStringLiteral("; "));
}

QByteArray hexDump(const QByteArray &data)
{
    static const char digits[] = "0123456789abcdef";
    QByteArray out;
    out.reserve(data.size() * 3);
    for (int i = 0; i < data.size(); ++i) {
        if (i > 0)
            out.append(' ');
        // Plain char may be signed, and a byte such as 0xff would then give a negative index into
        // digits.
        const auto byte = static_cast<unsigned char>(data.at(i));
        out.append(digits[byte >> 4]);
        out.append(digits[byte & 0x0f]);
    }
    return out;
}

void wipe(QByteArray &data)
{
    // Shared bytes belong to another holder as well: only our own copy is wiped.
    if (!data.isEmpty() && data.isDetached())
        OPENSSL_cleanse(data.data(), static_cast<size_t>(data.size()));
    // Reached for shared bytes too: this holder lets go of them, and they stay intact for the
    // other.
    data.clear();
}

namespace {

const char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

struct DecodeTable
{
    // Explicitly signed, since -1 marks every byte outside the alphabet, including '=' and line
    // breaks.
    signed char value[256];
    DecodeTable()
    {
        for (signed char &v : value)
            v = -1;
        for (int i = 0; i < 64; ++i)
            value[static_cast<unsigned char>(Alphabet[i])] = static_cast<signed char>(i);
    }
};

const DecodeTable &decodeTable()
{
    static const DecodeTable table;
    return table;
}

} // namespace

const signed char *base64Values()
{
    return decodeTable().value;
}

// The column must be below lineLength on entry and is updated for the next call. A length that is
// not a multiple of 3 ends in '=' padding, so pieces of one continuous text need multiples of 3 in
// all but the last.
void appendBase64Lines(QByteArray &out, const char *data, int length, int *column, int lineLength)
{
    if (length <= 0)
        return;
    const int encodedLength = (length + 2) / 3 * 4;
    // Each filled line costs two more bytes, even when the data ends there. With column 72,
    // lineLength 76 and 6 bytes in, 8 characters make 80 / 76 = 1 break, so the array grows by 10.
    const int breaks = (*column + encodedLength) / lineLength;
    const int oldSize = out.size();
    out.resize(oldSize + encodedLength + 2 * breaks);
    char *p = out.data() + oldSize;
    int col = *column;
    const auto *in = reinterpret_cast<const unsigned char *>(data);
    auto put = [&](char c) {
        *p++ = c;
        if (++col == lineLength) {
            *p++ = '\r';
            *p++ = '\n';
            col = 0;
        }
    };
    int i = 0;
    // Finish the current line group by group (the column stays a multiple of 4).
    for (; col != 0 && length - i >= 3; i += 3) {
        const unsigned int v = (unsigned(in[i]) << 16) | (unsigned(in[i + 1]) << 8) | in[i + 2];
        put(Alphabet[v >> 18]);
        put(Alphabet[(v >> 12) & 63]);
        put(Alphabet[(v >> 6) & 63]);
        put(Alphabet[v & 63]);
    }
    if (col == 0) {
        // Whole lines at once while they fit.
        const int groupsPerLine = lineLength / 4;
        const int bytesPerLine = groupsPerLine * 3;
        // Otherwise a group of four would straddle a line end, which only put() can break
        // correctly.
        if (lineLength % 4 == 0) {
            while (length - i >= bytesPerLine) {
                for (int g = 0; g < groupsPerLine; ++g, i += 3) {
                    const unsigned int v = (unsigned(in[i]) << 16) | (unsigned(in[i + 1]) << 8) | in[i + 2];
                    p[0] = Alphabet[v >> 18];
                    p[1] = Alphabet[(v >> 12) & 63];
                    p[2] = Alphabet[(v >> 6) & 63];
                    p[3] = Alphabet[v & 63];
                    p += 4;
                }
                *p++ = '\r';
                *p++ = '\n';
            }
        }
    }
    for (; length - i >= 3; i += 3) {
        const unsigned int v = (unsigned(in[i]) << 16) | (unsigned(in[i + 1]) << 8) | in[i + 2];
        put(Alphabet[v >> 18]);
        put(Alphabet[(v >> 12) & 63]);
        put(Alphabet[(v >> 6) & 63]);
        put(Alphabet[v & 63]);
    }
    if (length - i == 1) {
        const unsigned int v = unsigned(in[i]) << 16;
        put(Alphabet[v >> 18]);
        put(Alphabet[(v >> 12) & 63]);
        put('=');
        put('=');
    } else if (length - i == 2) {
        const unsigned int v = (unsigned(in[i]) << 16) | (unsigned(in[i + 1]) << 8);
        put(Alphabet[v >> 18]);
        put(Alphabet[(v >> 12) & 63]);
        put(Alphabet[(v >> 6) & 63]);
        put('=');
    }
    *column = col;
}

void fromBase64(const char *text, int length, QByteArray &out)
{
    const signed char *table = decodeTable().value;
    const auto *in = reinterpret_cast<const unsigned char *>(text);
    int padding = 0;
    // At any other length a '=' stays in the text, misses the table and leads to the Qt fallback.
    if (length % 4 == 0 && length > 0) {
        if (in[length - 1] == '=')
            ++padding;
        if (in[length - 2] == '=')
            ++padding;
    }
    const int clean = length - padding;
    out.resize(clean * 3 / 4);
    auto *o = reinterpret_cast<unsigned char *>(out.data());
    int i = 0;
    unsigned int bits = 0;
    int count = 0;
    for (; i + 4 <= clean; i += 4) {
        const int a = table[in[i]], b = table[in[i + 1]], c = table[in[i + 2]], d = table[in[i + 3]];
        // Only -1 has the sign bit set, so one test covers all four values.
        if ((a | b | c | d) < 0) {
            out = QByteArray::fromBase64(QByteArray::fromRawData(text, length));
            return;
        }
        const unsigned int v = (unsigned(a) << 18) | (unsigned(b) << 12) | (unsigned(c) << 6) | unsigned(d);
        *o++ = static_cast<unsigned char>(v >> 16);
        *o++ = static_cast<unsigned char>(v >> 8);
        *o++ = static_cast<unsigned char>(v);
    }
    // Two or three characters can remain: "TWE=" leaves three, whose 18 bits give two bytes, and
    // the last 2 bits are dropped.
    for (; i < clean; ++i) {
        const int v = table[in[i]];
        if (v < 0) {
            out = QByteArray::fromBase64(QByteArray::fromRawData(text, length));
            return;
        }
        bits = (bits << 6) | unsigned(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            *o++ = static_cast<unsigned char>(bits >> count);
            bits &= (1u << count) - 1;
        }
    }
    out.resize(int(o - reinterpret_cast<unsigned char *>(out.data())));
}

} // namespace CryptoHelpers
