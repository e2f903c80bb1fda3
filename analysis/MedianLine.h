#pragma once

#include <cmath>
#include <vector>

namespace arvane
{
// The one-dimensional median of the harmonic/percussive separation, shared by the public
// median filters and the block-wise separation.

/** The order of the median filters: the usual order of numbers, with NaN after every
    number. A strict weak order even on NaN, so corrupt input cannot break the sorting. */
struct ValueOrder
{
    bool operator() (float a, float b) const
    {
        return a < b || (std::isnan (b) && ! std::isnan (a));
    }
};

/** Median of a clipped window; for an even count, the mean of the two middle values. */
float clipped_median (const float* values, int count, std::vector<float>& scratch);

/** Length of a full sorted window in memory: the window, then +infinity up to a multiple of
    four (at least one more than the window). */
int padded_length (int kernel_size);

/** Fills the padding of a sorted window of `kernel_size` values with +infinity. */
void pad_window (float* window, int kernel_size);

/** Replaces one value of a full, padded sorted window by another: the same multiset, in the
    same order, as removing the old value at its lower bound and inserting the new one at its
    lower bound. */
void replace_sorted (float* window, int size, float leaving, float entering);

/** Filters one contiguous line of n values into `out`: position j gets the median of the
    values at [j - kernel_size / 2, j + kernel_size / 2], clipped to the line. `window` is
    the caller's scratch, kept between lines. */
void median_filter_line (const float* line, int n, float* out, int kernel_size, std::vector<float>& window);

/** A null matrix, or a kernel size that is not positive and odd, throws code 4. */
void check_filter_arguments (const float* data, int kernel_size);
} // namespace arvane
