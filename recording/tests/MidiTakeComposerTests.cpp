// The MIDI take composer on plain values: the input filter, the record-range clamp and the
// composition of a take into a track's regions under replace and merge, as tables; and one
// seeded random run that checks what every composition must keep.
#include "recording/MidiTakeComposer.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace quillmoor::midirec
{
namespace
{
// In a take, start is a position on the timeline; in a region, it is relative to the region's
// content. The caller has to pass the right one.
Note note (double start, double length = 240, int pitch = 60)
{
    Note n;
    n.pitch = pitch;
    n.startTicks = start;
    n.durationTicks = length;
    return n;
}

// The value is the same for all events, so tests tell them apart by tick, and lanes by number and
// channel.
Controller cc (double ticks, int number, int channel = 0)
{
    Controller c;
    c.type = "cc";
    c.controller = number;
    c.value = 64;
    c.ticks = ticks;
    c.channel = channel;
    return c;
}

// For events that aren't controllers, including types the composer doesn't know.
Controller event (const char* type, double ticks)
{
    Controller c;
    c.type = type;
    c.ticks = ticks;
    return c;
}

// Mode 0 lets everything through, 1 only the listed types, and 2 everything except them.
Settings filterOf (int mode, std::vector<MessageType> types)
{
    Settings s;
    s.inputFilterMode = mode;
    s.inputFilterTypes = std::move (types);
    return s;
}

// Release mode 0 is latch and 2 is touch; the release mode test shows how they differ.
Settings mergeWith (int releaseMode)
{
    Settings s;
    s.merge = true;
    s.mergeReleaseMode = releaseMode;
    return s;
}

// The offset comes last here but sits before the looped flag in Region, so the aggregate below
// depends on Region's field order. Regions start out unlooped; a test sets the flag afterwards.
Region region (const char* id, double start, double end, std::vector<Note> notes = {}, std::vector<Controller> controllers = {}, double offset = 0)
{
    return Region { id, start, end, offset, false, std::move (notes), std::move (controllers) };
}

// Returns the starts in stored order, without sorting, so a comparison fails if the composer
// leaves notes out of order.
std::vector<double> startsOf (const std::vector<Note>& notes)
{
    std::vector<double> starts;
    for (const auto& n : notes)
        starts.push_back (n.startTicks);
    return starts;
}

std::vector<double> ticksOf (const std::vector<Controller>& events)
{
    std::vector<double> ticks;
    for (const auto& e : events)
        ticks.push_back (e.ticks);
    return ticks;
}
} // namespace

TEST (MidiTakeModel, TheInputFilterKeepsWhatItsModeAndTypesLetThrough)
{
    // One note and four events at different ticks, so the surviving ticks show which types got
    // through. "mystery" matches no message type.
    const Take take { 0, 7680, { note (0) }, { cc (10, 1), event ("pitchBend", 20), event ("programChange", 30), event ("mystery", 40) } };
    struct Case
    {
        const char* what;
        Settings settings;
        size_t notes;
        std::vector<double> controllers;
    };
    // An empty list means opposite things in modes 1 and 2: "only nothing" drops every known type,
    // "all except nothing" drops none. The unknown event at tick 40 survives in all the cases,
    // because the filter acts only on types it can name.
    const Case cases[] = {
        { "all", filterOf (0, {}), 1, { 10, 20, 30, 40 } },
        { "only nothing", filterOf (1, {}), 0, { 40 } },
        { "all except nothing", filterOf (2, {}), 1, { 10, 20, 30, 40 } },
        { "only pitch bend", filterOf (1, { MessageType::pitchBend }), 0, { 20, 40 } },
        { "all except notes", filterOf (2, { MessageType::notes }), 0, { 10, 20, 30, 40 } },
        { "only notes", filterOf (1, { MessageType::notes }), 1, { 40 } },
    };
    for (const auto& c : cases)
    {
        const auto filtered = applyInputFilter (take, c.settings);
        EXPECT_EQ (filtered.notes.size(), c.notes) << c.what;
        EXPECT_EQ (ticksOf (filtered.controllers), c.controllers) << c.what;
    }
}

TEST (MidiTakeModel, TheClampCutsNotesToTheRangeAndDropsWhatLiesOutside)
{
    struct Case
    {
        double s, e;
        Note in;
        // The expected start and length after the cut, or nullopt when the note must be dropped.
        std::optional<std::pair<double, double>> out;
    };
    // The range includes its start and excludes its end. With 480 to 1440, a note from 0 to 960
    // keeps 480 to 960, so start 480 and length 480; one from 0 to 3000 is cut on both sides to
    // length 960. A note of no length is dropped even inside the range.
    const Case cases[] = {
        { 480, 1440, note (0, 960), std::pair { 480.0, 480.0 } },
        { 0, 480, note (0, 960), std::pair { 0.0, 480.0 } },
        { 480, 1440, note (0, 480), std::nullopt },           // ends exactly at the start
        { 480, 1440, note (1440, 10), std::nullopt },         // starts exactly at the end
        { 480, 1440, note (0, 3000), std::pair { 480.0, 960.0 } },
        { 480, 1440, note (600, 0), std::nullopt },
        { 1440, 480, note (600, 10), std::nullopt },          // an inverted range keeps nothing
    };
    for (const auto& c : cases)
    {
        // Places one controller on each edge of the range, to check that events follow the same
        // half-open rule as notes.
        const auto clamped = clampToRecordRange (Take { c.s, c.e, { c.in }, { cc (c.s, 1), cc (c.e, 2) } });
        if (c.out)
        {
            ASSERT_EQ (clamped.notes.size(), 1u) << c.s << " " << c.e;
            EXPECT_EQ (clamped.notes[0].startTicks, c.out->first);
            EXPECT_EQ (clamped.notes[0].durationTicks, c.out->second);
        }
        else
            EXPECT_TRUE (clamped.notes.empty()) << c.s << " " << c.e << " " << c.in.startTicks;

        // The inverted case is left out here, since no controller is expected to be kept at its
        // start.
        if (c.e > c.s)
        {
            EXPECT_EQ (ticksOf (clamped.controllers), std::vector<double> { c.s }) << "kept at the start, dropped at the end";
        }
    }
}

TEST (MidiTakeModel, ComposingReplacesOrMergesIntoTheRegionsAndFillsTheGaps)
{
    // Default settings have merge off, which is replace.
    const Settings replace;
    const auto bar = region ("r", 0, 7680, { note (0), note (1920), note (5760) });

    {   // Replace with an empty take clears what starts in the range.
        // The range is [1920, 3840), so the note exactly at 1920 goes, while those at 0 and 5760
        // stay.
        const auto result = compose ({ bar }, Take { 1920, 3840, {}, {} }, replace);
        ASSERT_EQ (result.changedRegions.size(), 1u);
        EXPECT_EQ (startsOf (result.changedRegions[0].notes), (std::vector<double> { 0, 5760 }));
        EXPECT_TRUE (result.newRegions.empty());
    }
    {   // A note sounding into the range from before it stays; nothing changed.
        // The note sounds from 960 to 2880, but replace judges a note by its start alone. A region
        // left as it was must not be listed as changed.
        const auto result = compose ({ region ("r", 0, 7680, { note (960, 1920) }) }, Take { 1920, 3840, {}, {} }, replace);
        EXPECT_TRUE (result.changedRegions.empty());
    }
    {   // Merge keeps everything and adds the take's note with its performance.
        const auto result = compose ({ bar }, Take { 1920, 3840, { note (2400, 100, 64) }, {} }, mergeWith (2));
        ASSERT_EQ (result.changedRegions.size(), 1u);
        EXPECT_EQ (startsOf (result.changedRegions[0].notes), (std::vector<double> { 0, 1920, 2400, 5760 }));
        // Index 2 is the added note, because the notes are sorted by start. Its performance keeps
        // the start, length and pitch as played.
        EXPECT_EQ (result.changedRegions[0].notes[2].performance, (Performance { 2400, 100, 100, 64 }));
    }
    {   // A content offset moves the stored position.
        // Stored position is timeline tick minus region start plus content offset: 4800 - 3840 +
        // 960 = 1920.
        const auto result = compose ({ region ("r", 3840, 7680, {}, {}, 960) }, Take { 0, 7680, { note (4800) }, {} }, replace);
        ASSERT_EQ (result.changedRegions.size(), 1u);
        EXPECT_EQ (startsOf (result.changedRegions[0].notes), std::vector<double> { 1920 });
    }
    {   // Leftovers fill new regions over the gaps that received something.
        // The region leaves gaps at 0 to 1920 and 3840 to 7680. The note at 960 opens a region
        // over the first, and the one at 5000 is stored at 5000 - 3840 = 1160 in the second. The
        // note at 2000 belongs to the existing region, at 2000 - 1920 = 80.
        const auto result = compose ({ region ("r", 1920, 3840) }, Take { 0, 7680, { note (960), note (2000), note (5000) }, {} }, replace);
        ASSERT_EQ (result.newRegions.size(), 2u);
        EXPECT_EQ (result.newRegions[0].startTicks, 0);
        EXPECT_EQ (result.newRegions[0].endTicks, 1920);
        EXPECT_EQ (startsOf (result.newRegions[0].notes), std::vector<double> { 960 });
        EXPECT_EQ (result.newRegions[1].startTicks, 3840);
        EXPECT_EQ (startsOf (result.newRegions[1].notes), std::vector<double> { 1160 });
        EXPECT_EQ (startsOf (result.changedRegions.at (0).notes), std::vector<double> { 80 });

        // The same gaps with nothing to hold produce no new regions.
        EXPECT_TRUE (compose ({ region ("r", 1920, 3840) }, Take { 0, 7680, { note (2000) }, {} }, replace).newRegions.empty());
    }
    {   // A looped region is neither cleared nor filled: its take notes go into a new region.
        auto looped = region ("loop", 0, 3840, { note (100) });
        looped.looped = true;
        // The looped region covers the whole range, yet the note still needs a home, so the new
        // region lies over the same ticks.
        const auto result = compose ({ looped }, Take { 0, 3840, { note (200) }, {} }, replace);
        EXPECT_TRUE (result.changedRegions.empty());
        ASSERT_EQ (result.newRegions.size(), 1u);
        EXPECT_EQ (startsOf (result.newRegions[0].notes), std::vector<double> { 200 });
    }
    {   // Overlapping regions: the first takes the note; no gap between them.
        // Tick 2000 lies in both regions. They are passed with "b" first, so the result shows that
        // the earlier start wins, not the list order.
        const auto result = compose ({ region ("b", 1920, 5760), region ("a", 0, 3840) }, Take { 0, 5760, { note (2000) }, {} }, replace);
        ASSERT_EQ (result.changedRegions.size(), 1u);
        EXPECT_EQ (result.changedRegions[0].id, "a");
        EXPECT_TRUE (result.newRegions.empty());
    }
    {   // Equal starts order by pitch.
        // With no regions at all, the take makes one of its own. The higher pitch is passed first,
        // so the order must come from sorting.
        const auto result = compose ({}, Take { 0, 960, { note (0, 10, 67), note (0, 10, 60) }, {} }, replace);
        ASSERT_EQ (result.newRegions.size(), 1u);
        EXPECT_EQ (result.newRegions[0].notes[0].pitch, 60);
    }
}

// A lane is one controller number on one channel. Merging clears old events only in lanes the take
// touched, and only from the first touch on, so the event at 1000 survives a first touch at 2000.
// Latch clears up to the range end at 4000; touch stops at the last touch, so the event at 3500
// stays in that mode.
TEST (MidiTakeModel, MergeReleaseModesDecideHowFarATouchedLaneIsCleared)
{
    struct Case
    {
        const char* what;
        int mode;
        std::vector<Controller> existing, taken;
        // Old and new events together, in tick order, as the region should hold them afterwards.
        std::vector<double> kept;
    };
    const Case cases[] = {
        { "latch clears to the range end", 0, { cc (1000, 1), cc (3000, 1) }, { cc (2000, 1) }, { 1000, 2000 } },
        { "touch clears a pedal between its touches", 2, { cc (1000, 64), cc (2500, 64), cc (3500, 64) }, { cc (2000, 64), cc (3000, 64) }, { 1000, 2000, 3000, 3500 } },
        { "latch clears a pedal to the range end", 0, { cc (1000, 64), cc (2500, 64), cc (3500, 64) }, { cc (2000, 64), cc (3000, 64) }, { 1000, 2000, 3000 } },
        { "another channel is another lane", 0, { cc (3000, 1, 0) }, { cc (2000, 1, 2) }, { 2000, 3000 } },
    };
    for (const auto& c : cases)
    {
        // The region starts at 0 with no offset, so ticks in the take and in the region are the
        // same numbers.
        const auto result = compose ({ region ("r", 0, 7680, {}, c.existing) }, Take { 0, 4000, {}, c.taken }, mergeWith (c.mode));
        ASSERT_EQ (result.changedRegions.size(), 1u) << c.what;
        EXPECT_EQ (ticksOf (result.changedRegions[0].controllers), c.kept) << c.what;
    }
}

TEST (MidiTakeModel, ARandomRunKeepsIdsUniqueLoopedRegionsUnchangedAndPlacesEveryEventOnce)
{
    // A fixed seed repeats the same data on each execution with the same standard library, so the
    // run number in a failure message is enough to find the case again.
    std::mt19937 random (20261218);
    std::uniform_real_distribution<double> tick (0, 30000);
    for (int run = 0; run < 200; ++run)
    {
        std::vector<Region> regions;
        for (int r = 0; r < 6; ++r)
        {
            const auto start = std::floor (tick (random));
            // Regions are 960 to 8,459 ticks long and may overlap or leave gaps. The temporary
            // string lives until the end of the full expression, long enough for region to build
            // the id from its characters.
            auto made = region (("r" + juce::String (r)).toRawUTF8(), start, start + 960 + std::floor (tick (random) / 4));
            // About a quarter of the regions are looped, so take notes often fall on regions that
            // can't accept them.
            made.looped = random() % 4 == 0;
            for (int n = 0; n < 3; ++n)
            {
                auto existing = note (std::floor (tick (random) / 8));
                // The "n" prefix marks old notes and "t" marks take notes; the counting below
                // tells them apart by that letter.
                existing.id = "n" + juce::String (r) + "-" + juce::String (n);
                made.notes.push_back (existing);
            }
            regions.push_back (made);
        }

        Take take { std::floor (tick (random)), 0, {}, {} };
        // Adding 1 keeps the range at least one tick long, even when the random part is 0.
        take.recordEndTicks = take.recordStartTicks + 1 + std::floor (tick (random) / 2);
        for (int n = 0; n < 20; ++n)
        {
            auto played = note (std::floor (tick (random)), 100, 40 + n);
            played.id = "t" + juce::String (n);
            take.notes.push_back (played);
        }

        Settings settings;
        // Even runs merge and odd runs replace, so each mode gets 100 runs.
        settings.merge = run % 2 == 0;
        const auto result = compose (regions, take, settings);

        // The clamp decides how many take notes should arrive. It includes a note that starts
        // before the range but sounds into it, because its cut part starts inside.
        const auto inRange = static_cast<int> (clampToRecordRange (take).notes.size());

        int placed = 0;
        std::set<juce::String> ids;
        for (const auto& changed : result.changedRegions)
        {
            for (const auto& original : regions)
                if (original.id == changed.id)
                {
                    EXPECT_FALSE (original.looped) << "a looped region never changes";
                }
            for (const auto& n : changed.notes)
            {
                // The region id is part of the key, so only a repeat within one region fails; the
                // same note id may appear in two regions.
                EXPECT_TRUE (ids.insert (changed.id + "/" + n.id).second) << "ids stay unique within a region";
                placed += n.id.startsWith ("t") ? 1 : 0;
            }
        }
        // Notes that no existing region could accept end up here, and must be counted for the
        // total to match.
        for (const auto& made : result.newRegions)
            for (const auto& n : made.notes)
                placed += n.id.startsWith ("t") ? 1 : 0;
        // A lost note makes the total too low and a note placed twice makes it too high.
        EXPECT_EQ (placed, inRange) << "run " << run << ": every take note in the range lands in exactly one region";
    }
}
} // namespace quillmoor::midirec
