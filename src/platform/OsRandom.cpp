/*
 * Fills a buffer by calling the kernel, or a given read function, until all bytes are there.
 */
#include "OsRandom.h"

#include <cerrno>
#include <sys/random.h>

namespace OsRandom {

static ssize_t systemRead(void *buffer, size_t length, unsigned int flags)
{
    return ::getrandom(buffer, length, flags);
}

bool fill(void *buffer, size_t length, ReadFunction read)
{
    auto *out = static_cast<unsigned char *>(buffer);
    size_t done = 0;
    while (done < length) {
        // After 20 of 32 bytes, the next call asks for 12 at out + 20. A length of zero succeeds
        // without a call.
        const ssize_t got = read(out + done, length - done, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (got == 0)
            return false; // the source gives nothing more: do not spin
        done += size_t(got);
    }
    return true;
}

bool fill(void *buffer, size_t length)
{
    return fill(buffer, length, systemRead);
}

} // namespace OsRandom
