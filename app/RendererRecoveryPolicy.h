#pragma once

#include <cstdint>
#include <deque>

namespace quillmoor
{
/** Counts deaths of a web-content process: the first three within any two minutes are
    reloaded, the fourth asks the user. */
class RendererRecoveryPolicy
{
public:
    static constexpr std::int64_t windowMs = 120000;
    static constexpr int reloadsPerWindow = 3;

    /** Records a death at `nowMs` (wall-clock milliseconds) and tells whether to reload.
        A death exactly `windowMs` older than this one still counts. */
    bool shouldReload (std::int64_t nowMs);

    /** The user chose to reload: earlier deaths no longer count. */
    void forget() { deathTimesMs.clear(); }

private:
    std::deque<std::int64_t> deathTimesMs; // oldest first
};
} // namespace quillmoor
