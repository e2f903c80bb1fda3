// What MIDI regions play: offline renders of a gate instrument (its output is the held
// note's velocity / 127) compared sample for sample with numpy's gates of the notes, and
// edits of a held note while the transport plays on a pumped device.
#include "app/tests/HeadlessWindow.h"
#include "app/tests/support/EditRender.h"
#include "app/tests/support/GateInstrument.h"

#include "testing/ChildProcess.h"
#include "testing/ScriptedAudioDeviceType.h"

namespace quillmoor
{
namespace
{
using testing::compact;
using testing::params;

/** A note as the gate should play it: timeline ticks, velocity, pitch. */
struct Gate
{
    double startTicks, endTicks;
    int velocity, pitch = 60;
};

/** The largest difference between a rendered WAV and the gates numpy lays out at `bpm`:
    from round(start × rate) up to round(end × rate) the left channel is float32(velocity) /
    127 and the right float32(pitch) / 127, elsewhere both 0. */
double largestGateDifference (const juce::File& rendered, double bpm, const std::vector<Gate>& gates)
{
    juce::StringArray arguments { "-c", R"(
import sys, numpy as np, scipy.io.wavfile as w
rate, got = w.read(sys.argv[1])
got = got.reshape(len(got), -1)
bpm = float(sys.argv[2])
expected = np.zeros((len(got), 2), dtype=np.float32)
sample = lambda ticks: int(np.floor(ticks / 960.0 * 60.0 / bpm * rate + 0.5))
args = sys.argv[3:]
for i in range(0, len(args), 4):
    start, end, velocity, pitch = float(args[i]), float(args[i + 1]), int(args[i + 2]), int(args[i + 3])
    expected[sample(start):sample(end), 0] = np.float32(velocity) / np.float32(127)
    expected[sample(start):sample(end), 1] = np.float32(pitch) / np.float32(127)
print(max(np.abs(got[:, c] - expected[:, min(c, 1)]).max() for c in range(got.shape[1])))
)", rendered.getFullPathName(), juce::String (bpm, 6) };

    for (const auto& g : gates)
        arguments.addArray ({ juce::String (g.startTicks, 6), juce::String (g.endTicks, 6), juce::String (g.velocity), juce::String (g.pitch) });

    const auto finished = testing::runPython (arguments);
    EXPECT_TRUE (finished.succeeded()) << finished.errors;
    return finished.succeeded() ? finished.output.trim().getDoubleValue() : 1.0;
}

/** How far a rendered gate may lie from numpy's level: the track's unity gain reaches the
    output within a float step (its pan gains are rounded to float). A gate edge one sample
    off differs by at least 20 / 127. */
constexpr double unityGainStep = 1.0e-6;

struct MidiRegionPlayback : public ::testing::Test
{
    testing::HeadlessWindow w;
    EngineManager& engine = w.window.getEngineManager();
    juce::File folder = testing::makeTempFolder ("midi-playback");

    MidiRegionPlayback() { testing::GateInstrument::registerWith (engine); }
    ~MidiRegionPlayback() override { folder.deleteRecursively(); }

    /** A fresh Edit at `bpm` with an instrument track "1" playing through a gate. */
    void freshEdit (double bpm)
    {
        engine.createNewEdit();
        w.call ("transport.setTempo", params ({ { "bpm", bpm } }));
        w.call ("tracks.create", params ({ { "type", "midi" }, { "id", "1" }, { "channelCount", 2 } }));
        testing::GateInstrument::addTo (engine, "1");
    }

    juce::var call (const juce::String& method, const juce::String& parametersJson)
    {
        return w.call (method, juce::JSON::parse (parametersJson));
    }

    double difference (const juce::String& name, double seconds, double rate, double bpm, const std::vector<Gate>& gates)
    {
        const auto file = folder.getChildFile (name + ".wav");
        EXPECT_EQ (testing::renderEditToWav (*engine.getEdit(), file, seconds, rate), "");
        return largestGateDifference (file, bpm, gates);
    }
};

/** Notes at ticks 0, 1, 100, 959 and 1920 of a region starting at bar 2, with distinct
    velocities so each gate shows which note sounds. */
const auto timingNotes = R"([{"pitch": 60, "startTicks": 0, "durationTicks": 1, "velocity": 127},
    {"pitch": 61, "startTicks": 1, "durationTicks": 90, "velocity": 100},
    {"pitch": 62, "startTicks": 100, "durationTicks": 800, "velocity": 90},
    {"pitch": 63, "startTicks": 959, "durationTicks": 900, "velocity": 64},
    {"pitch": 64, "startTicks": 1920, "durationTicks": 480, "velocity": 33},
    {"pitch": 65, "startTicks": 2880, "durationTicks": 480, "velocity": 50, "muted": true}])";
} // namespace

