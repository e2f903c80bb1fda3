// Bridge note and controller objects into engine MIDI lists and back, the take writer of new
// MIDI clips, and the replacement of a list's content by composed notes.
#include "regions/MidiConversions.h"
#include "regions/tests/RegionTestSupport.h"

#include "audioengine/model/Identifiers.h"

namespace quillmoor
{
namespace
{
namespace IDs = audioengine::IDs;
namespace mp = midipayload;
using audioengine::MidiControllerEvent;

juce::var parse (const juce::String& text)
{
    return json::parse (text).value;
}

/** The stored properties of a tree as "name=value" in a fixed order, leaving out what is absent. */
juce::String storedOf (const juce::ValueTree& tree, std::initializer_list<const char*> names)
{
    juce::StringArray parts;
    for (const auto* name : names)
        if (tree.hasProperty (name))
            parts.add (juce::String (name) + "=" + tree.getProperty (name).toString());
    return parts.joinIntoString (" ");
}

// Each case builds its own, so ids used by one case cannot affect another.
struct ListFixture
{
    audioengine::MidiList list { audioengine::MidiList::createSequenceState() };
    mp::MidiIdSet used;
};
} // namespace

TEST (MidiRegionConversions, NotesAreStoredWithTheirDefaultsClampsAndOwnProperties)
{
    struct Case
    {
        const char* note;
        double startBeat, lengthBeats;
        const char* stored;
    };
    // Pitch and velocity are clamped to 0–127. A fractional pitch is cut off (60.9 becomes 60),
    // while a channel is rounded (2.6 becomes 3) and capped at 15. Channel −2 and a performance
    // that is not an object leave no property behind. A negative length is stored as 0, but a
    // negative start is kept.
    const Case cases[] = {
        { R"({"pitch": 64})", 0.0, 1.0, "p=64 b=0.0 l=1.0 v=100 c=0" },
        { R"({"pitch": 300, "velocity": -4})", 2.0, 0.5, "p=127 b=2.0 l=0.5 v=0 c=0" },
        { R"({"pitch": 60.9, "velocity": "99"})", -1.0, -3.0, "p=60 b=-1.0 l=0.0 v=99 c=0" },
        { R"({"pitch": 60, "channel": 3, "muted": true})", 0.0, 1.0, "p=60 b=0.0 l=1.0 v=100 c=0 m=1 quillmoorChannel=3" },
        { R"({"pitch": 60, "channel": 20})", 0.0, 1.0, "p=60 b=0.0 l=1.0 v=100 c=0 quillmoorChannel=15" },
        { R"({"pitch": 60, "channel": 2.6})", 0.0, 1.0, "p=60 b=0.0 l=1.0 v=100 c=0 quillmoorChannel=3" },
        { R"({"pitch": 60, "channel": -2})", 0.0, 1.0, "p=60 b=0.0 l=1.0 v=100 c=0" },
        { R"({"pitch": 60, "performance": {"startTicks": 480, "durationTicks": 240, "velocity": 97.6, "pitch": 60}})", 0.0, 1.0,
          "p=60 b=0.0 l=1.0 v=100 c=0 quillmoorPerformance=480.000000,240.000000,98,60" },
        { R"({"pitch": 60, "performance": 5})", 0.0, 1.0, "p=60 b=0.0 l=1.0 v=100 c=0" },
    };

    for (const auto& c : cases)
    {
        ListFixture f;
        auto& note = mp::addMidiNoteWithId (f.list, parse (c.note), c.startBeat, c.lengthBeats, f.used);
        EXPECT_EQ (storedOf (note.state, { "p", "b", "l", "v", "c", "m", "quillmoorChannel", "quillmoorPerformance" }), c.stored) << c.note;
        EXPECT_EQ (mp::midiNoteIdOf (note).length(), 16) << "a fresh id";
        EXPECT_EQ (f.list.getNotes().size(), 1);
    }
}

TEST (MidiRegionConversions, IdsSurviveUnlessTheOperationAlreadyUsedThem)
{
    ListFixture f;
    // The second "a" and the empty id each get a fresh one, so four distinct ids are in use at the
    // end.
    for (const auto* note : { R"({"id": "a"})", R"({"id": "a"})", R"({"id": ""})", R"({"id": "b"})" })
        mp::addMidiNoteWithId (f.list, parse (note), 0.0, 1.0, f.used);

    juce::StringArray ids;
    for (auto* note : f.list.getNotes())
        ids.add (mp::midiNoteIdOf (*note));
    EXPECT_EQ (ids[0], "a");
    EXPECT_NE (ids[1], "a");
    EXPECT_EQ (ids[3], "b");
    EXPECT_EQ (f.used.size(), 4u);
}

TEST (MidiRegionConversions, ControllersByTypeAndThoseThatCannotBeExpressed)
{
    struct Case
    {
        const char* controller;
        double beat;
        const char* stored; // empty: left out
    };
    // Seven-bit values are stored shifted left by 7: 100 becomes 12800, and 200 is first clamped
    // to 127 and becomes 16256. Pitch bend is signed in the payload and stored as 0 to 16383, so
    // ±9000 end at the limits. Polyphonic pressure keeps its key in metadata. A cc without a
    // controller number, or with 128, is left out, as is an unknown type, and a beat slightly
    // before 0 is stored as 0.
    const Case cases[] = {
        { R"({"type": "cc", "controller": 7, "value": 100})", 1.5, "b=1.5 type=7 val=12800 metadata=0" },
        { R"({"type": "cc", "value": 5})", 0.0, "" },
        { R"({"type": "cc", "controller": 128, "value": 5})", 0.0, "" },
        { R"({"type": "pitchBend", "value": 9000})", 0.0, "b=0.0 type=4101 val=16383 metadata=0" },
        { R"({"type": "pitchBend", "value": -9000})", 0.0, "b=0.0 type=4101 val=0 metadata=0" },
        { R"({"type": "channelPressure", "value": 200})", 0.0, "b=0.0 type=4103 val=16256 metadata=0" },
        { R"({"type": "polyPressure", "controller": 61, "value": 3})", 0.0, "b=0.0 type=4100 val=384 metadata=61" },
        { R"({"type": "programChange", "value": 9.6, "channel": 4})", 0.0, "b=0.0 type=4097 val=1280 metadata=0 quillmoorChannel=4" },
        { R"({"type": "cc", "controller": 1, "value": 1})", -10.0 / 960.0, "b=0.0 type=1 val=128 metadata=0" },
        { R"({"type": "sysex", "value": 1})", 0.0, "" },
    };

    for (const auto& c : cases)
    {
        ListFixture f;
        mp::addMidiControllerWithId (f.list, parse (c.controller), c.beat, f.used);
        const auto& events = f.list.getControllerEvents();
        if (juce::String (c.stored).isEmpty())
        {
            EXPECT_TRUE (events.isEmpty()) << c.controller;
            continue;
        }
        // An assertion rather than an expectation, because events[0] is read next.
        ASSERT_EQ (events.size(), 1) << c.controller;
        EXPECT_EQ (storedOf (events[0]->state, { "b", "type", "val", "metadata", "quillmoorChannel" }), c.stored) << c.controller;
        EXPECT_EQ (mp::midiControllerIdOf (*events[0]).length(), 16);
    }
}

TEST (MidiRegionConversions, ImpossiblePositionsAreLeftOut)
{
    ListFixture f;
    // The bound is 2^40 ticks, about 1.1e12, in either direction. The first note starts beyond it
    // and the second has a duration of −2e12, so both are dropped. With 960 ticks to the beat, the
    // third starts at −1.
    mp::addBridgeNotes (f.list, parse (R"([{"pitch": 1, "startTicks": 1e300}, {"pitch": 2, "durationTicks": -2e12},
                                             {"pitch": 3, "startTicks": -960}, {"pitch": 4, "startTicks": 1099511627776}])"),
                        f.used);
    mp::addBridgeControllers (f.list, parse (R"([{"type": "cc", "controller": 1, "ticks": 1e300}, {"type": "cc", "controller": 1, "ticks": 960}])"), f.used);

