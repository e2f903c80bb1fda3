/*
 * Drives the deadlines with a hand-moved clock, so order, removal and calls added from within a
 * call are checked without waiting.
 */
#include "foundation/ClockDeadlines.h"

#include <gtest/gtest.h>

namespace quillmoor
{
TEST (ClockDeadlines, CallsRunOnceInDeadlineOrderWhenTheClockPassesThem)
{
    ManualClock clock;
    ClockDeadlines deadlines (clock);
    juce::StringArray ran;

    deadlines.callAfter (300, [&] { ran.add ("c"); });
    const auto dropped = deadlines.callAfter (100, [&] { ran.add ("dropped"); });
    deadlines.callAfter (100, [&] { ran.add ("a"); });
    deadlines.callAfter (200, [&]
    {
        ran.add ("b");
        // Due at once, so the run already in progress is expected to pick it up.
        deadlines.callAfter (0, [&] { ran.add ("added while running"); });
    });
    deadlines.remove (dropped);

    deadlines.runDueCalls();
    EXPECT_EQ (ran.joinIntoString (","), "") << "nothing is due before the clock moves";

    clock.advance (250);
    deadlines.runDueCalls();
    EXPECT_EQ (ran.joinIntoString (","), "a,b,added while running");

    // 250 + 50 reaches 300 exactly, which counts as due. The second run shows that "c" is not
    // repeated.
    clock.advance (50);
    deadlines.runDueCalls();
    deadlines.runDueCalls();
    EXPECT_EQ (ran.joinIntoString (","), "a,b,added while running,c");
    EXPECT_TRUE (deadlines.isEmpty());
}
} // namespace quillmoor
