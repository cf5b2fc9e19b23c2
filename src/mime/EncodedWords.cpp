#include "EncodedWords.h"

#include "Utils.h"

#include <QTextCodec>

namespace {

const int kWordChars = 21;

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

// Quoted-printable: "=XX" becomes the byte, a soft break "=" at a line end
// disappears, everything else stays as it is.
QByteArray decodeQuotedPrintable(const QByteArray &in)
{
    QByteArray out;
    out.reserve(in.size());
    for (int i = 0; i < in.size(); ++i) {
        const char c = in.at(i);
        if (c != '=') {
            out.append(c);
            continue;
        }
        if (i + 2 < in.size() && hexValue(in.at(i + 1)) >= 0 && hexValue(in.at(i + 2)) >= 0) {
            out.append(char(hexValue(in.at(i + 1)) * 16 + hexValue(in.at(i + 2))));
            i += 2;
        } else if (i + 1 < in.size() && (in.at(i + 1) == '\r' || in.at(i + 1) == '\n')) {
            ++i;
            if (in.at(i) == '\r' && i + 1 < in.size() && in.at(i + 1) == '\n')
                ++i;
        } else {
            out.append(c);
        }
    }
    return out;
}

// The codec of a charset name. QTextCodec looks a name up under a
// process-wide lock on every call; the names of the last few lookups of a
// thread are kept with their codecs (codecs live as long as the process).
// Unknown names are kept too, as nullptr.
QTextCodec *codecFor(const QByteArray &charset)
{
    struct Entry
    {
        QByteArray name;
        QTextCodec *codec = nullptr;
    };
    enum { Kept = 8 };
    thread_local Entry entries[Kept];
    thread_local int next = 0;
    for (const Entry &entry : entries) {
        if (!entry.name.isNull() && entry.name == charset)
            return entry.codec;
    }
    QTextCodec *codec = QTextCodec::codecForName(charset);
    // A name too long for any codec is not worth a place.
    if (charset.size() <= 64) {
        Entry &entry = entries[next];
        next = (next + 1) % Kept;
        entry.name = charset.isNull() ? QByteArray("") : charset;
        entry.codec = codec;
    }
    return codec;
}

// Where an encoded word "=?charset?e?payload?=" lies: the charset of
// letters, digits and "-", the encoding one of B, b, Q, q or none, the
// payload without "?".
struct EncodedWord
{
    int start = 0;
    int end = 0;
    int charset = 0;
    int charsetLength = 0;
    int encoding = 0;
    int encodingLength = 0;
    int payload = 0;
    int payloadLength = 0;
};

bool isCharsetByte(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// The first encoded word that starts at or after from and ends by size;
// false when there is none. A start whose word is not closed as it must be
// is passed over, and the search goes on with the next byte.
bool nextEncodedWord(const QByteArray &text, int size, int from, EncodedWord *word)
{
    const char *data = text.constData();
    for (int start = from; start + 1 < size; ++start) {
        if (data[start] != '=' || data[start + 1] != '?')
            continue;
        int at = start + 2;
        const int charset = at;
        while (at < size && isCharsetByte(data[at]))
            ++at;
        if (at == charset || at >= size || data[at] != '?')
            continue;
        const int charsetLength = at - charset;
        ++at;
        const int encoding = at;
        int encodingLength = 0;
        if (at < size && data[at] != '?') {
            const char e = data[at];
            if (e != 'B' && e != 'b' && e != 'Q' && e != 'q')
                continue;
            encodingLength = 1;
            ++at;
        }
        if (at >= size || data[at] != '?')
            continue;
        ++at;
        const int payload = at;
        while (at < size && data[at] != '?')
            ++at;
        if (at + 1 >= size || data[at + 1] != '=')
            continue;
        *word = { start, at + 2, charset, charsetLength, encoding, encodingLength, payload, at - payload };
        return true;
    }
    return false;
}

} // namespace

namespace EncodedWords {

QByteArray encode(const QString &text, const char *charset)
{
    QTextCodec *codec = QTextCodec::codecForName(charset);
    if (!codec)
        return text.toLatin1();
    const QByteArray whole = codec->fromUnicode(text);
    if (whole.size() == text.size())
        return whole;

    QByteArray out;
    int pos = 0;
    while (pos < text.size()) {
        int length = qMin(kWordChars, text.size() - pos);
        // Keep a surrogate pair inside one word: a cut between its halves
        // would make both words undecodable.
        if (pos + length < text.size() && text.at(pos + length - 1).isHighSurrogate() && length > 1)
            --length;
        QTextEncoder encoder(codec, QTextCodec::IgnoreHeader);
        const QByteArray piece = encoder.fromUnicode(text.mid(pos, length));
        out += "=?";
        out += charset;
        out += "?b?";
        out += piece.toBase64();
        out += "?= ";
        pos += length;
    }
    out.chop(1);
    return out;
}

QByteArray encodeAddress(const QString &address)
{
    const QByteArray name = encode(Utils::extractDisplayName(address).simplified(), "UTF-8");
    const QByteArray email = Utils::extractEmailAddress(address).simplified().toUtf8();
    if (name.isEmpty())
        return email;
    return name + " <" + email + ">";
}

QByteArray encodeAddressList(const QStringList &addresses)
{
    QByteArray out;
    for (int i = 0; i < addresses.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += encodeAddress(addresses.at(i));
    }
    return out;
}

QString decode(const QByteArray &header)
{
    // Most header values hold no encoded word: no need to run the expression.
    if (!header.contains("=?")) {
        if (header.isEmpty() || header == " ")
            return QString();
        return QString::fromUtf8(header);
    }
    // RFC 2047 6.2: white space between two adjacent encoded words is dropped;
    // white space between plain text and an encoded word is part of the text.
    QString out;
    int consumed = 0;
    bool afterWord = false;
    EncodedWord m;
    // Words are looked for up to the first NUL byte only, as ever.
    const int searched = int(qstrnlen(header.constData(), uint(header.size())));
    for (int from = 0; nextEncodedWord(header, searched, from, &m); from = m.end) {
        const int start = m.start;
        const QString decoded = decodeWord(header.mid(m.payload, m.payloadLength),
            header.mid(m.encoding, m.encodingLength).toLower(), header.mid(m.charset, m.charsetLength));
        if (start > consumed) {
            const QByteArray gap = header.mid(consumed, start - consumed);
            const bool blank = gap.trimmed().isEmpty();
            // A word that yields nothing takes the white space in front of it along.
            QByteArray plain = gap;
            if (decoded.isEmpty() || (blank && afterWord)) {
                int keep = gap.size();
                while (keep > 0 && QChar::isSpace(uchar(gap.at(keep - 1))))
                    --keep;
                plain = gap.left(keep);
            }
            out += QString::fromUtf8(plain);
        }
        out += decoded;
        afterWord = true;
        consumed = m.end;
    }
    if (consumed < header.size()) {
        const QByteArray rest = header.mid(consumed);
        // A value that ends in a single blank after the last word loses it.
        if (rest != " ")
            out += QString::fromUtf8(rest);
    }
    return out;
}

QString decodeWord(const QByteArray &payload, const QByteArray &encoding, const QByteArray &charset)
{
    if (payload.isEmpty())
        return QString();
    QByteArray bytes;
    if (encoding == "b") {
        bytes = QByteArray::fromBase64(payload);
    } else if (encoding == "q") {
        QByteArray spaced = payload;
        spaced.replace('_', "=20");
        bytes = decodeQuotedPrintable(spaced);
    } else {
        return QString();
    }
    return toUnicode(charset, bytes);
}

QString toUnicode(const QByteArray &charset, const QByteArray &bytes)
{
    QTextCodec *codec = codecFor(charset);
    if (!codec)
        return QString::fromUtf8(bytes);
    return codec->toUnicode(bytes);
}

} // namespace EncodedWords
