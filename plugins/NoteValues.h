#pragma once

#include <algorithm>
#include <array>

/** The 16 tempo-sync note values that the tempo-synced effects and generated chains
    index with their note-value parameter, as lengths in quarter-note beats. The pages
    show the labels; D marks a dotted value, T a triplet. */
namespace quillmoor::notevalues
{
inline constexpr std::array<double, 16> beats { 0.25, 0.5, 1.0, 2.0, 4.0, 0.375, 0.75, 1.5,
                                                3.0, 1.0 / 6.0, 1.0 / 3.0, 2.0 / 3.0, 4.0 / 3.0, 0.125, 8.0, 16.0 };

inline constexpr std::array<const char*, 16> labels { "1/16", "1/8", "1/4", "1/2", "1/1", "1/16D", "1/8D", "1/4D",
                                                      "1/2D", "1/16T", "1/8T", "1/4T", "1/2T", "1/32", "2/1", "4/1" };

/** The length of a note-value parameter's index (clamped to 0 .. 15), in beats. */
constexpr double beatsAt (int index) noexcept
{
    return beats[static_cast<std::size_t> (std::clamp (index, 0, 15))];
}
} // namespace quillmoor::notevalues
