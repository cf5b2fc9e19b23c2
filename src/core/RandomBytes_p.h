#pragma once

#include <QByteArray>

#include <cstddef>

// The two sources of randomBytes, replaceable in tests.
namespace RandomBytesPrivate {

using FillFunction = bool (*)(unsigned char *buffer, size_t length);

bool osFill(unsigned char *buffer, size_t length); // the kernel's source
bool openSslFill(unsigned char *buffer, size_t length); // RAND_bytes, result checked

QByteArray randomBytes(int length, bool *ok, FillFunction primary, FillFunction fallback);

} // namespace RandomBytesPrivate
