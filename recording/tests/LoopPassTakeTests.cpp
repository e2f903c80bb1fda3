// The loop passes of a MIDI recording as plain takes: keyboard notes cut into the passes they
// sounded in, joined with the engine's takes, and the count of passes a stop began.
#include "recording/MidiLoopPasses.h"

#include <gtest/gtest.h>

namespace quillmoor::midirec
{
namespace
{
// 120 bpm: 1920 ticks a second; the loop is [1 s, 3 s).
const LoopRange loop { 1.0, 2.0, 1920.0, 5760.0 };
// Constant tempo keeps the expected values easy to check: 1.25 s is 2400 ticks.
double ticksAt (double seconds) { return seconds * 1920.0; }

// The part of a note these tests compare. Equality on the doubles is exact, which works because
// the chosen times fall on whole ticks.
struct Span
{
    double start, length;
    int pitch;
    bool operator== (const Span&) const = default;
};

// Keeps the take's note order, so comparing spans also checks sorting.
std::vector<Span> spansOf (const Take& take)
{
    std::vector<Span> spans;
    for (const auto& n : take.notes)
        spans.push_back ({ n.startTicks, n.durationTicks, n.pitch });
    return spans;
}

// The take covers the whole loop, but its notes aren't checked against it; one test places a note
// before the loop on purpose.
Take takeWith (std::vector<Span> spans)
{
    Take take { 1920.0, 5760.0, {}, {} };
    for (const auto& s : spans)
    {
        Note n;
        n.startTicks = s.start;
        n.durationTicks = s.length;
        n.pitch = s.pitch;
        take.notes.push_back (n);
    }
    return take;
}
} // namespace

// Times in the cases are unlooped seconds, which keep growing while the loop repeats: pass 0 is
// [1, 3), pass 1 [3, 5), pass 2 [5, 7). The note from 2.0 to 6.5 gives 1 s, 2 s and 1.5 s, so
// 1920, 3840 and 2880 ticks, and later pieces start at tick 1920.
TEST (LoopPassTakes, KeyboardNotesAreCutIntoThePassesTheySoundedIn)
{
    struct Case
    {
        const char* what;
        UnloopedNote note;
        std::map<int, std::vector<Span>> passes;
    };
    const Case cases[] = {
        { "inside pass 0", { 60, 1.5, 2.0, 100, 0 }, { { 0, { { 2880, 960, 60 } } } } },
        { "held across the loop end: ends on the end tick, goes on from the start", { 62, 2.5, 3.5, 100, 0 },
          { { 0, { { 4800, 960, 62 } } }, { 1, { { 1920, 960, 62 } } } } },
        { "started before the loop: cut to its start", { 64, 0.5, 1.5, 100, 0 }, { { 0, { { 1920, 960, 64 } } } } },
        { "over three passes", { 65, 2.0, 6.5, 100, 0 },
          { { 0, { { 3840, 1920, 65 } } }, { 1, { { 1920, 3840, 65 } } }, { 2, { { 1920, 2880, 65 } } } } },
        { "ended before the loop", { 66, 0.1, 0.9, 100, 0 }, {} },
        { "no length", { 67, 2.0, 2.0, 100, 0 }, {} },
    };

    for (const auto& c : cases)
    {
        const auto passes = capturedLoopPasses ({ c.note }, loop, ticksAt);
        std::map<int, std::vector<Span>> got;
        for (const auto& [pass, take] : passes)
        {
            // Each returned pass gets an entry even if its take has no notes, so a case that
            // expects {} also proves that no empty takes are made.
            got[pass] = spansOf (take);
            // Every take spans the full loop, however short its notes are.
            EXPECT_EQ (take.recordStartTicks, 1920.0) << c.what;
            EXPECT_EQ (take.recordEndTicks, 5760.0) << c.what;
        }
        EXPECT_EQ (got, c.passes) << c.what;
    }
}

TEST (LoopPassTakes, LiveNoteObjectsAreReadLenientlyAndClamped)
{
    const auto notes = unloopedNotesOf (juce::JSON::parse (R"([
        {"pitch": 200, "velocity": 0, "unloopedStartSeconds": 1.0, "unloopedEndSeconds": 1.5},
        {"pitch": 61, "unloopedStartSeconds": 1.0},
        {"pitch": 62, "startTicks": 0, "durationTicks": 480},
        {"pitch": 63, "channel": 2, "unloopedStartSeconds": 1.25, "unloopedEndSeconds": 1.5}])"));
    // The second object has no end and the third has no unlooped times, so both are skipped
    // without failing the rest.
    ASSERT_EQ (notes.size(), 2u);

    const auto passes = capturedLoopPasses (notes, loop, ticksAt);
    ASSERT_EQ (passes.size(), 1u);
    const auto& take = passes.at (0);
    ASSERT_EQ (take.notes.size(), 2u);
    EXPECT_EQ (take.notes[0].pitch, 127);
    // Velocity 0 must become 1, since MIDI reads a note-on with velocity 0 as a note-off.
    EXPECT_EQ (take.notes[0].velocity, 1);
    EXPECT_EQ (take.notes[1].channel, 2);
    EXPECT_EQ (take.notes[1].startTicks, 2400.0);
    // A loop of no length has no passes to cut into, so the result is empty instead of a division
    // by zero.
    EXPECT_TRUE (capturedLoopPasses (notes, { 1.0, 0.0, 1920.0, 1920.0 }, ticksAt).empty());
}

TEST (LoopPassTakes, KeyboardTakesJoinTheEnginesPassesOnlyWhenThereIsOneForEveryPass)
{
    const std::vector<Take> recorded { takeWith ({ { 2000, 100, 60 } }), takeWith ({ { 1920, 100, 62 } }) };
    const PassMap keyboard { { 0, takeWith ({ { 2000, 50, 55 } }) }, { 1, takeWith ({ { 1000, 10, 70 } }) }, { 2, takeWith ({ { 3000, 10, 72 } }) } };

    // The count of 2 equals the number of recorded takes, so takes pair up by index. Keyboard pass
    // 2 has no partner and follows as a take of its own.
    const auto joined = combineLoopPasses (recorded, keyboard, 2);
    ASSERT_EQ (joined.size(), 3u);
    EXPECT_EQ (spansOf (joined[0]), (std::vector<Span> { { 2000, 50, 55 }, { 2000, 100, 60 } }));   // by start, then pitch
    // The note at 1000 lies before the loop start and is still kept: joining sorts the notes but
    // doesn't clamp them.
    EXPECT_EQ (spansOf (joined[1]), (std::vector<Span> { { 1000, 10, 70 }, { 1920, 100, 62 } }));
    EXPECT_EQ (spansOf (joined[2]), (std::vector<Span> { { 3000, 10, 72 } }));

    // One pass without a hardware take: the keyboard's takes follow, unmerged.
    const auto apart = combineLoopPasses (recorded, keyboard, 3);
    // Three passes but two recorded takes means the indexes can't be matched, so the result is 2 +
    // 3 takes, recorded ones first.
    ASSERT_EQ (apart.size(), 5u);
    EXPECT_EQ (spansOf (apart[0]), spansOf (recorded[0]));
    EXPECT_EQ (spansOf (apart[4]), (std::vector<Span> { { 3000, 10, 72 } }));

    // Either side may be empty; the other side's takes then come through in full.
    EXPECT_EQ (combineLoopPasses ({}, keyboard, 0).size(), 3u);
    EXPECT_EQ (combineLoopPasses (recorded, {}, 2).size(), 2u);
}

TEST (LoopPassTakes, AStopCountsThePassesItBegan)
{
    struct Case
    {
        double stop;
        int passes;
    };
    // The loop starts at 1 s and lasts 2 s. A stop at 4.0 is 1.5 lengths in, so two passes began.
    // A stop exactly on a boundary doesn't begin the next pass, and 1.0e-10 s beyond it is treated
    // as rounding error.
    for (const auto c : { Case { 0.5, 0 }, Case { 1.0, 0 }, Case { 1.5, 1 }, Case { 3.0, 1 }, Case { 3.0 + 1.0e-10, 1 }, Case { 4.0, 2 }, Case { 7.0, 3 } })
        EXPECT_EQ (passesBegun (c.stop, 1.0, 2.0), c.passes) << c.stop;
    // A loop length of zero yields 0 passes, not a division by zero.
    EXPECT_EQ (passesBegun (5.0, 1.0, 0.0), 0);
}
} // namespace quillmoor::midirec
