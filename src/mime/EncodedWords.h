#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// RFC 2047 encoded words for header values: the writer encodes names, subjects
// and file names as UTF-8 Base64 words; the reader decodes Base64 and
// quoted-printable words of any charset Qt knows. Pure functions, any thread.
namespace EncodedWords {

// The text in `charset` when every character takes one byte; otherwise runs
// of 21 UTF-16 code units, each as one "=?charset?b?...?=" word, one blank apart.
QByteArray encode(const QString &text, const char *charset);
// "encoded display name <address>", or the bare address when there is no name.
QByteArray encodeAddress(const QString &address);
// encodeAddress of each entry, joined by ", ".
QByteArray encodeAddressList(const QStringList &addresses);

// The header value with every encoded word replaced by its text.
QString decode(const QByteArray &header);
// One word: `encoding` is "b" or "q" (lower case); anything else gives empty text.
QString decodeWord(const QByteArray &payload, const QByteArray &encoding, const QByteArray &charset);
// The bytes through the named Qt text codec; UTF-8 when Qt knows no such codec.
QString toUnicode(const QByteArray &charset, const QByteArray &bytes);

} // namespace EncodedWords
