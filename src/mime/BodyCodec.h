#pragma once

#include <QByteArray>

// Transfer decoding of message bodies, whole or piece by piece. Both decoders
// give the bytes mimetic's Base64 and quoted-printable decoders give for the
// same body (the few places where they do not are named below), and both keep
// their state between calls: a body fed in pieces of any size decodes to the
// same bytes as the whole body. finish() ends a body.
namespace BodyCodec {

// Transfer encodings by their header names, compared without regard to case.
enum class Encoding { Base64, QuotedPrintable, Identity, Unknown };
Encoding encodingOf(const QByteArray &name);

// Base64 in groups of four characters of the alphabet or "=", anything else
// skipped. A group with "=" in its third or fourth place gives one or two
// bytes and decoding goes on with the next group, so padding inside a body
// (encoders that work line by line, joined streams) loses nothing.
class Base64Decoder
{
public:
    void decode(const char *data, int size, QByteArray *out);
    void decode(const QByteArray &bytes, QByteArray *out) { decode(bytes.constData(), bytes.size(), out); }
    // A group cut short by the end of the body gives what its characters hold.
    void finish(QByteArray *out);
    void reset() { m_count = 0; }

private:
    unsigned char m_group[4] = {};
    int m_count = 0;
};

// Quoted-printable: "=XX" escapes, soft line breaks ("=" and optional blanks
// before a line end) dropped, blanks at the end of a line dropped, every line
// end (CRLF, LF, CR or LF CR) written as "\n", other control characters but
// the tab dropped; a malformed escape and a lone "=" at the end stay as they
// are. Unlike mimetic, blanks at the very end of the body are dropped rather
// than turned into "=", blanks before a lone CR or LF keep the line break, and
// a soft line break whose line end is the body's last character stays soft.
class QuotedPrintableDecoder
{
public:
    void decode(const char *data, int size, QByteArray *out);
    void decode(const QByteArray &bytes, QByteArray *out) { decode(bytes.constData(), bytes.size(), out); }
    void finish(QByteArray *out);
    // Ends a body that a line break not its own follows (the one before a
    // MIME delimiter): an "=" at its end is a soft line break there and gives
    // nothing; otherwise as finish().
    void finishBeforeLineBreak(QByteArray *out);
    void reset();

private:
    enum State { Text, AfterEquals, SecondHex, Blanks, LineEnd };
    State m_state = Text;
    QByteArray m_held; // "=" with the blanks after it, "=" and a hex digit, or blanks
    char m_lineEnd = 0; // the CR or LF that began the line end being read
    bool m_softBreak = false; // that line end follows "=": no line break
};

QByteArray decodeQuotedPrintable(const QByteArray &bytes);

// Whole body: Base64, quoted-printable or the bytes unchanged ("7bit", "8bit",
// "binary"); an unknown or empty encoding name gives no bytes.
QByteArray decode(const QByteArray &bytes, const QByteArray &encodingName);

} // namespace BodyCodec