    const auto& notes = f.list.getNotes();
    ASSERT_EQ (notes.size(), 2) << "2^40 ticks itself is still a place";
    EXPECT_EQ (notes[0]->getNoteNumber(), 3);
    EXPECT_EQ (notes[0]->getStartBeat().inBeats(), -1.0) << "a negative start within the bound stays";
    EXPECT_EQ (notes[1]->getNoteNumber(), 4);
    EXPECT_EQ (f.list.getControllerEvents().size(), 1);
}

TEST (MidiRegionConversions, ComposedNotesAndControllersBecomeBridgeObjects)
{
    midirec::Note note;
    note.id = "n1";
    note.pitch = 62;
    note.velocity = 80;
    note.channel = 2;
    note.muted = true;
    note.performance = midirec::Performance { 10.0, 20.0, 30, 40 };
    EXPECT_EQ (RegionFixture::compact (mp::bridgeNoteOf (note)),
               R"({"id":"n1","pitch":62,"velocity":80,"channel":2,"muted":true,"performance":{"startTicks":10,"durationTicks":20,"velocity":30,"pitch":40}})");
    // A default note shows which fields are optional: an empty id, channel 0, an unmuted state and
    // an absent performance are not written.
    EXPECT_EQ (RegionFixture::compact (mp::bridgeNoteOf (midirec::Note {})), R"({"pitch":60,"velocity":100})");

    midirec::Controller cc { "c1", "cc", 7, 64, 480.0, 0 };
    // The empty id and controller −1 are left out of the object, while a tick position of 0 is
    // still written.
    midirec::Controller bend { "", "pitchBend", -1, -200, 0.0, 3 };
    EXPECT_EQ (RegionFixture::compact (mp::bridgeControllerOf (cc)), R"({"id":"c1","type":"cc","controller":7,"value":64,"ticks":480})");
    EXPECT_EQ (RegionFixture::compact (mp::bridgeControllerOf (bend)), R"({"type":"pitchBend","value":-200,"ticks":0,"channel":3})");
}

