#pragma once

#include <QByteArray>

// Transfer decoding of message bodies, whole or line by line. The Base64
// decoder carries an incomplete group over to the next call, so a body cut
// into lines of any length decodes to the same bytes as the whole body.
namespace BodyCodec {

// Transfer encodings by their header names, compared without regard to case.
enum class Encoding { Base64, QuotedPrintable, Identity, Unknown };
Encoding encodingOf(const QByteArray &name);

// Quoted-printable: "=XX" escapes, soft line breaks ("=" at a line end) dropped;
// a malformed escape stays as it is.
QByteArray decodeQuotedPrintable(const QByteArray &bytes);

class Base64Decoder
{
public:
    // Appends the decoded bytes of every complete group to out; characters
    // outside the alphabet are skipped, "=" ends the data.
    void decode(const char *data, int size, QByteArray *out);
    void decode(const QByteArray &bytes, QByteArray *out) { decode(bytes.constData(), bytes.size(), out); }
    void reset();

private:
    unsigned int m_group = 0;
    int m_count = 0;
    bool m_ended = false;
};

// Whole body: Base64, quoted-printable or the bytes unchanged ("7bit", "8bit",
// "binary"); an unknown or empty encoding name gives no bytes.
QByteArray decode(const QByteArray &bytes, const QByteArray &encodingName);

} // namespace BodyCodec
