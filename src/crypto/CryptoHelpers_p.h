#pragma once

#include <QByteArray>
#include <QString>

// Small helpers shared by the crypto classes.
namespace CryptoHelpers {

// The 32-byte Keccak-256 digest (the SHA-3 competition padding, not FIPS 202).
QByteArray keccak256(const QByteArray &data);
// The texts of every entry of OpenSSL's error queue, which is emptied.
QString openSslErrorText();
// Two lower-case hex digits per byte, separated by blanks.
QByteArray hexDump(const QByteArray &data);
// Overwrites the bytes before the array is freed.
void wipe(QByteArray &data);
// Appends the standard base64 of the bytes, with CRLF after every lineLength
// characters counted from *column (carried across calls). Pieces whose length
// is a multiple of 3 concatenate to the base64 of the whole.
void appendBase64Lines(QByteArray &out, const char *data, int length, int *column, int lineLength);
// Decodes base64 text as QByteArray::fromBase64 does (characters outside the
// alphabet are skipped), with a fast path for clean text.
// Value 0..63 of each base64 character, -1 for every other byte.
const signed char *base64Values();
// The result replaces the content of out, whose capacity is reused.
void fromBase64(const char *text, int length, QByteArray &out);

} // namespace CryptoHelpers
