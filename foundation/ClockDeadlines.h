#pragma once

#include "foundation/Clock.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <vector>

namespace quillmoor
{
/** One-shot calls after a delay measured on a Clock, in place of
    juce::Timer::callAfterDelay: a message-thread timer compares the clock with each
    deadline, so a test moves its clock instead of waiting. Calls whose deadline has
    passed run in deadline order (equal deadlines in the order they were added); each
    runs once, after it has been removed, so it may add or remove others. Destroying the
    object drops every call that has not run. Message thread only. */
class ClockDeadlines final : private juce::Timer
{
public:
    explicit ClockDeadlines (const Clock& clock, int pollIntervalMs = 50) : clock (clock), pollMs (pollIntervalMs) {}
    ~ClockDeadlines() override { stopTimer(); }

    /** Calls `call` once `delayMs` have passed on the clock. Returns an id for remove(). */
    int callAfter (std::int64_t delayMs, std::function<void()> call);

    /** Drops a call that has not run; unknown ids are ignored. */
    void remove (int id);

    bool isPending (int id) const;
    bool isEmpty() const noexcept { return pending.empty(); }

    /** Runs the calls that are due. The timer calls it; tests may call it after moving
        the clock. */
    void runDueCalls();

private:
    struct Pending
    {
        int id;
        std::int64_t deadlineMs;
        std::function<void()> call;
    };

    void timerCallback() override { runDueCalls(); }

    const Clock& clock;
    const int pollMs;
    std::vector<Pending> pending;
    int lastId = 0;

    JUCE_DECLARE_NON_COPYABLE (ClockDeadlines)
};
} // namespace quillmoor
