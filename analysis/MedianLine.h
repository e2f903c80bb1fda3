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

/** The median of a full window of `size` values (odd) that slides one value at a time. The
    window's values are kept in a ring in arrival order (padded with NaN to a multiple of
    four), with the current median and the counts of values below and equal to it. A step
    replaces one value and updates the counts; the median then stays, or moves to the
    largest value below it or the smallest above it, each found by one scan of the ring. The
    median is the value of rank size / 2 in `ValueOrder`, as a sorted window gives it; while
    the window holds a NaN it is selected afresh from a copy. */
class SlidingMedian
{
public:
    /** Floats of ring memory for a window of `size` values. */
    static int ring_length (int size);

    /** Starts on a full window: value i of the window at ring[i % size], for any `size`
        consecutive positions i. Returns its median. */
    float start (float* ring, int size, std::vector<float>& scratch);

    /** Replaces the value at ring[slot] by `entering`; returns the new median. */
    float replace (float* ring, int size, int slot, float entering, std::vector<float>& scratch);

private:
    float select_afresh (const float* ring, int size, std::vector<float>& scratch);
    void count (const float* ring, int size);

    float median = 0.0f;
    int below = 0, equal = 0, nans = 0;
    bool counted = false;
};

/** Filters one contiguous line of n values into `out`: position j gets the median of the
    values at [j - kernel_size / 2, j + kernel_size / 2], clipped to the line. `window` and
    `scratch` are the caller's buffers, kept between lines. */
void median_filter_line (const float* line, int n, float* out, int kernel_size, std::vector<float>& window, std::vector<float>& scratch);

/** A null matrix, or a kernel size that is not positive and odd, throws code 4. */
void check_filter_arguments (const float* data, int kernel_size);
} // namespace arvane
