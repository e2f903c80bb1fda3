// MIDI recording on an input instance: cutting loop passes, handing finished passes over while
// the recording runs, the stop with and without the loop, the ways recorded MIDI lands on a
// track, and the rule that silences a recording track's content. Messages are fed through the
// device's MIDI entry point with the block timeline published by the test (no device runs).

#include "ModelTestSupport.h"

#include "audioengine/live/MidiInputDevices.h"
#include "audioengine/model/MidiInputDeviceInstance.h"
#include "audioengine/model/Track.h"
#include "audioengine/model/TransportControl.h"

#include <functional>

namespace audioengine
{
namespace
{
using Instance = MidiInputDeviceInstanceBase;
using HeldNotes = Instance::HeldNotes;

// Both ends are absolute seconds. Equal ends are accepted, and the extraction table uses
// `secondsRange (2.0, 2.0)` as its empty loop.
TimeRange secondsRange (double start, double end)
{
    return { TimePosition::fromSeconds (start), TimePosition::fromSeconds (end) };
}

// Timestamps are in seconds. The cast picks JUCE's integer velocity overload (0 to 127); a plain
// int would be ambiguous between that one and the float overload.
juce::MidiMessage noteOn (double t, int note = 60, int channel = 1)   { return juce::MidiMessage::noteOn (channel, note, (juce::uint8) 100).withTimeStamp (t); }
juce::MidiMessage noteOff (double t, int note = 60, int channel = 1)  { return juce::MidiMessage::noteOff (channel, note).withTimeStamp (t); }
juce::MidiMessage controller (double t, int cc = 7, int channel = 1)  { return juce::MidiMessage::controllerEvent (channel, cc, 64).withTimeStamp (t); }

// Messages may be given in any order, since `addEvent` inserts by timestamp.
juce::MidiMessageSequence sequenceOf (std::initializer_list<juce::MidiMessage> messages)
{
    juce::MidiMessageSequence s;

    for (auto& m : messages)
        s.addEvent (m);

    // Links note-ons to their note-offs. A note-on with no later note-off stays unpaired, which is
    // how these tests represent a held note.
    s.updateMatchedPairs();
    return s;
}

/** "on 60 @1.5", "off 60 @2", "cc 7 @0": one line per event, times rounded to 1 ms. */
std::vector<std::string> describe (const juce::MidiMessageSequence& s)
{
    std::vector<std::string> lines;

    for (auto* e : s)
    {
        const auto& m = e->message;
        // Rounding removes floating-point noise from subtracting the pass start, so that text can
        // be compared exactly: 3.2 - 3.0 is slightly more than 0.2 but still prints as 0.2.
        const auto at = " @" + juce::String (std::round (m.getTimeStamp() * 1000.0) / 1000.0);
        juce::String line;

        // By JUCE's defaults a note-on with velocity 0 fails this test and passes `isNoteOff`, so
        // it would be listed as "off".
        if (m.isNoteOn())
            line = "on " + juce::String (m.getNoteNumber());
        else if (m.isNoteOff())
            line = "off " + juce::String (m.getNoteNumber());
        else if (m.isController())
            line = "cc " + juce::String (m.getControllerNumber());
        else
            line = "other";

        lines.push_back ((line + at).toStdString());
    }

    return lines;
}

// Gives the channels in event order, 1 to 16, with 0 for a message that carries no channel.
std::vector<int> channelsOf (const juce::MidiMessageSequence& s)
{
    std::vector<int> channels;

    for (auto* e : s)
        channels.push_back (e->message.getChannel());

    return channels;
}

// The timeline's clock and the stamp of a delivered message both use this one value, so a message
// lies exactly at the start of the block published just before it.
constexpr double clockNow = 1000.0;
double fixedClock() noexcept { return clockNow; }

/** An Edit with one track and a MIDI input targeting it (armed, merging off as the program
    sets it). play() delivers each message as if a block had just begun at the player position
    of its timestamp, so a message stamped t is recorded at t. */
struct MidiRecordingRig
{
    // The track is made a target before it is armed for recording, both by its item ID. Tests that
    // need merging or another channel change `input` after this has run.
    MidiRecordingRig()
    {
        input.setMergingRecordings (false);
        edit->getTransport().blockTimeline.setClock (&fixedClock);
        instance().setTarget (track->itemID, false, nullptr);
        instance().setRecordingEnabled (track->itemID, true);
    }

    // The body runs before any member is destroyed, so the instance is released while `edit` and
    // `input` both still exist. Afterwards `input` is destroyed before `edit`.
    ~MidiRecordingRig() { edit->getEditInputDevices().releaseInputInstance (input); }

