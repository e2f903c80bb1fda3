#pragma once

#include "foundation/Clock.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <map>

namespace quillmoor
{
/** One-shot callbacks at deadlines of a Clock, run on the message thread.

    A message-thread timer looks at the clock every few milliseconds while a deadline is
    pending (and stops when none is), so a test that moves a ManualClock sees the callback
    run at the next look, or at once by calling runDue(). Callbacks run in deadline order
    (equal deadlines in the order they were scheduled); one may schedule further callbacks,
    which run when their own deadline has passed. Message thread only. */
class ClockScheduler final : private juce::Timer
{
public:
    using Id = std::uint64_t;

    explicit ClockScheduler (const Clock& clock, int pollIntervalMs = 2) : clock (clock), pollIntervalMs (pollIntervalMs) {}
    ~ClockScheduler() override { stopTimer(); }

    /** Runs `callback` once `delayMs` have passed on the clock; the id cancels it. */
    Id after (std::int64_t delayMs, std::function<void()> callback);

    /** Forgets a pending callback; nothing when it ran or was cancelled already. */
    void cancel (Id id);

    /** Runs every callback whose deadline has passed. */
    void runDue();

    bool hasPending() const noexcept { return ! pending.empty(); }
    const Clock& getClock() const noexcept { return clock; }

private:
    void timerCallback() override { runDue(); }

    struct Key
    {
        std::int64_t deadlineMs;
        Id id;
        bool operator< (const Key& other) const { return deadlineMs != other.deadlineMs ? deadlineMs < other.deadlineMs : id < other.id; }
    };

    const Clock& clock;
    const int pollIntervalMs;
    Id nextId = 1;
    std::map<Key, std::function<void()>> pending;

    JUCE_DECLARE_NON_COPYABLE (ClockScheduler)
};
} // namespace quillmoor
