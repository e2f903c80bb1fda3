// The MIDI clip player on its own: events land in the block they fall in, at their offset,
// and a jump or a stop ends the notes it holds.

#include "audioengine/graph/ClipPlayers.h"

#include <gtest/gtest.h>

namespace graph = audioengine::graph;

namespace
{
/** Notes of a block as (time, note): note-offs as negative note numbers. The controller
    reset at a start has tests of its own. */
std::vector<std::pair<double, int>> eventsOf (const audioengine::MidiMessageArray& block)
{
    std::vector<std::pair<double, int>> found;
    for (auto& m : block)
        if (m.isNoteOnOrOff())
            found.emplace_back (m.getTimeStamp(), m.isNoteOff() ? -m.getNoteNumber() : m.getNoteNumber());
    return found;
}

std::vector<std::pair<double, int>> play (graph::MidiPlayer& player, juce::int64 start, int num)
{
    audioengine::MidiMessageArray block (64);
    player.addTo (block, start, num);
    return eventsOf (block);
}
}

TEST (MidiPlayer, EventsLandInTheirBlockAndJumpsSilenceHeldNotes)
{
    const double rate = 1000.0;
    graph::MidiPlayer player ({ { 0.010, juce::MidiMessage::noteOn (2, 60, 0.5f) },
                                { 0.100, juce::MidiMessage::noteOff (2, 60) },
                                { 0.150, juce::MidiMessage::noteOn (2, 62, 0.5f) } },
                              rate);

    using Events = std::vector<std::pair<double, int>>;
    EXPECT_EQ (play (player, 0, 64), (Events { { 0.010, 60 } }));
    EXPECT_EQ (play (player, 64, 64), (Events { { 0.036, -60 } })) << "the note-off, 36 samples into the block";
    EXPECT_EQ (play (player, 128, 64), (Events { { 0.022, 62 } }));

    // Back to the start: the held note ends, then the first note again.
    EXPECT_EQ (play (player, 0, 32), (Events { { 0.0, -62 }, { 0.010, 60 } }));

    // A jump past everything plays nothing more than the note-off.
    EXPECT_EQ (play (player, 1000, 32), (Events { { 0.0, -60 } }));
    EXPECT_TRUE (play (player, 1032, 32).empty());
}

TEST (MidiPlayer, StopEndsHeldNotesOnceAndTheNextBlockReseeks)
{
    graph::MidiPlayer player ({ { 0.010, juce::MidiMessage::noteOn (3, 64, 0.5f) } }, 1000.0);
    EXPECT_EQ (play (player, 0, 64).size(), 1u);

    audioengine::MidiMessageArray block (64);
    player.stop (block);
    EXPECT_EQ (eventsOf (block), (std::vector<std::pair<double, int>> { { 0.0, -64 } }));

    block.clear();
    player.stop (block);
    EXPECT_TRUE (block.isEmpty()) << "nothing held any more";

    EXPECT_EQ (play (player, 0, 64).size(), 1u) << "playing again from the start re-seeks";
}