    // Looked up afresh on each call instead of being stored. The cast to a reference throws
    // `std::bad_cast` if the edit returns another kind of instance.
    Instance& instance() { return dynamic_cast<Instance&> (edit->getEditInputDevices().getInputInstance (input)); }

    /** Starts recording from the punch-in, with the transport looping over `loopRange` when
        it is not empty. */
    bool startRecording (TimePosition punchIn, TimeRange loopRange = {})
    {
        // The looping flag follows from the range: [0, 2) gives true, and the default empty range
        // records straight through. The result is false when the start is refused, as it is with
        // no armed target.
        RecordingParameters parameters;
        parameters.punchIn = punchIn;
        parameters.isLooping = ! loopRange.isEmpty();
        parameters.loopRange = loopRange;
        juce::StringArray warnings;
        return instance().startRecording (parameters, warnings).wasOk();
    }

    // `end` is counted without wrapping at the loop. With the loop [0, 2), 5.5 means 1.5 s into
    // pass 2, because two whole passes take 4 s.
    RecordedClips stopRecording (double end, bool discard = false)
    {
        StopRecordingParameters parameters;
        parameters.unloopedTimeToEndRecording = TimePosition::fromSeconds (end);
        parameters.discardRecordings = discard;
        return instance().stopRecording (parameters);
    }

    // The block has to be published before the message is delivered, because the block supplies
    // the position at which the message is recorded.
    void play (std::initializer_list<juce::MidiMessage> messages)
    {
        for (auto& m : messages)
        {
            // The position is not wrapped either: a note stamped 4.5 is published at 4.5, and only
            // the cutting of passes turns it into 0.5 s in pass 2.
            edit->getTransport().blockTimeline.publishBlockStart (m.getTimeStamp(), rolling);
            // The original stamp is replaced by the fixed clock value. The null source stands for
            // the absent device.
            input.handleIncomingMidiMessage (nullptr, m.withTimeStamp (clockNow));
        }
    }

    // Passed on with each published block. Setting it to false makes `play` deliver messages as if
    // the transport were stopped.
    bool rolling = true;

    /** Three passes of the loop [0, 2): notes 60, 62, 64, one per pass. */
    void playThreePasses()
    {
        // Notes start 0.5 s into their pass and last 0.5 s, so none crosses a pass end or is left
        // held. A wrong note number in a take therefore points to the wrong pass.
        play ({ noteOn (0.5, 60), noteOff (1.0, 60), noteOn (2.5, 62), noteOff (3.0, 62), noteOn (4.5, 64), noteOff (5.0, 64) });
    }

    // Returns plain pointers in the track's clip order and skips clips of other types. The track
    // keeps the clips, so the pointers should not be held after a clip is removed.
    juce::Array<MidiClip*> midiClips() const
    {
        juce::Array<MidiClip*> clips;

        for (auto* c : track->getClips())
            if (auto* m = dynamic_cast<MidiClip*> (c))
                clips.add (m);

        return clips;
    }

