#pragma once

#include "analysis/Cqt.h"
#include "analysis/Filters.h"

#include <functional>
#include <vector>

namespace arvane
{
// Forms of the library's operations for a caller that owns its samples in a vector: the
// same arithmetic in the same order as the public functions, without a copy of the signal.

/** `apply_cascade_filtfilt` into the samples themselves. */
void cascade_filtfilt_in_place (std::vector<float>& x, const CascadedBiquad& cascade);

/** `preemphasis` into the samples themselves. */
void preemphasis_in_place (std::vector<float>& x, float coef);

/** `cqt` of `count` samples at `sample_rate` that are not wrapped in an Audio. */
CqtResult cqt_of_samples (const float* samples, size_t count, int sample_rate, const CqtConfig& config, std::function<void (float)> progress);
} // namespace arvane
