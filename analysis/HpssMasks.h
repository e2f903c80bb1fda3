#pragma once

#include "analysis/Hpss.h"

#include <vector>

namespace arvane
{
// The mask arithmetic of the separation, element by element, shared by the separation of a
// whole spectrogram and the block-wise separation.

/** Raises every value to `power`; a square is taken exactly, without a call to pow. */
void raise (std::vector<float>& values, float power);

/** The mask of one side into `mask`: `own` holds that side's powers, `other` the other
    side's. Soft masks weigh both by their margins; hard masks give ties to the harmonic
    side. `mask` may be `own` itself (the arithmetic is element by element). */
void mask_of (const std::vector<float>& own, float own_margin, const std::vector<float>& other, float other_margin,
              const HpssConfig& config, bool harmonic_side, std::vector<float>& mask);
} // namespace arvane
