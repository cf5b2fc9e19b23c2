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

} // namespace CryptoHelpers