TEST (MidiRegionConversions, WritingComposedContentKeepsEventsTheBridgeDoesNotExpress)
{
    ListFixture f;
    f.list.addNote (50, audioengine::BeatPosition(), audioengine::BeatDuration::fromBeats (1.0), 100, 0, nullptr);
    f.list.addControllerEvent (audioengine::BeatPosition(), 7, 100 << 7, 0, nullptr);
    // Type 0x7fff is 32767, which the expected list at the end of the test names.
    f.list.addControllerEvent (audioengine::BeatPosition(), 0x7fff, 1, 0, nullptr); // an event of another kind

    midirec::Note a;
    a.id = "x";
    a.pitch = 70;
    a.startTicks = 480.0;
    a.durationTicks = 240.0;
    // The copy keeps id "x" on purpose, so the list receives the same id twice.
    auto b = a;
    b.pitch = 71;
    mp::writeMidiContent (f.list, { a, b }, { midirec::Controller { "k", "cc", 1, 9, 960.0, 0 } });

    ASSERT_EQ (f.list.getNotes().size(), 2);
    EXPECT_EQ (mp::midiNoteIdOf (*f.list.getNotes()[0]), "x");
    EXPECT_NE (mp::midiNoteIdOf (*f.list.getNotes()[1]), "x") << "one id per list";
    // 480 of 960 ticks make half a beat.
    EXPECT_EQ (f.list.getNotes()[0]->getStartBeat().inBeats(), 0.5);

    juce::StringArray types;
    for (auto* event : f.list.getControllerEvents())
        types.add (juce::String (event->getType()));
    // The survivor comes first because the new cc 1 is added after it; the old cc 7 is gone.
    EXPECT_EQ (types.joinIntoString (","), "32767,1") << "the other kind stays, the old cc goes";
}

