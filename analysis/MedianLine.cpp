#include "analysis/MedianLine.h"

#include "analysis/Errors.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace arvane
{
namespace
{
/** Lower-bound position of a value in a sorted window: the number of its values that come
    before it in `ValueOrder`. */
int lower_bound_of (const float* window, int size, float value)
{
    return static_cast<int> (std::lower_bound (window, window + size, value, ValueOrder {}) - window);
}

/** Inserts a value into a sorted window of `size` values (with room for one more) at its
    lower-bound position. */
__attribute__ ((optimize ("no-tree-loop-distribute-patterns")))
void insert_sorted (float* window, int size, float value)
{
    const int place = lower_bound_of (window, size, value);
    for (int k = size; k > place; --k)
        window[k] = window[k - 1];
    window[place] = value;
}

/** Removes one value from a sorted window of `size` values. */
__attribute__ ((optimize ("no-tree-loop-distribute-patterns")))
void remove_sorted (float* window, int size, float value)
{
    for (int k = lower_bound_of (window, size, value); k + 1 < size; ++k)
        window[k] = window[k + 1];
}

/** Median of a sorted window; for an even count, the mean of the two middle values, summed
    as `clipped_median` sums them. */
float sorted_median (const float* window, int count)
{
    const float middle = window[count / 2];
    return count % 2 == 1 ? middle : 0.5f * (window[count / 2 - 1] + middle);
}

} // namespace

/** Median of a clipped window; for an even count, the mean of the two middle values. */
float clipped_median (const float* values, int count, std::vector<float>& scratch)
{
    scratch.assign (values, values + count);
    const auto middle = scratch.begin() + count / 2;
    std::nth_element (scratch.begin(), middle, scratch.end(), ValueOrder {});
    if (count % 2 == 1)
        return *middle;

    const float below = *std::max_element (scratch.begin(), middle, ValueOrder {});
    return 0.5f * (below + *middle);
}

int SlidingMedian::ring_length (int size)
{
    return (size + 3) & ~3;
}

float SlidingMedian::select_afresh (const float* ring, int size, std::vector<float>& scratch)
{
    scratch.assign (ring, ring + size);
    const auto middle = scratch.begin() + size / 2;
    std::nth_element (scratch.begin(), middle, scratch.end(), ValueOrder {});
    return *middle;
}

void SlidingMedian::count (const float* ring, int size)
{
    // NaN (the padding too) is neither below nor equal to a number.
    int less = 0, same = 0, j = 0;
#if defined(__SSE2__)
    const __m128 probe = _mm_set1_ps (median);
    __m128i less_counts = _mm_setzero_si128(), same_counts = _mm_setzero_si128();
    for (; j + 4 <= ring_length (size); j += 4)
    {
        const __m128 values = _mm_loadu_ps (ring + j);
        less_counts = _mm_sub_epi32 (less_counts, _mm_castps_si128 (_mm_cmplt_ps (values, probe)));
        same_counts = _mm_sub_epi32 (same_counts, _mm_castps_si128 (_mm_cmpeq_ps (values, probe)));
    }
    alignas (16) int lanes[4];
    _mm_store_si128 (reinterpret_cast<__m128i*> (lanes), less_counts);
    less = lanes[0] + lanes[1] + lanes[2] + lanes[3];
    _mm_store_si128 (reinterpret_cast<__m128i*> (lanes), same_counts);
    same = lanes[0] + lanes[1] + lanes[2] + lanes[3];
#endif
    for (; j < size; ++j)
    {
        less += ring[j] < median ? 1 : 0;
        same += ring[j] == median ? 1 : 0;
    }
    below = less;
    equal = same;
    counted = true;
}

namespace
{
/** The nearest value of the ring beyond `limit` on one side (there is one): the largest
    below it when `Down`, else the smallest above it. NaN (the padding) is on neither side. */
template <bool Down>
float nearest_beyond (const float* ring, int length, float limit)
{
    constexpr float none = Down ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    auto beyond = [] (float value, float bound) { return Down ? value < bound : value > bound; };
    auto nearer = [] (float a, float b) { return Down ? std::max (a, b) : std::min (a, b); };
    float best = none;
    int j = 0;
#if defined(__SSE2__)
    const __m128 probe = _mm_set1_ps (limit), nothing = _mm_set1_ps (none);
    __m128 bests = nothing;
    for (; j + 4 <= length; j += 4)
    {
        const __m128 values = _mm_loadu_ps (ring + j);
        const __m128 inside = Down ? _mm_cmplt_ps (values, probe) : _mm_cmpgt_ps (values, probe);
        const __m128 candidates = _mm_or_ps (_mm_and_ps (inside, values), _mm_andnot_ps (inside, nothing));
        bests = Down ? _mm_max_ps (bests, candidates) : _mm_min_ps (bests, candidates);
    }
    alignas (16) float lanes[4];
    _mm_store_ps (lanes, bests);
    best = nearer (nearer (lanes[0], lanes[1]), nearer (lanes[2], lanes[3]));
#endif
    for (; j < length; ++j)
        if (beyond (ring[j], limit))
            best = nearer (best, ring[j]);
    return best;
}
} // namespace

float SlidingMedian::start (float* ring, int size, std::vector<float>& scratch)
{
    std::fill (ring + size, ring + ring_length (size), std::numeric_limits<float>::quiet_NaN());
    nans = static_cast<int> (std::count_if (ring, ring + size, [] (float v) { return std::isnan (v); }));
    median = select_afresh (ring, size, scratch);
    counted = false;
    if (nans == 0)
        count (ring, size);
    return median;
}

float SlidingMedian::replace (float* ring, int size, int slot, float entering, std::vector<float>& scratch)
{
    const float leaving = ring[slot];
    ring[slot] = entering;
    nans += (std::isnan (entering) ? 1 : 0) - (std::isnan (leaving) ? 1 : 0);

    if (nans > 0 || ! counted)
    {
        // With a NaN in the window (or just gone from it) the counts are rebuilt from a
        // fresh selection.
        median = select_afresh (ring, size, scratch);
        counted = false;
        if (nans == 0)
            count (ring, size);
        return median;
    }

    below += (entering < median ? 1 : 0) - (leaving < median ? 1 : 0);
    equal += (entering == median ? 1 : 0) - (leaving == median ? 1 : 0);

    // The median is the value of rank size / 2: with more values below it than that, it
    // moves down to the next value; with too few below and at it, up to the next value.
    const int half = size / 2;
    while (below > half)
    {
        median = nearest_beyond<true> (ring, ring_length (size), median);
        count (ring, size);
    }
    while (below + equal <= half)
    {
        median = nearest_beyond<false> (ring, ring_length (size), median);
        count (ring, size);
    }
    return median;
}

/** Filters one contiguous line of n values into `out`. */
void median_filter_line (const float* line, int n, float* out, int kernel_size, std::vector<float>& window, std::vector<float>& scratch)
{
    const int half = kernel_size / 2;
    window.resize (static_cast<size_t> (std::max (kernel_size + 1, SlidingMedian::ring_length (kernel_size))));

    // The clipped windows at the start grow by one value a step: [0, j + half + 1).
    const int leading = std::min (n, half);
    if (leading > 0)
    {
        int count = 0;
        for (; count < std::min (n, half + 1); ++count)
            insert_sorted (window.data(), count, line[count]);
        for (int j = 0; j < leading; ++j)
        {
            if (j > 0 && j + half < n)
                insert_sorted (window.data(), count++, line[j + half]);
            out[j] = sorted_median (window.data(), count);
        }
    }

    if (2 * half < n)
    {
        // The interior slides a full window one step at a time: position j + half enters
        // where position j - half - 1 leaves, in ring slot (j + half) mod kernel_size.
        SlidingMedian sliding;
        std::copy (line, line + kernel_size, window.begin());
        out[half] = sliding.start (window.data(), kernel_size, scratch);
        for (int j = half + 1; j < n - half; ++j)
            out[j] = sliding.replace (window.data(), kernel_size, (j + half) % kernel_size, line[j + half], scratch);
    }

    // The clipped windows at the end shrink by one value a step: [max(0, j - half), n).
    const int trailing_first = std::max (half, n - half);
    if (trailing_first < n)
    {
        int begin = std::max (0, trailing_first - half);
        int count = n - begin;
        std::copy (line + begin, line + n, window.begin());
        std::sort (window.begin(), window.begin() + count, ValueOrder {});
        for (int j = trailing_first; j < n; ++j)
        {
            const int wanted = std::max (0, j - half);
            for (; begin < wanted; ++begin)
                remove_sorted (window.data(), count--, line[begin]);
            out[j] = sorted_median (window.data(), count);
        }
    }
}

void check_filter_arguments (const float* data, int kernel_size)
{
    if (data == nullptr || kernel_size <= 0 || kernel_size % 2 == 0)
        throw_invalid_parameter();
}
} // namespace arvane
