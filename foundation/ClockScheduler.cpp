/*
 * Holds callbacks in a map sorted by deadline and then id, so the first entry is the next to run,
 * and polls it with a timer until the map is found empty.
 */
#include "foundation/ClockScheduler.h"

namespace quillmoor
{
ClockScheduler::Id ClockScheduler::after (std::int64_t delayMs, std::function<void()> callback)
{
    const auto id = nextId++;
    pending.emplace (Key { clock.steadyMillis() + juce::jmax<std::int64_t> (0, delayMs), id }, std::move (callback));

    if (! isTimerRunning())
        startTimer (pollIntervalMs);

    return id;
}

void ClockScheduler::cancel (Id id)
{
    // The map is sorted by deadline first, so an id alone has to be found by a walk.
    for (auto entry = pending.begin(); entry != pending.end(); ++entry)
    {
        if (entry->first.id == id)
        {
            pending.erase (entry);
            break;
        }
    }

    if (pending.empty())
        stopTimer();
}

void ClockScheduler::runDue()
{
    // One at a time: a callback may schedule or cancel others.
    while (! pending.empty() && pending.begin()->first.deadlineMs <= clock.steadyMillis())
    {
        // Taken out before it runs, so a callback that cancels its own id finds nothing.
        auto callback = std::move (pending.begin()->second);
        pending.erase (pending.begin());

        if (callback)
            callback();
    }

    if (pending.empty())
        stopTimer();
}
} // namespace quillmoor