// Gives each test a fresh four-second MIDI clip on its own track, on top of the session the base
// fixture provides.
struct MidiRegionTakes : RegionFixture
{
    audioengine::MidiClip::Ptr clip;

    void SetUp() override
    {
        // The base must be set up before a track can be added.
        RegionFixture::SetUp();
        auto& track = addTrack ("1");
        clip = audioengine::insertMIDIClip (track, "MIDI Region", { {}, audioengine::TimePosition::fromSeconds (4.0) });
        // Stops the set-up here if no clip was made, since the tests dereference it without
        // checking.
        ASSERT_NE (clip, nullptr);
    }

    // Lists the pitches in the order the take holds them, so a test checks both content and order.
    juce::String pitchesOfTake (int take)
    {
        juce::StringArray pitches;
        for (auto* note : clip->getTakeSequence (take)->getNotes())
            pitches.add (juce::String (note->getNoteNumber()));
        return pitches.joinIntoString (",");
    }
};

TEST_F (MidiRegionTakes, TakeObjectsFillTheTakesAndTheActiveOneIsClamped)
{
    // The id "x" occurs twice in the first take and once in the second, to tell apart ids that are
    // unique per take and ids that are unique per clip.
    const auto takes = parse (R"([{"midiNotes": [{"id": "x", "pitch": 40}, {"id": "x", "pitch": 41, "startTicks": 960}]},
                                  {"midiNotes": [{"id": "x", "pitch": 50}]},
                                  {"midiNotes": [{"pitch": 60}], "midiControllers": [{"type": "cc", "controller": 7, "value": 1}]}])");
    // Index 7 lies beyond the three takes, so the last one, 2, becomes current.
    mp::writeBridgeTakes (*clip, takes, 7);
    ASSERT_EQ (clip->getNumTakes (true), 3);
    EXPECT_EQ (clip->getCurrentTake(), 2);
    EXPECT_EQ (pitchesOfTake (0), "40,41");
    EXPECT_EQ (pitchesOfTake (1), "50");
    EXPECT_EQ (mp::midiNoteIdOf (*clip->getTakeSequence (1)->getNotes()[0]), "x") << "each take has its own ids";
    // Within one take the repeated id is replaced by a fresh one.
    EXPECT_NE (mp::midiNoteIdOf (*clip->getTakeSequence (0)->getNotes()[1]), "x");
    EXPECT_EQ (clip->getTakeSequence (2)->getControllerEvents().size(), 1);
    EXPECT_EQ (clip->getTakeSequence (0)->getNotes()[0]->getLengthBeats().inBeats(), 1.0) << "a quarter note when not given";
}

TEST_F (MidiRegionTakes, OneTakeObjectFillsTheCurrentTakeAndNothingChangesForNone)
{
    mp::writeBridgeTakes (*clip, parse ("[]"), 0);
    // An object in place of an array is treated like an empty array: no take is added and no note
    // is written.
    mp::writeBridgeTakes (*clip, parse ("{}"), 0);
    EXPECT_EQ (clip->getNumTakes (true), 1);
    EXPECT_TRUE (clip->getSequence().isEmpty());

    // A single take object goes into the take the clip already has, so the count stays at 1, and
    // an active index of −1 does no harm.
    mp::writeBridgeTakes (*clip, parse (R"([{"midiNotes": [{"pitch": 64}]}])"), -1);
    EXPECT_EQ (clip->getNumTakes (true), 1);
    EXPECT_EQ (clip->getSequence().getNotes().size(), 1);
}

TEST_F (MidiRegionTakes, ANegativeActiveTakeIsTheFirst)
{
    // Three empty takes suffice, since only the choice of the current one is tested: −1 is raised
    // to 0, the counterpart of 7 being lowered to 2 above.
    mp::writeBridgeTakes (*clip, parse (R"([{"midiNotes": []}, {"midiNotes": []}, {"midiNotes": []}])"), -1);
    EXPECT_EQ (clip->getCurrentTake(), 0);
}
} // namespace quillmoor
