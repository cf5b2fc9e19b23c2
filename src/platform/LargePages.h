#pragma once

#include <cstddef>

// A large buffer that a reading fills at once (a row for each of hundreds of
// thousands of messages) takes a page fault for each 4 KiB page it writes
// first: thousands of traps into the kernel per buffer, which on a virtual
// machine cost more than the reading's own work. Huge pages back such a
// buffer with a fault for each 2 MiB. The kernel has the last word: where
// transparent huge pages are off, or none is free, the buffer keeps small
// pages and nothing else changes.
namespace LargePages {

// The size of a huge page, and the least buffer worth asking them for.
constexpr std::size_t kHugePageBytes = std::size_t(2) << 20;
constexpr std::size_t kLargeBytes = std::size_t(4) << 20;

// Asks for huge pages for the whole huge-page-sized pieces of the buffer
// [data, data + bytes) of at least kLargeBytes; true when the kernel took
// the advice. Only memory that was not yet written gains.
bool advise(const void *data, std::size_t bytes);

// Reserves room for `count` elements in a vector (std::vector or QVector),
// and asks for huge pages for the memory a larger reservation brings.
template<typename Vector>
void reserve(Vector &vector, std::size_t count)
{
    if (count <= std::size_t(vector.capacity()))
        return;
    vector.reserve(static_cast<decltype(vector.capacity())>(count));
    advise(vector.data(), std::size_t(vector.capacity()) * sizeof(*vector.data()));
}

} // namespace LargePages
