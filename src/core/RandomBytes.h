#pragma once

#include <QByteArray>

// Exactly `length` random bytes from the operating system, topped up by
// OpenSSL. On failure: an empty array and *ok false.
QByteArray randomBytes(int length, bool *ok = nullptr);
// Adds 256 bytes from randomBytes to OpenSSL's pool; false when none could be had.
bool seedOpenSslRandom();
