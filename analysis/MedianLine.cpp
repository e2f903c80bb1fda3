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
/** Lower-bound positions of two values in a sorted window: the number of its values that
    come before each in `ValueOrder`. One pass compares four values at a time with both;
    a NaN, which goes after every number, is counted on its own. */
std::pair<int, int> positions_of (const float* window, int size, float first, float second)
{
    if (std::isnan (first) || std::isnan (second))
    {
        auto before = [&] (float value)
        {
            return static_cast<int> (std::count_if (window, window + size, [&] (float v) { return ValueOrder {}(v, value); }));
        };
        return { before (first), before (second) };
    }

    int a = 0, b = 0, j = 0;
#if defined(__SSE2__)
    const __m128 probe_a = _mm_set1_ps (first), probe_b = _mm_set1_ps (second);
    __m128i counts_a = _mm_setzero_si128(), counts_b = _mm_setzero_si128();
    for (; j + 4 <= size; j += 4)
    {
        const __m128 values = _mm_loadu_ps (window + j);
        counts_a = _mm_sub_epi32 (counts_a, _mm_castps_si128 (_mm_cmplt_ps (values, probe_a)));
        counts_b = _mm_sub_epi32 (counts_b, _mm_castps_si128 (_mm_cmplt_ps (values, probe_b)));
    }
    alignas (16) int lanes[4];
    _mm_store_si128 (reinterpret_cast<__m128i*> (lanes), counts_a);
    a = lanes[0] + lanes[1] + lanes[2] + lanes[3];
    _mm_store_si128 (reinterpret_cast<__m128i*> (lanes), counts_b);
    b = lanes[0] + lanes[1] + lanes[2] + lanes[3];
#endif
    for (; j < size; ++j)
    {
        a += window[j] < first ? 1 : 0;
        b += window[j] < second ? 1 : 0;
    }
    return { a, b };
}

/** Inserts a value into a sorted window of `size` values (with room for one more) at its
    lower-bound position. */
__attribute__ ((optimize ("no-tree-loop-distribute-patterns")))
void insert_sorted (float* window, int size, float value)
{
    const int place = positions_of (window, size, value, value).first;
    for (int k = size; k > place; --k)
        window[k] = window[k - 1];
    window[place] = value;
}

/** Removes one value from a sorted window of `size` values. */
__attribute__ ((optimize ("no-tree-loop-distribute-patterns")))
void remove_sorted (float* window, int size, float value)
{
    for (int k = positions_of (window, size, value, value).first; k + 1 < size; ++k)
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

/** Length of a full sorted window in memory: the window, then +infinity up to a multiple of
    four, so whole groups of four are compared (infinity is never before a number, and the
    lower bound of a NaN counts only numbers). At least one more than the window. */
int padded_length (int kernel_size)
{
    return (kernel_size + 4) & ~3;
}

void pad_window (float* window, int kernel_size)
{
    std::fill (window + kernel_size, window + padded_length (kernel_size), std::numeric_limits<float>::infinity());
}

/** Replaces one value of a full, padded sorted window by another: the same multiset, in the
    same order, as removing the old value at its lower bound and inserting the new one at its
    lower bound. Only the values between the two places move, by one (a few values: plain
    loops rather than calls of memmove). */
__attribute__ ((optimize ("no-tree-loop-distribute-patterns")))
void replace_sorted (float* window, int size, float leaving, float entering)
{
    const auto [removed, place] = positions_of (window, padded_length (size), leaving, entering);
    if (place > removed)
    {
        // Everything up to the new place lies below the entering value, the leaving one too.
        for (int k = removed; k < place - 1; ++k)
            window[k] = window[k + 1];
        window[place - 1] = entering;
    }
    else
    {
        for (int k = removed; k > place; --k)
            window[k] = window[k - 1];
        window[place] = entering;
    }
}

/** Filters one contiguous line of n values into `out`. */
void median_filter_line (const float* line, int n, float* out, int kernel_size, std::vector<float>& window)
{
    const int half = kernel_size / 2;
    window.resize (static_cast<size_t> (padded_length (kernel_size)));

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
        // The interior keeps a sorted copy of the full window and slides it one step at a
        // time: one value leaves, one enters, the middle element is the median.
        std::copy (line, line + kernel_size, window.begin());
        std::sort (window.begin(), window.begin() + kernel_size, ValueOrder {});
        pad_window (window.data(), kernel_size);
        out[half] = window[static_cast<size_t> (half)];

        for (int j = half + 1; j < n - half; ++j)
        {
            replace_sorted (window.data(), kernel_size, line[j - half - 1], line[j + half]);
            out[j] = window[static_cast<size_t> (half)];
        }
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
