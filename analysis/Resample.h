#pragma once

#include "analysis/Audio.h"

#include <vector>

namespace arvane
{
/** Sample-rate conversion with libsoxr at its very-high-quality, linear-phase setting.
    The output holds round(count * dst_rate / src_rate) samples (halves away from zero).
    Rates of 0 or less throw code 4; equal rates return a copy. */
std::vector<float> resample (const float* samples, size_t count, int src_rate, int dst_rate);

/** The empty Audio stays empty; an equal rate gives a copy. */
Audio resample (const Audio& audio, int target_rate);
} // namespace arvane
