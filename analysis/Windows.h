#pragma once

#include <cstddef>
#include <vector>

namespace arvane
{
/** Analysis window shapes; any value outside the four is treated as Hann. */
enum class WindowType : int
{
    Hann = 0,
    Hamming = 1,
    Blackman = 2,
    Rectangular = 3,
};

/** Symmetric windows: the phase divides by n - 1. Length 1 gives [1], length 0 nothing. */
std::vector<float> hann_window (int n);
std::vector<float> hamming_window (int n);
std::vector<float> blackman_window (int n);
std::vector<float> create_window (WindowType type, int n);

/** The calling thread's cached copy of a window. The reference stays valid until a later
    miss on the same thread empties the cache (it holds at most 16 windows), so copy it
    before asking for another window. */
const std::vector<float>& get_window_cached (WindowType type, int n);

/** Number of windows in the calling thread's cache. */
size_t window_cache_size();
} // namespace arvane
