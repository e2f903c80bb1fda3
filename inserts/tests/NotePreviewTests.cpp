// "midi.previewNote" through the insert manager: which plug-ins of a track hear the note,
// and when and where its note-off goes.
#include "inserts/tests/InsertTestSupport.h"

#include "plugins/QuillmoorPlugin.h"

namespace quillmoor::insertstests
{
namespace
{
using NotePreview = InsertFixture;

/** What a built-in plug-in has queued, as "on 60 100" / "off 60", taking it from the queue. */
juce::String takeQueued (audioengine::Plugin* plugin)
{
    // A null pointer casts to null as well, so a plug-in that wasn't found gives "gone" too. No
    // expected text equals that, so a lost plug-in can't pass for a silent one.
    auto* builtIn = dynamic_cast<QuillmoorPlugin*> (plugin);
    if (builtIn == nullptr)
        return "gone";

    audioengine::PluginRenderContext context;
    juce::StringArray messages;
    for (const auto& event : builtIn->collectBlockMidi (context, 1))
        messages.add (event.message.isNoteOn() ? "on " + juce::String (event.message.getNoteNumber()) + " " + juce::String (event.message.getVelocity())
                                               : "off " + juce::String (event.message.getNoteNumber()));
    return messages.joinIntoString (", ");
}
} // namespace

TEST_F (NotePreview, OnlyBuiltInInstrumentsHearTheNoteAndItsNoteOffComesOnTime)
{
    addTrack ("1001");
    create ("1001", "SYNTH", 0, "synth");
    create ("1001", "UTILITY", 1, "utility");
    auto* synth = inserts->findPluginById ("synth");
    auto* utility = inserts->findPluginById ("utility");
    ASSERT_NE (synth, nullptr);

    struct Case
    {
        int pitch, velocity, durationMs;
        const char* noteOn;
        const char* noteOff;
    };
    // The second and third rows are out of range. A pitch wraps within 128 notes (130 becomes 2),
    // while a velocity is held to 1..127 (0 becomes 1, 300 becomes 127). A velocity of 0 must not
    // get through, since MIDI reads such a note-on as a note-off.
    const Case cases[] = {
        { 60, 100, 250, "on 60 100", "off 60" },
        { 130, 0, 0, "on 2 1", "off 2" },
        { 127, 300, 5, "on 127 127", "off 127" },
    };

    for (const auto& c : cases)
    {
        inserts->previewMidiNote ("1001", c.pitch, c.velocity, c.durationMs);
        EXPECT_EQ (takeQueued (synth), c.noteOn);
        EXPECT_EQ (takeQueued (utility), "") << "an effect hears nothing";

        // Stops one millisecond short of the end: 249 for 250 ms. A duration of 0 counts as 1 ms,
        // so its first step is 0 and the note-off comes with the next one.
        clock.advance (std::max (c.durationMs, 1) - 1);
        inserts->runDueTimers();
        EXPECT_EQ (takeQueued (synth), "") << "not before " << c.durationMs << " ms";
        clock.advance (1);
        inserts->runDueTimers();
        EXPECT_EQ (takeQueued (synth), c.noteOff);
    }

    // An unknown track must be ignored quietly. The clock still runs past the duration, so a stray
    // note-on or note-off would show up in the synth's queue.
    inserts->previewMidiNote ("no-such-track", 60, 100, 10);
    clock.advance (10);
    inserts->runDueTimers();
    EXPECT_EQ (takeQueued (synth), "");
}

TEST_F (NotePreview, AnInstrumentDeletedDuringTheNoteGetsNoNoteOff)
{
    addTrack ("1001");
    create ("1001", "SYNTH", 0, "synth");
    inserts->previewMidiNote ("1001", 64, 90, 250);
    // The note-off is still waiting at this point. When its timer comes due below, it has to cope
    // with an instrument that no longer exists.
    ASSERT_TRUE (inserts->deleteInsert ("synth"));
    clock.advance (250);
    inserts->runDueTimers();
    EXPECT_EQ (inserts->findPluginById ("synth"), nullptr);
}
} // namespace quillmoor::insertstests
