#include "StoreSpace.h"

#include <QtDebug>

#include <atomic>

namespace StoreSpace {

namespace {

std::atomic<bool> s_full { false };
std::atomic<unsigned long long> s_times { 0 };

} // namespace

void reportFull()
{
    bool expected = false;
    if (s_full.compare_exchange_strong(expected, true)) {
        ++s_times;
        qWarning() << "The disk under the program's files is full: changes are not stored until there is room";
    }
}

void noteWritten()
{
    // A relaxed look first: every committed write passes here.
    if (s_full.load(std::memory_order_relaxed))
        s_full = false;
}

bool full()
{
    return s_full;
}

unsigned long long fullTimes()
{
    return s_times;
}

void reset()
{
    // The count goes on: a time told before is never taken for a new one.
    s_full = false;
}

} // namespace StoreSpace
