#pragma once

// What the fuzz target requires of one input, shared with the unit test
// that replays the inputs the fuzzer found (tests/data/fuzz-findings).

#include "HeaderLimiter_p.h"

#include <QByteArray>

namespace FuzzChecks {

// Small limits from the input's first byte, so that short inputs reach every cut.
inline HeaderLimiter::Limits smallLimits(unsigned char byte)
{
    HeaderLimiter::Limits limits;
    limits.field = 4 + byte % 61;
    limits.block = limits.field * (1 + byte / 61 % 4);
    limits.boundary = byte & 0x80 ? 8 : HeaderLimiter::BoundaryLimit;
    limits.depth = 1 + byte % 7;
    return limits;
}

// The header limiter with small limits: a second pass over its output finds
// nothing left to change. The limited text (for mimetic to read) in *limited.
inline bool limiterIsStable(const QByteArray &input, QByteArray *limited = nullptr)
{
    if (input.isEmpty())
        return true;
    const HeaderLimiter::Limits limits = smallLimits(static_cast<unsigned char>(input.at(0)));
    const QByteArray once = HeaderLimiter::limit(input.mid(1), nullptr, limits);
    if (limited)
        *limited = once;
    return HeaderLimiter::limit(once, nullptr, limits) == once;
}

} // namespace FuzzChecks
