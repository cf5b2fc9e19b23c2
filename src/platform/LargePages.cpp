/*
 * Narrows a buffer to its whole huge pages and advises the kernel on those alone.
 */
#include "LargePages.h"

#include <cstdint>
#include <sys/mman.h>

bool LargePages::advise(const void *data, std::size_t bytes)
{
#ifdef MADV_HUGEPAGE
    if (!data || bytes < kLargeBytes)
        return false;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    // A 5 MiB buffer starting at 1 MiB ends at 6 MiB, so 2 to 6 MiB is advised.
    const std::uintptr_t first = (begin + kHugePageBytes - 1) & ~std::uintptr_t(kHugePageBytes - 1);
    const std::uintptr_t end = (begin + bytes) & ~std::uintptr_t(kHugePageBytes - 1);
    if (end <= first)
        return false;
    return ::madvise(reinterpret_cast<void *>(first), end - first, MADV_HUGEPAGE) == 0;
#else
    (void)data;
    (void)bytes;
    return false;
#endif
}
