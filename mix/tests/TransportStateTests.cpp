// The transport state object and the engine manager's transport operations, on a fresh
// Edit without a device.
#include "foundation/Json.h"
#include "mix/tests/TrackTestSupport.h"

namespace quillmoor
{
namespace
{
using audioengine::TimePosition;

// Reads the state afresh on every call, so a check sees the effect of the line before it.
// Comparisons are made on compact JSON text, which makes the order of the keys part of what is
// tested.
struct TransportFixture : public TrackFixture
{
    juce::var state() { return manager->getTransportState(); }
    juce::String text (const juce::var& value) { return json::toString (value, json::Layout::compact); }
    // With no active loop the value is void and comes out as the text "null", which the loop tests
    // compare against.
    juce::String loopText() { return text (state()["loop"]); }
    audioengine::TransportControl& transport() { return manager->getEdit()->getTransport(); }
};

TEST_F (TransportFixture, StateKeysAndValuesInTheirOrder)
{
    // At 120 bpm a beat lasts 0.5 s, so 1.5 s is 3 beats, and at 960 ticks a beat that is the 2880
    // ticks expected below.
    transport().setPosition (TimePosition::fromSeconds (1.5));

    EXPECT_EQ (text (state()),
               R"({"isPlaying":false,"isRecording":false,"isCountingIn":false,"position":{"ticks":2880,"millis":1500},"tempoBpm":120,)"
               R"("ticksPerBeat":960,"metronomeEnabled":false,"countInEnabled":false,"loop":null,"timeSignature":{"numerator":4,)"
               R"("denominator":4},"sampleRateMismatch":null,"automationSuspended":false,"midiRecord":{"merge":false,)"
               R"("mergeReleaseMode":"touch","waitForNote":false,"inputFilter":{"mode":"all","types":[]}}})")
        << "no device: no \"deviceInfo\"; not waiting for a note: no \"isWaitingForNote\"";
}

TEST_F (TransportFixture, NoEditNoState)
{
    // Once shut down there is no Edit to describe, and the answer is void instead of an object
    // filled with defaults.
    manager->prepareToShutdown();
    EXPECT_TRUE (manager->getTransportState().isVoid());
}

TEST_F (TransportFixture, MidiRecordOptionsAreReportedInNameOrder)
{
    // The types are given with "programChange" first and come back with "notes" first.
    // "waitForNote" is not given at all and is reported as false.
    manager->setMidiRecordSettings (testing::parseJson (
        R"({"merge":true,"mergeReleaseMode":"latchUntilNextEvent","inputFilter":{"mode":"allExcept","types":["programChange","notes"]}})"));

    EXPECT_EQ (text (state()["midiRecord"]),
               R"({"merge":true,"mergeReleaseMode":"latchUntilNextEvent","waitForNote":false,)"
               R"("inputFilter":{"mode":"allExcept","types":["notes","programChange"]}})");
}

//==============================================================================
// The count-in display: a recording that counts in to bar 5 (8 s at 120 bpm in 4/4).
struct CountInStep
{
    // Where the transport really is, as against `shownSeconds`, the position the state should
    // report. The two differ while the display holds the record start.
    double transportSeconds;
    double shownSeconds;
    bool countingIn;
    const char* why;
};

TEST_F (TransportFixture, CountInDisplayFollowsTheTransportBackToTheRecordStart)
{
    // One display runs through all rows, so their order matters. At 9.0 the transport is past the
    // start but has not been in the pre-roll, so the display holds; after 6.0 it has been, and
    // 8.01 ends it. The last row goes back before the start to show that the display does not come
    // back.
    const CountInStep steps[] = {
        { 8.0, 8.0, true, "the transport has not jumped back into the pre-roll yet" },
        { 9.0, 8.0, true, "still not seen in the pre-roll" },
        { 6.0, 8.0, true, "running through the pre-roll" },
        { 7.99, 8.0, true, "just before the record start" },
        { 8.01, 8.01, false, "the record start is reached: the real position shows" },
        { 7.0, 7.0, false, "the display has ended for good" },
    };

    manager->beginCountInDisplay (TimePosition::fromSeconds (8.0));

    for (const auto& step : steps)
    {
        transport().setPosition (TimePosition::fromSeconds (step.transportSeconds));
        const auto shown = state();
        // Milliseconds are compared with a small tolerance, since the position is converted from
        // seconds in floating point.
        EXPECT_NEAR (static_cast<double> (shown["position"]["millis"]), step.shownSeconds * 1000.0, 1e-6) << step.why;
        EXPECT_EQ (static_cast<bool> (shown["isCountingIn"]), step.countingIn) << step.why;
    }
}

TEST_F (TransportFixture, AHeldCountInDisplayKeepsTheStartUntilEnded)
{
    manager->beginCountInDisplay (TimePosition::fromSeconds (8.0));
    // Puts the transport in the pre-roll and reads the state there, as in the table above, where
    // passing the start afterwards is what ends the display.
    transport().setPosition (TimePosition::fromSeconds (6.0));
    state();

    // The user seeks to bar 3 during the count-in: the recorder holds the display there.
    manager->holdCountInDisplayAt (TimePosition::fromSeconds (4.0));
    // 5 s is past the held start of 4 s, which would end an ordinary display. While held it still
    // reports 4 s, which is 8 beats or 7680 ticks.
    transport().setPosition (TimePosition::fromSeconds (5.0));
    EXPECT_EQ (text (state()["position"]), R"({"ticks":7680,"millis":4000})") << "held: past the start still shows the start";
    EXPECT_TRUE (static_cast<bool> (state()["isCountingIn"]));

    manager->setCountInEnabled (false);
    EXPECT_FALSE (static_cast<bool> (state()["isCountingIn"])) << "turning the count-in off ends the display";
    // With the display gone the state shows the real position again, the 5 s set above.
    EXPECT_EQ (static_cast<double> (state()["position"]["millis"]), 5000.0);

    // Begins a second display, so that stopping is tested separately from switching the count-in
    // off. Stopping also takes the position back to zero.
    manager->beginCountInDisplay (TimePosition::fromSeconds (8.0));
    manager->stop();
    EXPECT_FALSE (static_cast<bool> (state()["isCountingIn"])) << "stop ends the display";
    EXPECT_EQ (static_cast<double> (state()["position"]["millis"]), 0.0);
}

//==============================================================================
TEST_F (TransportFixture, LoopRangeIsKeptWhileLoopingIsOffAndGoesWithClearingOrANewEdit)
{
    manager->setLoopEnabled (true);
    EXPECT_EQ (loopText(), "null") << "no range given yet: nothing to switch on";

    // The points are in ticks and given end first. 3840 ticks are 4 beats, or 2 s at 120 bpm, and
    // 7680 ticks are 8 beats, or 4 s.
    manager->setLoopRange (7680, 3840);
    const auto loop = R"({"start":{"ticks":3840,"millis":2000},"end":{"ticks":7680,"millis":4000}})";
    EXPECT_EQ (loopText(), loop) << "points given in reverse still report start before end";

    manager->setLoopEnabled (false);
    EXPECT_EQ (loopText(), "null");
    manager->setLoopEnabled (true);
    EXPECT_EQ (loopText(), loop) << "switching looping off keeps the range";

    // Clearing differs from switching off: enabling the loop again afterwards finds no range to
    // bring back.
    manager->clearLoop();
    manager->setLoopEnabled (true);
    EXPECT_EQ (loopText(), "null") << "clearing forgets the range";

    manager->setLoopRange (3840, 7680);
    // The manager stays the same while its Edit is replaced, so a range it remembered could leak
    // into the new session.
    manager->createNewEdit();
    manager->setLoopEnabled (true);
    EXPECT_EQ (loopText(), "null") << "a new session starts without the last one's range";

    manager->setLoopRange (3840, 7680);

    // The remembered range is in ticks: at 60 bpm it lands at other times.
    manager->setLoopEnabled (false);
    // The tempo changes while looping is off, so only the remembered range can supply the points.
    // 3840 ticks are still 4 beats, but a beat now lasts 1 s, so the loop starts at 4 s instead of
    // 2 s.
    manager->setTempo (60);
    manager->setLoopEnabled (true);
    EXPECT_EQ (loopText(), R"({"start":{"ticks":3840,"millis":4000},"end":{"ticks":7680,"millis":8000}})");
}

TEST_F (TransportFixture, ATempoChangeKeepsAudioInSecondsAndMidiOnItsBeats)
{
    // An audio track (linear: seconds), a bus-like track named linear outright, and a MIDI
    // track (musical: beats), each with a clip from 1 s to 3 s, offset 0.5 s.
    const audioengine::ClipPosition place { audioengine::TimeRange::between (TimePosition::fromSeconds (1.0), TimePosition::fromSeconds (3.0)),
                                            audioengine::TimeDuration::fromSeconds (0.5) };
    auto& audio = addTrack ("1", "audio");
    auto& linear = addTrack ("2", "midi");
    // The track is of MIDI type, so without this property its clip would follow the beats like the
    // one on track 3.
    linear.state.setProperty ("qmTimeBase", "linear", nullptr);
    auto& midi = addTrack ("3", "midi");
    auto wave = audioengine::insertWaveClip (audio, "a", juce::File(), place, audioengine::DeleteExistingClips::no);
    auto held = audioengine::insertMIDIClip (linear, "l", place.time);
    auto notes = audioengine::insertMIDIClip (midi, "m", place.time);
    // Inserting a MIDI clip takes only a time range, so the 0.5 s offset is added through the full
    // position.
    notes->setPosition (place);

    // At 120 bpm the clips run from beat 2 (1 s) to beat 6 (3 s). At 60 bpm a beat lasts 1 s, so
    // the MIDI clip moves to 2 s and 6 s and doubles in length, while the linear ones stay put.
    manager->setTempo (60);
    EXPECT_EQ (wave->getPosition(), place) << "audio keeps its seconds and offset";
    EXPECT_EQ (held->getPosition().getStart(), place.getStart()) << "a track made linear keeps its seconds";
    EXPECT_NEAR (notes->getPosition().getStart().inSeconds(), 2.0, 1e-9) << "beat 2 at 60 bpm";
    EXPECT_NEAR (notes->getPosition().getEnd().inSeconds(), 6.0, 1e-9) << "beat 6 at 60 bpm";

    // Back at 120 bpm the MIDI clip's beats give its old seconds; the audio never moved.
    manager->setTempo (120);
    EXPECT_EQ (wave->getPosition(), place);
    // The way back is compared with a tolerance, because the start has been converted from seconds
    // to beats and back again.
    EXPECT_NEAR (notes->getPosition().getStart().inSeconds(), 1.0, 1e-9);
}

TEST_F (TransportFixture, TempoAndTimeSignatureSetTheFirstOfEach)
{
    struct TempoCase
    {
        double bpm, reported;
    };
    // Tempos outside the range are brought to its nearest end instead of being refused: 0 becomes
    // 20 and 1000 becomes 300.
    for (const auto& c : { TempoCase { 90, 90 }, TempoCase { 0, 20 }, TempoCase { 1000, 300 }, TempoCase { 120, 120 } })
    {
        manager->setTempo (c.bpm);
        EXPECT_EQ (static_cast<double> (state()["tempoBpm"]), c.reported) << c.bpm;
    }

    manager->setTempo (90);
    // One beat of 960 ticks at 90 bpm lasts 60 / 90 s, which is the 666.67 ms checked below.
    manager->seekToTicks (960);
    EXPECT_NEAR (static_cast<double> (state()["position"]["millis"]), 2000.0 / 3.0, 1e-9);

    struct SignatureCase
    {
        int numerator, denominator;
        const char* reported;
    };
    // The order of the rows matters: -3/4 is ignored, so it reports the 3/4 left by the row
    // before. In that row 5 becomes 4 because it is closer to 4 than to 8, and in the last row the
    // numerator 500 is limited to 99.
    for (const auto& c : { SignatureCase { 7, 8, R"({"numerator":7,"denominator":8})" },
                           SignatureCase { 3, 5, R"({"numerator":3,"denominator":4})" },   // the nearest power of two
                           SignatureCase { -3, 4, R"({"numerator":3,"denominator":4})" },  // not readable: unchanged
                           SignatureCase { 500, 2, R"({"numerator":99,"denominator":2})" } })
    {
        manager->setTimeSignature (c.numerator, c.denominator);
        EXPECT_EQ (text (state()["timeSignature"]), c.reported) << c.numerator << "/" << c.denominator;
    }
}

TEST_F (TransportFixture, SeeksThatCannotBeReadMoveNothing)
{
    int recorderAsked = 0;
    // Counts each call and answers true, so a seek wrongly passed to the recorder would show in
    // the count.
    manager->recordingSeekCallback = [&] (TimePosition) { return ++recorderAsked > 0; };

    // 1920 ticks are 2 beats, or 1 s at 120 bpm. This is the position the unreadable seeks below
    // must leave alone.
    manager->seekToTicks (1920);
    EXPECT_EQ (recorderAsked, 0) << "only a seek during a recording goes to the recorder";

    // A negative, a not-a-number and an infinite value are tried in turn. One check after the loop
    // covers all three, because none of them may move the position.
    for (const auto ticks : { -1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
        manager->seekToTicks (ticks);

    EXPECT_EQ (text (state()["position"]), R"({"ticks":1920,"millis":1000})");
    EXPECT_FALSE (transport().isPlaying()) << "a seek while stopped does not start playback";
}

TEST_F (TransportFixture, ThruTrackMustBeAnInstrumentTrack)
{
    addTrack ("11", "audio");
    addTrack ("12", "midi");

    // An existing audio track and an id that belongs to no track are refused in the same way, by
    // returning false, and neither leaves a choice behind.
    EXPECT_FALSE (manager->setMidiThruTrack ("11"));
    EXPECT_FALSE (manager->setMidiThruTrack ("404"));
    EXPECT_EQ (manager->getMidiThruTrackId(), "");

    EXPECT_TRUE (manager->setMidiThruTrack ("12"));
    EXPECT_EQ (manager->getMidiThruTrackId(), "12");
    // Run while track 12 is chosen, so it shows that a refused id does not clear the current thru
    // track.
    EXPECT_FALSE (manager->setMidiThruTrack ("11")) << "a refusal keeps the earlier choice";
    EXPECT_EQ (manager->getMidiThruTrackId(), "12");

    EXPECT_TRUE (manager->setMidiThruTrack (""));
    EXPECT_EQ (manager->getMidiThruTrackId(), "");
}

TEST_F (TransportFixture, PluginWindowStateCopiesItsKeysWithDefaults)
{
    // 960 ticks are one beat, or 500 ms at 120 bpm, which gives the copied position a value other
    // than zero.
    manager->seekToTicks (960);
    // The second argument decides whether "position" is included: it closes the object here and is
    // absent from the next one.
    EXPECT_EQ (text (EngineManager::getPluginWindowTransportState (state(), true)),
               R"({"tempoBpm":120,"timeSignature":{"numerator":4,"denominator":4},"isPlaying":false,"isRecording":false,)"
               R"("isCountingIn":false,"ticksPerBeat":960,"automationSuspended":false,"position":{"ticks":960,"millis":500}})");
    // A void state stands for having no Edit. The tempo falls back to 120, the ticks per beat to
    // 960 and the flags to false, while the time signature has no default and stays null.
    EXPECT_EQ (text (EngineManager::getPluginWindowTransportState ({}, false)),
               R"({"tempoBpm":120,"timeSignature":null,"isPlaying":false,"isRecording":false,"isCountingIn":false,)"
               R"("ticksPerBeat":960,"automationSuspended":false})");
}
} // namespace
} // namespace quillmoor