TEST_F (MidiRegionPlayback, EveryNoteStartsAndEndsOnItsSample)
{
    for (const auto bpm : { 120.0, 97.0 })
        for (const auto rate : { 44100.0, 48000.0 })
        {
            SCOPED_TRACE (juce::String (bpm) + " bpm, " + juce::String (rate) + " Hz");
            freshEdit (bpm);
            call ("regions.createMidi", R"({"regionId": "r", "trackId": "1", "startTicks": 3840, "endTicks": 11520, "midiNotes": )"
                                            + juce::String (timingNotes) + "}");

            // The muted note (2880) stays silent.
            EXPECT_LT (difference ("timing", 4.0, rate, bpm,
                                   { { 3840, 3841, 127, 60 }, { 3841, 3931, 100, 61 }, { 3940, 4740, 90, 62 }, { 4799, 5699, 64, 63 }, { 5760, 6240, 33, 64 } }), unityGainStep);
        }
}

TEST_F (MidiRegionPlayback, ALoopedRegionRepeatsItsBody)
{
    freshEdit (120.0);
    // A two-bar region looping its first beat: the body's two notes play eight times over.
    call ("regions.createMidi", R"({"regionId": "r", "trackId": "1", "startTicks": 1920, "endTicks": 9600, "loopEnabled": true,
        "loopLengthTicks": 960, "midiNotes": [{"pitch": 60, "durationTicks": 240, "velocity": 100},
                                             {"pitch": 62, "startTicks": 480, "durationTicks": 240, "velocity": 50},
                                             {"pitch": 64, "startTicks": 1200, "durationTicks": 240, "velocity": 20}]})");
    std::vector<Gate> gates;
    for (int pass = 0; pass < 8; ++pass)
    {
        const auto start = 1920.0 + pass * 960.0;
        gates.push_back ({ start, start + 240, 100, 60 });
        gates.push_back ({ start + 480, start + 720, 50, 62 });
    }
    EXPECT_LT (difference ("looped", 3.0, 48000.0, 120.0, gates), unityGainStep);
}

TEST_F (MidiRegionPlayback, PlaybackMidiAndTakesChangeWhatPlays)
{
    freshEdit (120.0);
    call ("regions.createMidi", R"({"regionId": "r", "trackId": "1", "startTicks": 0, "endTicks": 3840,
        "midiTakes": [{"midiNotes": [{"pitch": 60, "durationTicks": 480, "velocity": 100}]},
                      {"midiNotes": [{"pitch": 62, "startTicks": 960, "durationTicks": 480, "velocity": 40}]}]})");
    const std::vector<Gate> firstTake { { 0, 480, 100, 60 } }, secondTake { { 960, 1440, 40, 62 } }, override { { 1920, 2400, 77, 70 } };

    EXPECT_LT (difference ("second-take", 2.0, 48000.0, 120.0, secondTake), unityGainStep) << "the last take is current";

    call ("regions.setPlaybackMidi", R"({"ops": [{"regionId": "r", "midiNotes": [{"pitch": 70, "startTicks": 1920, "durationTicks": 480, "velocity": 77}]}]})");
    EXPECT_LT (difference ("override", 2.0, 48000.0, 120.0, override), unityGainStep) << "playback MIDI replaces the notes";

    call ("regions.setPlaybackMidi", R"({"ops": [{"regionId": "r", "clear": true}]})");
    EXPECT_LT (difference ("cleared", 2.0, 48000.0, 120.0, secondTake), unityGainStep) << "clearing brings them back";

    call ("regions.selectMidiTake", R"({"regionId": "r", "takeIndex": 0})");
    EXPECT_LT (difference ("first-take", 2.0, 48000.0, 120.0, firstTake), unityGainStep);
}

