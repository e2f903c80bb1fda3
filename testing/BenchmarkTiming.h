#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace quillmoor::testing
{
/** The wall-clock seconds `work` took, for benchmarks that time rounds of their own. */
inline double secondsOf (const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

/** The middle value of the rounds (the upper middle of an even count); 0 for none. */
inline double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}
} // namespace quillmoor::testing
