/*
 * Keeps recent death times in a queue: deaths at 0, 50000, 100000 and 110000 ms give true three
 * times, then false.
 */
#include "app/RendererRecoveryPolicy.h"

namespace quillmoor
{
bool RendererRecoveryPolicy::shouldReload (std::int64_t nowMs)
{
    deathTimesMs.push_back (nowMs);

    while (! deathTimesMs.empty() && nowMs - deathTimesMs.front() > windowMs)
        deathTimesMs.pop_front();

    return static_cast<int> (deathTimesMs.size()) <= reloadsPerWindow;
}
} // namespace quillmoor
