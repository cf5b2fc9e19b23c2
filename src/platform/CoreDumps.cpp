/*
 * Applies two independent process settings; the second is tried even when the first fails.
 */
#include "CoreDumps.h"

#include <QtDebug>

#include <cerrno>
#include <cstring>

#include <sys/prctl.h>
#include <sys/resource.h>

namespace CoreDumps {

bool turnOff()
{
    bool off = true;
    // Zero as the hard limit too: without privileges the process cannot raise it again.
    const rlimit none { 0, 0 };
    if (::setrlimit(RLIMIT_CORE, &none) != 0) {
        qWarning() << "Cannot turn the core dumps of the process off:" << std::strerror(errno);
        off = false;
    }
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
        qWarning() << "Cannot make the process not dumpable:" << std::strerror(errno);
        off = false;
    }
    return off;
}

} // namespace CoreDumps
