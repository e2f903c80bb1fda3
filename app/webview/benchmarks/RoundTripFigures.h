#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace quillmoor::webview::benchmarks
{
/** Sets the round-trip counters every round-trip benchmark reports (median, p90, p99 and max,
    in microseconds); a run that made no trips is skipped as an error. */
inline void reportRoundTrips (benchmark::State& state, std::vector<double> tripsUs)
{
    if (tripsUs.empty())
    {
        state.SkipWithError ("no round trips");
        return;
    }

    std::sort (tripsUs.begin(), tripsUs.end());
    state.counters["median_round_trip_us"] = tripsUs[tripsUs.size() / 2];
    state.counters["p90_round_trip_us"] = tripsUs[tripsUs.size() * 9 / 10];
    state.counters["p99_round_trip_us"] = tripsUs[tripsUs.size() * 99 / 100];
    state.counters["max_round_trip_us"] = tripsUs.back();
}
} // namespace quillmoor::webview::benchmarks