namespace
{
constexpr int liveBlock = 256;

/** The window with its devices open on a pumped device at 48 kHz, 256-sample blocks. */
struct LiveMidiRegion : MidiRegionPlayback
{
    LiveMidiRegion()
    {
        testing::ScriptedDevice output { "Out" };
        output.bufferSizes = { liveBlock };
        engine.getAudioDeviceManager().addAudioDeviceType (std::make_unique<testing::ScriptedAudioDeviceType> (
            "Scripted", std::vector<testing::ScriptedDevice> { { "In" } }, std::vector { output }));
        EXPECT_EQ (engine.prepareSessionAudioDevices ("In", "Out", 48000)["success"], juce::var (true));
    }

    testing::ScriptedAudioDevice& device()
    {
        return *dynamic_cast<testing::ScriptedAudioDevice*> (engine.getAudioDeviceManager().getCurrentAudioDevice());
    }

    /** Runs the message loop until the Edit's playback graph was rebuilt after an edit. */
    void waitForRebuild (std::int64_t before)
    {
        auto& transport = engine.getEdit()->getTransport();
        EXPECT_TRUE (testing::runMessageLoopUntil ([&] { return transport.getGraphRebuildCount() > before; }, 20000));
    }

    /** The level of the first channel over the last `samples` recorded samples: the first
        and the last sample's values. */
    static ::testing::AssertionResult levelsAre (std::pair<float, float> levels, float level)
    {
        if (std::abs (levels.first - level) < unityGainStep && std::abs (levels.second - level) < unityGainStep)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "levels " << levels.first << " and " << levels.second << ", not " << level;
    }

    std::pair<float, float> lastLevels (int samples)
    {
        const auto& recording = device().getRecording();
        const auto end = device().getNumRecordedSamples();
        return { recording.getSample (0, end - samples), recording.getSample (0, end - 1) };
    }
};
} // namespace

TEST_F (LiveMidiRegion, EditingAHeldNoteWhilePlayingEndsItWithinABlock)
{
    struct Case
    {
        const char* what;
        const char* method;
        const char* parameters;
        float levelAfter;
    };
    const Case cases[] = {
        { "deleted", "regions.deleteMidiNotes", R"({"regionId": "r", "noteKeys": [{"id": "held"}]})", 0.0f },
        { "shortened", "regions.upsertMidiNotes", R"({"regionId": "r", "midiNotes": [{"id": "held", "pitch": 127, "durationTicks": 240, "velocity": 127}]})", 0.0f },
        { "transposed", "regions.upsertMidiNotes", R"({"regionId": "r", "midiNotes": [{"id": "held", "pitch": 115, "durationTicks": 7680, "velocity": 127}]})", 0.0f },
        { "left alone by an edit elsewhere", "regions.appendMidiNotes", R"({"regionId": "r", "midiNotes": [{"pitch": 40, "startTicks": 5760}]})", 1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        freshEdit (120.0);
        call ("regions.createMidi", R"({"regionId": "r", "trackId": "1", "startTicks": 0, "endTicks": 7680,
            "midiNotes": [{"id": "held", "pitch": 127, "durationTicks": 7680, "velocity": 127}]})");

        auto& transport = engine.getEdit()->getTransport();
        transport.ensureContextAllocated();
        transport.dispatchPendingRebuild();
        device().startRecording (48000 * 4);
        w.call ("transport.play");
        device().pump (40);   // a little over 0.2 s: the note sounds
        ASSERT_TRUE (levelsAre (lastLevels (liveBlock), 1.0f));

        const auto rebuilds = transport.getGraphRebuildCount();
        w.call (c.method, juce::JSON::parse (c.parameters));
        waitForRebuild (rebuilds);
        device().pump (1);
        EXPECT_TRUE (levelsAre (lastLevels (liveBlock), c.levelAfter)) << "the first block of the new graph";
        device().pump (8);
        EXPECT_TRUE (levelsAre (lastLevels (liveBlock), c.levelAfter)) << "and after it";

        w.call ("transport.stop");
        device().pump (2);
    }

    // What the last edit left renders as it should: the held note with the note added later.
    EXPECT_LT (difference ("after-edits", 3.5, 48000.0, 120.0, { { 0, 5760, 127, 127 }, { 5760, 6720, 100, 40 } }), unityGainStep);
}
} // namespace quillmoor
