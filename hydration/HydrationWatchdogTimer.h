#pragma once

#include "foundation/Clock.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <optional>

namespace quillmoor::hydration
{
/** Completes a session load that the page never finalizes.

    A start waits the full interval (120000 ms) from the moment it is called, on the clock
    it was given; a message-thread timer compares the clock with that deadline, so a test
    moves its clock instead of waiting. Each start fires at most once: the deadline is
    forgotten before `onTimeout` runs. Message thread only. */
class HydrationWatchdogTimer final : private juce::Timer
{
public:
    static constexpr std::int64_t intervalMs = 120000;

    explicit HydrationWatchdogTimer (const Clock& clock) : clock (clock) {}
    ~HydrationWatchdogTimer() override { stopTimer(); }

    /** Called once per start when the deadline has passed; may start the watchdog again. */
    std::function<void()> onTimeout;

    /** Stops any running wait and waits the full interval from now. */
    void start();

    /** Forgets the deadline; nothing fires. */
    void stop();

    bool isRunning() const noexcept { return deadlineMs.has_value(); }

    /** Fires when the deadline has passed. The timer calls it; tests may call it after
        moving the clock. */
    void checkDeadline();

private:
    void timerCallback() override { checkDeadline(); }

    /** How often the deadline is looked at. */
    static constexpr int checkEveryMs = 250;

    const Clock& clock;
    std::optional<std::int64_t> deadlineMs;

    JUCE_DECLARE_NON_COPYABLE (HydrationWatchdogTimer)
};
} // namespace quillmoor::hydration