    // The order of these members matters: the edit is built from the engine and the track from the
    // edit, and destruction runs the other way round.
    std::unique_ptr<Engine> engine = testing::makeEngine();
    std::unique_ptr<Edit> edit = createEmptyEdit (*engine, {});
    PhysicalMidiInputDevice input { "Keys", "keys-1" };
    AudioTrack::Ptr track = edit->insertNewAudioTrack (TrackInsertPoint::getEndOfTracks (*edit), nullptr);
    const TimeRange loop = secondsRange (0.0, 2.0);
};

// GoogleTest builds a new fixture for each test, so recordings do not carry over. The table tests
// also create a bare rig per row or scenario, which is possible because the rig is a class of its
// own.
struct MidiRecordingFixture : public ::testing::Test, public MidiRecordingRig {};

// Gives null when the clip is not a MIDI clip. Callers assert the number of clips first, so the
// index is valid.
MidiClip* midiClipAt (const RecordedClips& clips, int index)
{
    return dynamic_cast<MidiClip*> (clips[index].get());
}

// Takes count from 0 and the take must exist, as its sequence is used without a check.
std::vector<int> notesOfTake (MidiClip& clip, int take)
{
    std::vector<int> notes;

    for (auto* n : clip.getTakeSequence (take)->getNotes())
        notes.push_back (n->getNoteNumber());

    return notes;
}
} // namespace

//==============================================================================
TEST (MidiLoopPass, ExtractionTable)
{
    // Recorded times are unlooped seconds, while expected times are relative to the start of the
    // extracted pass.
    struct Case
    {
        const char* name;
        juce::MidiMessageSequence recorded;
        TimeRange loop;
        int pass;
        HeldNotes held;
        std::vector<std::string> expected;
    };

    const auto loop = secondsRange (0.0, 2.0);
    // The loop lasts 2 s, so pass 1 covers 2 to 4 and pass 2 covers 4 to 6. This note is therefore
    // split into 1.5 to 2 in pass 1 and 0 to 0.5 in pass 2.
    const auto spanning = sequenceOf ({ noteOn (3.5), noteOff (4.5) });
    // Never released, so the result depends on the `HeldNotes` choice. In pass 1 the start at 1.0
    // lies before the pass and is moved to 0.
    const auto held = sequenceOf ({ noteOn (1.0) });

    // Passes are half-open for events that start at the boundary, yet a note may end exactly on
    // it. In the row with the loop [1, 3), pass 1 begins at 3.0, so 3.2, 4.0 and 4.5 become 0.2, 1
    // and 1.5; the controller comes first although it was listed last.
    const Case cases[] = {
        { "a note crossing the pass end runs to it", spanning, loop, 1, HeldNotes::zeroLength, { "on 60 @1.5", "off 60 @2" } },
        { "and starts the next pass at 0", spanning, loop, 2, HeldNotes::zeroLength, { "on 60 @0", "off 60 @0.5" } },
        { "a note ending exactly at the pass end ends at L", sequenceOf ({ noteOn (1.0), noteOff (2.0) }), loop, 0, HeldNotes::zeroLength, { "on 60 @1", "off 60 @2" } },
        { "a note ending at the pass start is not in it", sequenceOf ({ noteOn (1.0), noteOff (2.0) }), loop, 1, HeldNotes::zeroLength, {} },
        { "held, zero length", held, loop, 0, HeldNotes::zeroLength, { "on 60 @1", "off 60 @1" } },
        { "held, run to the pass end", held, loop, 0, HeldNotes::runToPassEnd, { "on 60 @1", "off 60 @2" } },
        { "held, run through the next pass", held, loop, 1, HeldNotes::runToPassEnd, { "on 60 @0", "off 60 @2" } },
        { "held, left out", held, loop, 0, HeldNotes::omit, {} },
        { "a controller at the pass end belongs to the next pass", sequenceOf ({ controller (2.0) }), loop, 0, HeldNotes::zeroLength, {} },
        { "... where it starts it", sequenceOf ({ controller (2.0) }), loop, 1, HeldNotes::zeroLength, { "cc 7 @0" } },
        { "a loop not at 0", sequenceOf ({ noteOn (4.0), noteOff (4.5), controller (3.2) }), secondsRange (1.0, 3.0), 1, HeldNotes::zeroLength, { "cc 7 @0.2", "on 60 @1", "off 60 @1.5" } },
        { "an empty loop gives nothing", spanning, secondsRange (2.0, 2.0), 0, HeldNotes::zeroLength, {} },
        { "a negative pass gives nothing", spanning, loop, -1, HeldNotes::zeroLength, {} },
    };

    for (auto& c : cases)
    {
        // Adds the row's name to any failure reported inside this scope.
        SCOPED_TRACE (c.name);
        EXPECT_EQ (describe (Instance::extractLoopPass (c.recorded, c.loop, c.pass, c.held)), c.expected);
    }
}

TEST_F (MidiRecordingFixture, RecordsFromThePunchInWhileTheTransportRollsAndStopsIntoOneClip)
{
    // No loop is given, so the result is a single clip from the punch-in to the stop.
    ASSERT_TRUE (startRecording (TimePosition::fromSeconds (0.5)));
    EXPECT_TRUE (instance().isRecording (track->itemID));

    // Note 62 gets no note-off, so it is still sounding when the recording stops.
    play ({ noteOn (0.25, 59), noteOff (0.4, 59),   // before the punch-in
            noteOn (1.0, 60), noteOff (1.5, 60), noteOn (2.0, 62) });

    rolling = false;
    play ({ noteOn (2.2, 64) });                       // stopped: nothing recorded

    auto clips = stopRecording (3.0);
    EXPECT_FALSE (instance().isRecording());
    ASSERT_EQ (clips.size(), 1);
    auto* clip = midiClipAt (clips, 0);
    ASSERT_NE (clip, nullptr);
    EXPECT_EQ (clip->getEditTimeRange(), secondsRange (0.5, 3.0));

    // 120 bpm: a beat is 0.5 s; the note still held at the stop ends there.
    const auto& notes = clip->getSequence().getNotes();
    // An assertion instead of an expectation, because the lines below index both notes.
    ASSERT_EQ (notes.size(), 2);
    EXPECT_EQ (notes[0]->getNoteNumber(), 60);
    // Beats count from the clip start at 0.5 s: (1.0 - 0.5) / 0.5 = 1. The length is (1.5 - 1.0) /
    // 0.5 = 1.
    EXPECT_NEAR (notes[0]->getStartBeat().inBeats(), 1.0, 1.0e-6);
    EXPECT_NEAR (notes[0]->getLengthBeats().inBeats(), 1.0, 1.0e-6);
    EXPECT_EQ (notes[1]->getNoteNumber(), 62);
    // The held note runs to the stop at 3.0 s: (3.0 - 0.5) / 0.5 = 5 beats.
    EXPECT_NEAR (notes[1]->getEndBeat().inBeats(), 5.0, 1.0e-6);
}

TEST_F (MidiRecordingFixture, UnknownTargetsMissingTracksAndEmptyRecordingsGiveEmptyResults)
{
    std::vector<int> indices;
    const auto unknown = EditItemID::fromRawID (987654);

    // Not recording at all.
    EXPECT_TRUE (instance().commitLoopPasses (track->itemID, loop, 1, indices).isEmpty());
    // Reading a pass while not recording gives an empty sequence, not an error.
    EXPECT_EQ (instance().getRecordedLoopPass (track->itemID, loop, 0).getNumEvents(), 0);

    ASSERT_TRUE (startRecording (TimePosition(), loop));
    EXPECT_TRUE (instance().commitLoopPasses (unknown, loop, 1, indices).isEmpty());
    EXPECT_TRUE (instance().commitLoopPasses (track->itemID, loop, 1, indices).isEmpty());    // nothing played
    EXPECT_EQ (instance().getRecordedLoopPass (unknown, loop, 0).getNumEvents(), 0);
    EXPECT_TRUE (stopRecording (5.0).isEmpty());
    // None of the empty commits may add an index, so one vector is shared by all of them and
    // checked here.
    EXPECT_TRUE (indices.empty());

    // A destination that is not armed does not record; nothing armed refuses to start.
    instance().setRecordingEnabled (track->itemID, false);
    EXPECT_FALSE (startRecording (TimePosition(), loop));

    // A track deleted while it records: its passes and its stop give nothing, without errors.
    instance().setRecordingEnabled (track->itemID, true);
    ASSERT_TRUE (startRecording (TimePosition(), loop));
    playThreePasses();
    // The ID is copied before the deletion because the later calls find their target by ID.
    const auto id = track->itemID;
    edit->deleteTrack (track.get());
    EXPECT_TRUE (instance().commitLoopPasses (id, loop, 2, indices).isEmpty());
    EXPECT_TRUE (stopRecording (5.5).isEmpty());
    EXPECT_TRUE (indices.empty());
}

// Steps of one scenario share a rig and run in order, so a step relies on what the earlier ones
// committed or switched on.
TEST_F (MidiRecordingFixture, CommitTable)
{
    // Each step commits (or reads, or stops) and says what it hands over.
    struct Step
    {
        const char* name;
        std::function<void (MidiRecordingRig&)> run;
    };

    // `passCount` is a total counted from pass 0, not a number of new passes. After a commit of 1,
    // asking for 3 hands over passes 1 and 2, so `expectedIndices` is { 1, 2 }.
    auto commit = [] (MidiRecordingRig& f, TimeRange range, int passCount, int expectedClips, std::vector<int> expectedIndices)
    {
        std::vector<int> indices;
        const auto clips = f.instance().commitLoopPasses (f.track->itemID, range, passCount, indices);
        EXPECT_EQ (clips.size(), expectedClips);
        EXPECT_EQ (indices, expectedIndices);
    };

    const std::vector<std::pair<const char*, std::vector<Step>>> scenarios = {
        { "one commit of three passes: one clip, its takes are the passes in order, every index reported", {
            { "commit 3", [&] (auto& f) {
                commit (f, f.loop, 3, 1, { 0, 1, 2 });
                ASSERT_EQ (f.midiClips().size(), 1);
                auto& clip = *f.midiClips()[0];
                EXPECT_EQ (clip.getEditTimeRange(), f.loop);
                ASSERT_EQ (clip.getNumTakes (true), 3);
                EXPECT_EQ (notesOfTake (clip, 0), std::vector<int> { 60 });
                EXPECT_EQ (notesOfTake (clip, 1), std::vector<int> { 62 });
                EXPECT_EQ (notesOfTake (clip, 2), std::vector<int> { 64 });
            } } } },
        { "repeated and advancing commits", {
            { "commit 1", [&] (auto& f) { commit (f, f.loop, 1, 1, { 0 }); } },
            { "again 1: nothing", [&] (auto& f) { commit (f, f.loop, 1, 0, {}); } },
            { "then 3 moves on from pass 1", [&] (auto& f) { commit (f, f.loop, 3, 1, { 1, 2 }); } },
            { "the pass in progress below the committed count is empty", [&] (auto& f) {
                // Pass 2 was included in the commit of 3. Returning it here as well would present
                // the same notes twice.
                EXPECT_EQ (f.instance().getRecordedLoopPass (f.track->itemID, f.loop, 2).getNumEvents(), 0); } },
            { "the stop hands over nothing twice", [&] (auto& f) {
                // The stop at 5.5 lies in pass 2, which has already been handed over, so there is
                // nothing left for a clip.
                EXPECT_TRUE (f.stopRecording (5.5).isEmpty()); } } } },
        { "a loop changed after a commit ends the handing over; the stop cuts with the old loop", {
            { "commit 1", [&] (auto& f) { commit (f, f.loop, 1, 1, { 0 }); } },
            { "commit with another loop: nothing", [&] (auto& f) { commit (f, secondsRange (0.0, 3.0), 2, 0, {}); } },
            { "stop", [&] (auto& f) {
                // Pass 0 was committed with the loop [0, 2), and that loop still decides the cut.
                // Passes 1 and 2 become takes 0 and 1; cutting by [0, 3) would have put notes 60
                // and 62 together.
                auto clips = f.stopRecording (5.5);
                ASSERT_EQ (clips.size(), 1);
                auto* clip = midiClipAt (clips, 0);
                EXPECT_EQ (clip->getEditTimeRange(), f.loop);
                ASSERT_EQ (clip->getNumTakes (true), 2);
                EXPECT_EQ (notesOfTake (*clip, 0), std::vector<int> { 62 });
                EXPECT_EQ (notesOfTake (*clip, 1), std::vector<int> { 64 });
            } } } },
        { "replace existing: commits and reads give nothing, the stop keeps the last non-empty pass", {
            { "set", [&] (auto& f) { f.input.setReplacingExistingClips (true); } },
            { "commit", [&] (auto& f) { commit (f, f.loop, 2, 0, {}); } },
            { "read", [&] (auto& f) { EXPECT_EQ (f.instance().getRecordedLoopPass (f.track->itemID, f.loop, 2).getNumEvents(), 0); } },
            { "stop", [&] (auto& f) {
                // All three passes hold a note, so the last one, with note 64, is kept and the
                // earlier ones do not appear as takes.
                auto clips = f.stopRecording (5.5);
                ASSERT_EQ (clips.size(), 1);
                auto* clip = midiClipAt (clips, 0);
                EXPECT_EQ (clip->getNumTakes (true), 1);
                EXPECT_EQ (notesOfTake (*clip, 0), std::vector<int> { 64 });
            } } } },
        { "merging recordings: the first pass makes the clip and later passes merge into it", {
            { "set", [&] (auto& f) { f.input.setMergingRecordings (true); } },
            { "commit 2", [&] (auto& f) {
                // Two passes are processed but only index 0 is reported, because pass 1 adds its
                // note to the existing clip instead of making a new one. The clip ends with one
                // take holding notes 60 and 62.
                commit (f, f.loop, 2, 1, { 0 });
                ASSERT_EQ (f.midiClips().size(), 1);
                EXPECT_EQ (f.midiClips()[0]->getNumTakes (true), 1);
                EXPECT_EQ (f.midiClips()[0]->getSequence().getNotes().size(), 2);
            } } } },
        { "the stop after a commit continues with the first pass not handed over, as takes of one clip", {
            { "commit 1", [&] (auto& f) { commit (f, f.loop, 1, 1, { 0 }); } },
            { "stop", [&] (auto& f) {
                auto clips = f.stopRecording (5.5);
                ASSERT_EQ (clips.size(), 1);
                auto* clip = midiClipAt (clips, 0);
                ASSERT_EQ (clip->getNumTakes (true), 2);
                EXPECT_EQ (notesOfTake (*clip, 0), std::vector<int> { 62 });
                EXPECT_EQ (notesOfTake (*clip, 1), std::vector<int> { 64 });
                // The last take is the current one: with two takes that is index 1, the pass with
                // note 64.
                EXPECT_EQ (clip->getCurrentTake(), 1);
            } } } },
        { "a discarded recording leaves nothing", {
            { "stop", [&] (auto& f) {
                // Discarding applies even though three complete passes were played and none had
                // been committed.
                EXPECT_TRUE (f.stopRecording (5.5, true).isEmpty());
                EXPECT_TRUE (f.midiClips().isEmpty());
            } } } },
    };

    for (auto& [name, steps] : scenarios)
    {
        SCOPED_TRACE (name);
        // A new rig per scenario keeps clips, commit counts and device settings from leaking into
        // the next one.
        MidiRecordingRig f;
        ASSERT_TRUE (f.startRecording (TimePosition(), f.loop));
        // All notes are in before the first step runs, so settings changed by a step take effect
        // on passes already recorded.
        f.playThreePasses();

        for (auto& step : steps)
        {
            SCOPED_TRACE (step.name);
            step.run (f);
        }
    }
}

TEST_F (MidiRecordingFixture, ThePassInProgressLeavesHeldNotesOutAndACommitRunsThemToThePassEnd)
{
    ASSERT_TRUE (startRecording (TimePosition(), loop));
    // In pass 1, which starts at 2 s, these fall at 0.2, 0.6, 1.0 and 1.5. Note 62 has no end yet.
    play ({ noteOn (2.2, 60), noteOff (2.6, 60), noteOn (3.0, 62), controller (3.5) });

    // Note 62 is missing because the pass is still running and its length is unknown. The
    // controller after it is still returned.
    EXPECT_EQ (describe (instance().getRecordedLoopPass (track->itemID, loop, 1)),
               (std::vector<std::string> { "on 60 @0.2", "off 60 @0.6", "cc 7 @1.5" }));

    std::vector<int> indices;
    instance().commitLoopPasses (track->itemID, loop, 2, indices);
    // Pass 0 had no events, so committing two passes makes just one clip.
    ASSERT_EQ (midiClips().size(), 1);
    const auto& notes = midiClips()[0]->getSequence().getNotes();
    ASSERT_EQ (notes.size(), 2);
    // Note 62 starts 1.0 s into the pass, which is beat 2; the pass end at 2 s is beat 4.
    EXPECT_NEAR (notes[1]->getStartBeat().inBeats(), 2.0, 1.0e-6);
    EXPECT_NEAR (notes[1]->getEndBeat().inBeats(), 4.0, 1.0e-6);   // runs to the pass end (2 s)
}

TEST_F (MidiRecordingFixture, RecordedChannelsFollowTheInputsChannelOrTheFirstChannelMessage)
{
    // A setting of 3 moves the events to channel 3. With 0 the first channel message decides, so
    // the controller sent on channel 9 is also recorded on channel 5.
    for (int setting : { 3, 0 })
    {
        SCOPED_TRACE (setting);
        input.setChannel (setting);
        ASSERT_TRUE (startRecording (TimePosition(), loop));
        play ({ noteOn (0.5, 60, 5), controller (0.7, 7, 9), noteOff (1.0, 60, 5) });

        const auto expected = setting != 0 ? setting : 5;
        // The parentheses matter: this is three copies of the expected channel, one per message,
        // whereas braces would make a list of two numbers.
        EXPECT_EQ (channelsOf (instance().getRecordedLoopPass (track->itemID, loop, 0)), std::vector<int> (3, expected));

        std::vector<int> indices;
        auto clips = instance().commitLoopPasses (track->itemID, loop, 1, indices);
        ASSERT_EQ (clips.size(), 1);
        EXPECT_EQ (midiClipAt (clips, 0)->getMidiChannel().getChannelNumber(), expected);

        // The recording is ended and the committed clip removed, so that the second setting starts
        // on an empty track.
        stopRecording (1.5, true);
        clips[0]->removeFromParent();
    }
}

TEST_F (MidiRecordingFixture, AddMidiAsTransactionModes)
{
    using Mode = MidiInputDevice::MergeMode;

    struct Case
    {
        const char* name;
        Mode mode;
        bool deviceMerges, existingClip, intoTake;
        bool returnsClip;
        int clipsAfter, notesInExisting, takesOfExisting;
    };

    // The existing clip spans 1 to 3 s and the new range 2 to 4 s, so they overlap. No clip is
    // returned when the notes go into an existing one. In the last row the given take clip is used
    // even though the mode is `never`.
    const Case cases[] = {
        { "always merges into the clip it overlaps",         Mode::always,   false, true,  false, false, 1, 2, 1 },
        { "always without a clip there makes one",           Mode::always,   false, false, false, true,  1, 0, 0 },
        { "never merges",                                    Mode::never,    true,  true,  false, true,  2, 1, 1 },
        { "optional merges when the device merges",          Mode::optional, true,  true,  false, false, 1, 2, 1 },
        { "optional makes a clip when it does not",          Mode::optional, false, true,  false, true,  2, 1, 1 },
        { "a take clip gets the sequence as a further take", Mode::never,    false, true,  true,  false, 1, 1, 2 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        MidiRecordingRig f;
        f.input.setMergingRecordings (c.deviceMerges);
        MidiClip::Ptr existing;

        if (c.existingClip)
        {
            existing = insertMIDIClip (*f.track, "existing", secondsRange (1.0, 3.0));
            // One note is there beforehand, so a merge shows as two notes and an untouched clip as
            // one.
            existing->getSequence().addNote (48, BeatPosition(), BeatDuration::fromBeats (1.0), 90, 0, nullptr);
        }

        // Times are relative to the start of the target range: 0.5 s here becomes beat 1 of the
        // clip that starts at 2 s.
        auto sequence = sequenceOf ({ noteOn (0.5), noteOff (1.0) });
        auto clip = f.input.addMidiAsTransaction (*f.edit, f.track->itemID, c.intoTake ? existing.get() : nullptr, sequence,
                                                  secondsRange (2.0, 4.0), c.mode, MidiChannel (4));
        EXPECT_EQ (clip != nullptr, c.returnsClip);
        EXPECT_EQ (f.midiClips().size(), c.clipsAfter);

        if (clip != nullptr)
        {
            EXPECT_EQ (clip->getEditTimeRange(), secondsRange (2.0, 4.0));
            ASSERT_EQ (clip->getSequence().getNotes().size(), 1);
            EXPECT_NEAR (clip->getSequence().getNotes()[0]->getStartBeat().inBeats(), 1.0, 1.0e-6);
            EXPECT_EQ (clip->getMidiChannel().getChannelNumber(), 4);
        }

        if (existing != nullptr)
        {
            // A further take leaves this count at 1, because its note goes into a separate
            // sequence. Only the number of takes rises.
            EXPECT_EQ (existing->getSequence().getNotes().size(), c.notesInExisting);
            EXPECT_EQ (existing->getNumTakes (true), c.takesOfExisting);
        }
    }

    // Nothing to add, or nowhere to add it: nothing happens.
    MidiRecordingRig f;
    // The first call has an empty sequence and a valid track; the second has notes but an unknown
    // track ID. Either one alone must prevent a clip.
    EXPECT_EQ (f.input.addMidiAsTransaction (*f.edit, f.track->itemID, nullptr, {}, f.loop, Mode::never, {}), nullptr);
    EXPECT_EQ (f.input.addMidiAsTransaction (*f.edit, EditItemID::fromRawID (424242), nullptr,
                                             sequenceOf ({ noteOn (0.1), noteOff (0.2) }), f.loop, Mode::never, {}), nullptr);
    EXPECT_TRUE (f.midiClips().isEmpty());
}

TEST (MidiContentMuting, RuleTable)
{
    struct SwitchableBehaviour : EngineBehaviour
    {
        bool mutes = true;
        bool muteTrackContentsWhilstRecording() override { return mutes; }
    };

    // The input's own rule, and whether the track's clips go silent (the engine behaviour decides too).
    struct Case { bool merges, keepAudible, behaviourMutes, recording; bool inputSaysMute, trackMuted; };

    // The input asks for muting only while recording with both merging and keep-audible off. The
    // track goes silent only if the engine behaviour agrees as well, which is why the fifth row
    // has true followed by false.
    const Case cases[] = {
        { false, false, true,  true,  true,  true  },
        { true,  false, true,  true,  false, false },
        { false, true,  true,  true,  false, false },
        { true,  true,  true,  true,  false, false },
        { false, false, false, true,  true,  false },
        { false, false, true,  false, false, false },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("merges ") + (c.merges ? "on" : "off") + ", keep audible " + (c.keepAudible ? "on" : "off")
                      + ", behaviour mutes " + (c.behaviourMutes ? "on" : "off") + (c.recording ? ", recording" : ", not recording"));
        auto behaviour = std::make_unique<SwitchableBehaviour>();
        // Set before the behaviour is moved into the engine, since the local pointer is empty
        // afterwards.
        behaviour->mutes = c.behaviourMutes;
        Engine engine (std::make_unique<PropertyStorage> ("Quillmoor Engine Tests"), std::make_unique<UIBehaviour>(), std::move (behaviour));
        auto edit = createEmptyEdit (engine, {});
        auto track = edit->insertNewAudioTrack (TrackInsertPoint::getEndOfTracks (*edit), nullptr);
        auto other = edit->insertNewAudioTrack (TrackInsertPoint::getEndOfTracks (*edit), nullptr);

        PhysicalMidiInputDevice input ("Keys", "keys-1");
        input.setMergingRecordings (c.merges);
        input.keepContentAudibleWhileRecording = c.keepAudible;
        edit->getTransport().ensureContextAllocated();
        auto& instance = dynamic_cast<Instance&> (edit->getEditInputDevices().getInputInstance (input));
        instance.setTarget (track->itemID, false, nullptr);
        instance.setRecordingEnabled (track->itemID, c.recording);
        juce::StringArray warnings;
        // In the last row the track is not armed, so the start must be refused; the same
        // comparison covers success and refusal.
        EXPECT_EQ (instance.startRecording (RecordingParameters {}, warnings).wasOk(), c.recording);

        EXPECT_EQ (instance.shouldTrackContentsBeMuted (*track), c.inputSaysMute);
        // The second track is not a target of this input, so neither the rule nor the flag may
        // affect it.
        EXPECT_FALSE (instance.shouldTrackContentsBeMuted (*other));
        EXPECT_EQ (track->contentsMutedWhileRecording.load(), c.trackMuted);
        EXPECT_FALSE (other->contentsMutedWhileRecording.load());

        StopRecordingParameters stop;
        stop.unloopedTimeToEndRecording = TimePosition::fromSeconds (1.0);
        stop.discardRecordings = true;
        instance.stopRecording (stop);
        // Stopping has to clear the flag. In rows where it was never set, it must remain off.
        EXPECT_FALSE (track->contentsMutedWhileRecording.load());

        // A destination track that goes away ends its recording at once.
        if (c.recording)
        {
            // Starts again after the stop and ends without a stop call, so `abandonRecording`
            // alone has to end the recording and clear the mute flag.
            ASSERT_TRUE (instance.startRecording (RecordingParameters {}, warnings).wasOk());
            instance.abandonRecording (track->itemID);
            EXPECT_FALSE (instance.isRecording());
            EXPECT_FALSE (track->contentsMutedWhileRecording.load());
        }

        // Done by hand because this test does not use the rig, whose destructor would otherwise do
        // it. `input` goes out of scope before `edit`.
        edit->getEditInputDevices().releaseInputInstance (input);
    }
}
TEST (MidiInputInstance, MakingOneLeavesTheEditAloneAndItsRoutesFollowTheAssignments)
{
    auto engine = testing::makeEngine();
    auto edit = createEmptyEdit (*engine, {});
    auto track = edit->insertNewAudioTrack (TrackInsertPoint::getEndOfTracks (*edit), nullptr);
    PhysicalMidiInputDevice input ("Keys", "keys-1");
    input.setMonitorMode (InputDevice::MonitorMode::automatic);
    // Taken after the monitor mode is set and before the instance exists, so a difference in the
    // XML can come only from creating the instance.
    const auto before = edit->state.toXmlString();

    // A new instance (as every rebuild makes for the track MIDI devices) writes nothing.
    auto& instance = dynamic_cast<Instance&> (edit->getEditInputDevices().getInputInstance (input));
    EXPECT_EQ (edit->state.toXmlString(), before);
    EXPECT_TRUE (instance.getLiveRouteTargets().isEmpty());

    // Assigning and arming reach the routes without being asked.
    instance.setTarget (track->itemID, false, nullptr);
    // With automatic monitoring, being a target is not enough for a live route; the track must
    // also be armed.
    EXPECT_TRUE (instance.getLiveRouteTargets().isEmpty());
    instance.setRecordingEnabled (track->itemID, true);
    EXPECT_EQ (instance.getLiveRouteTargets(), juce::Array<EditItemID> { track->itemID });
    // Removing the target drops its route even though the track was still armed.
    instance.removeTarget (track->itemID, nullptr);
    EXPECT_TRUE (instance.getLiveRouteTargets().isEmpty());

    edit->getEditInputDevices().releaseInputInstance (input);
}
} // namespace audioengine
