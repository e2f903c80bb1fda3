/*
 * Builds analysis windows and keeps recent ones per thread. The cosine shapes share one generator
 * that supplies the phase, and `create_window` picks the shape for a type. `get_window_cached`
 * builds a window on its first request and returns the stored copy afterwards. As each thread has
 * its own cache, no lock is needed.
 */
#include "analysis/Windows.h"

#include <cmath>
#include <map>
#include <utility>

namespace arvane
{
namespace
{
constexpr float two_pi = 6.2831855f;
constexpr size_t window_cache_capacity = 16;

template <typename Shape>
std::vector<float> symmetric_window (int n, Shape shape)
{
    if (n <= 0)
        return {};
    // A single point would make the denominator below zero-width, dividing 0 by 0.
    if (n == 1)
        return { 1.0f };

    std::vector<float> window (static_cast<size_t> (n));
    // Dividing by n - 1 makes the phase reach a full turn at the last sample: Hann with n = 5
    // gives about 0, 0.5, 1, 0.5, 0.
    const float denominator = static_cast<float> (n - 1);
    for (int j = 0; j < n; ++j)
        window[static_cast<size_t> (j)] = shape (two_pi * static_cast<float> (j) / denominator);
    return window;
}

using WindowCache = std::map<std::pair<int, int>, std::vector<float>>;

WindowCache& window_cache()
{
    thread_local WindowCache cache;
    return cache;
}
} // namespace

std::vector<float> hann_window (int n)
{
    return symmetric_window (n, [] (float x) { return 0.5f * (1.0f - std::cos (x)); });
}

std::vector<float> hamming_window (int n)
{
    return symmetric_window (n, [] (float x) { return 0.54f - 0.46f * std::cos (x); });
}

std::vector<float> blackman_window (int n)
{
    return symmetric_window (n, [] (float x) { return 0.42f - 0.5f * std::cos (x) + 0.08f * std::cos (2.0f * x); });
}

std::vector<float> create_window (WindowType type, int n)
{
    switch (type)
    {
        case WindowType::Hamming:     return hamming_window (n);
        case WindowType::Blackman:    return blackman_window (n);
        // A negative length is raised to 0 first, since casting it to size_t would ask for an
        // enormous vector.
        case WindowType::Rectangular: return std::vector<float> (static_cast<size_t> (std::max (n, 0)), 1.0f);
        case WindowType::Hann:        break;
    }
    return hann_window (n);
}

const std::vector<float>& get_window_cached (WindowType type, int n)
{
    auto& cache = window_cache();
    const auto key = std::make_pair (static_cast<int> (type), n);

    if (const auto found = cache.find (key); found != cache.end())
        return found->second;

    // No per-entry eviction: a full cache is emptied whole on the next miss.
    if (cache.size() >= window_cache_capacity)
        cache.clear();

    return cache.emplace (key, create_window (type, n)).first->second;
}

size_t window_cache_size()
{
    return window_cache().size();
}
} // namespace arvane
