#pragma once

#include <cstddef>
#include <sys/types.h>

namespace OsRandom {

// Signature of getrandom(2); tests pass a stand-in.
using ReadFunction = ssize_t (*)(void *buffer, size_t length, unsigned int flags);

// Fills buffer with length bytes from the kernel's random source, repeating
// the call after short reads and interruptions. False when the source fails;
// the buffer's contents are then unspecified.
bool fill(void *buffer, size_t length);
bool fill(void *buffer, size_t length, ReadFunction read);

} // namespace OsRandom
