#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <limits>

namespace quillmoor::text
{
/** A decimal number at the start of a text, read as the C library's atoll reads it (leading
    blanks, an optional sign, then digits up to the first other character; 0 when there are
    none), but saturating instead of overflowing. */
inline std::int64_t parseLeadingDecimal (const juce::String& text)
{
    auto p = text.getCharPointer();

    while (p.isWhitespace())
        ++p;

    const bool negative = *p == '-';

    if (*p == '-' || *p == '+')
        ++p;

    constexpr auto limit = static_cast<std::uint64_t> (std::numeric_limits<std::int64_t>::max());
    std::uint64_t magnitude = 0;

    for (; *p >= '0' && *p <= '9'; ++p)
        magnitude = std::min (limit + 1, magnitude * 10 + static_cast<std::uint64_t> (*p - '0'));

    if (negative)
        return magnitude > limit ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t> (magnitude);

    return static_cast<std::int64_t> (std::min (magnitude, limit));
}
} // namespace quillmoor::text
