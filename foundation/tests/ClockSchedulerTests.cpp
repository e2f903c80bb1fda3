/*
 * Schedules callbacks on a manual clock and checks that they run in deadline order, with ties in
 * the order they were added.
 */
#include "foundation/ClockScheduler.h"

#include <gtest/gtest.h>

namespace quillmoor
{
TEST (ClockScheduler, CallbacksRunInDeadlineOrderOnceTheirTimeHasCome)
{
    ManualClock clock;
    ClockScheduler timers (clock);
    juce::StringArray ran;

    timers.after (500, [&] { ran.add ("pedal"); });
    timers.after (16, [&] { ran.add ("settle"); });
    const auto cancelled = timers.after (16, [&] { ran.add ("cancelled"); });
    timers.after (16, [&]
    {
        ran.add ("settle again");
        timers.after (0, [&] { ran.add ("from a callback"); });
    });
    timers.cancel (cancelled);

    // One short of 16, so nothing may run yet.
    clock.advance (15);
    timers.runDue();
    EXPECT_TRUE (ran.isEmpty());

    clock.advance (1);
    timers.runDue();
    EXPECT_EQ (ran, (juce::StringArray { "settle", "settle again", "from a callback" }));

    // 15 + 1 + 484 is 500, the exact deadline of the last callback.
    clock.advance (484);
    timers.runDue();
    EXPECT_EQ (ran.size(), 4);
    EXPECT_FALSE (timers.hasPending());
}
} // namespace quillmoor
