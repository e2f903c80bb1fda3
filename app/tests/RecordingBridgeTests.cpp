// Recording through the headless main window on a pumped device (48 kHz, 256-sample blocks,
// input latency 37 and output latency 91): arming and its refusals, the record-start
// refusals, an audio take checked sample for sample with numpy and soxi, its live peaks and
// live regions, the region shift, discard, and the stops that finish a take first.
#include "app/tests/HeadlessWindow.h"

#include "audioengine/live/MidiInputDevices.h"
#include "recording/AuxiliaryInputCapture.h"
#include "regions/PeakFiles.h"
#include "testing/ChildProcess.h"
#include "testing/ScriptedAudioDeviceType.h"

namespace quillmoor
{
namespace
{
using testing::compact;
using testing::params;

constexpr int block = 256;
// The round trip is 37 + 91 = 128 samples, half a block, so a take's first sample falls inside a
// block. The two values differ, so leaving out either one shows up as its own offset.
constexpr int inputLatency = 37, outputLatency = 91;

/** A value exactly representable in a 24-bit file: the device's sample counter, channel 0
    counting by 1 and channel 1 by 2 from an offset, wrapped into 24 bits. */
float counterValue (juce::int64 deviceSample, int channel)
{
    // Channel 0 gives the sample number n itself, channel 1 gives 2n + 1000. Subtracting 4194304
    // centres the range on zero: sample 0 of channel 0 becomes -0.5, sample 4194304 becomes 0. The
    // steps repeat after 8388608, about 175 s of channel 0, so within a test each sample of that
    // channel identifies its own position.
    const auto step = (deviceSample * (channel + 1) + channel * 1000) % 8388608;
    return static_cast<float> (step - 4194304) / 8388608.0f;
}

// Opens a session on a scripted device that moves only when a test pumps it, so the transport
// position and the recorded samples are the same on each run. Tests send commands as the page
// would, pump audio to a position, and read the replies, the pushes or the recording manager.
struct RecordingWindow : ::testing::Test
{
    // Declared before the engine reference, which is initialised from it.
    testing::HeadlessWindow w;
    EngineManager& engine = w.window.getEngineManager();

    RecordingWindow()
    {
        testing::ScriptedDevice input { "In" }, output { "Out" };
        input.numInputChannels = 2;
        input.inputLatencySamples = inputLatency;
        // The generator is given the device's running sample number, so the input continues across
        // blocks of any length and does not depend on when a take starts.
        input.inputGenerator = [] (juce::AudioBuffer<float>& buffer, juce::int64 first)
        {
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    buffer.setSample (ch, i, counterValue (first + i, ch));
        };
        output.bufferSizes = { block };
        output.outputLatencySamples = outputLatency;
        engine.getAudioDeviceManager().addAudioDeviceType (std::make_unique<testing::ScriptedAudioDeviceType> (
            "Scripted", std::vector<testing::ScriptedDevice> { input }, std::vector<testing::ScriptedDevice> { output }));
        // An EXPECT and not an ASSERT, since the fatal kind returns from the function and cannot
        // be used in a constructor.
        EXPECT_EQ (engine.prepareSessionAudioDevices ("In", "Out", 48000)["success"], juce::var (true));
        engine.createNewEdit();
        engine.refreshInputDevicesAndAssignments();
    }

    ~RecordingWindow() override
    {
        // A failed ASSERT leaves a test in the middle of a take. It is discarded here, while the
        // window and the engine still exist, because members are destroyed only after this body.
        if (w.window.getRecordingManager().isTakeActive())
            w.call ("recording.discard");
    }

    testing::ScriptedAudioDevice& device()
    {
        // Looked up on each call because opening the session again can replace the device. The
        // result is used without a check, so a scripted device has to be open.
        return *dynamic_cast<testing::ScriptedAudioDevice*> (engine.getAudioDeviceManager().getCurrentAudioDevice());
    }

    juce::var call (const juce::String& method, const juce::String& parametersJson = "{}")
    {
        // JSON that does not parse becomes a void value instead of an error here, so a typing
        // mistake in a test's text shows up only in the reply.
        return w.call (method, juce::JSON::parse (parametersJson));
    }

    /** An audio track "Vox" (id 1) reading the first input channel. */
    void addVox (const juce::String& input = "Input 1")
    {
        // The id is given, not left to the engine, so that the JSON of later commands can name the
        // track. The replies are not looked at here.
        call ("tracks.create", R"({"type": "audio", "name": "Vox", "id": "1"})");
        call ("tracks.setInputRouting", R"({"trackId": "1", "routing": {"type": "device", "sourceId": ")" + input + R"("}})");
    }

    /** The engine's key of track "1". */
    std::int64_t voxKey() { return EngineManager::nativeTrackKey (*engine.findTrackById ("1")).getLargeIntValue(); }

    /** Pumps until the transport reaches `seconds` (or a hang's worth of blocks). */
    void pumpUntil (double seconds)
    {
        // Goes one block at a time and so stops less than a block past the target. A block is 256
        // / 48000 s, about 5.33 ms, or 10.24 ticks at the 1920 ticks per second of these tests.
        // That is where the tolerance of 11 ticks in the checks comes from.
        auto& transport = engine.getEdit()->getTransport();
        for (int i = 0; i < 100000 && transport.getPosition().inSeconds() < seconds - 1.0e-9; ++i)
            device().pump (1, block);
    }

    std::vector<juce::var> pushesOf (const juce::String& event)
    {
        // Waits 30 ms for queued pushes and then copies the matching ones. The stored pushes stay,
        // so a second call returns the earlier ones again; tests clear them where they want only
        // what follows.
        testing::drainMessageLoop (30);
        std::vector<juce::var> found;
        for (const auto& [name, data] : w.pushes)
            if (name == event)
                found.push_back (w.resolved (data));
        return found;
    }

    /** Runs the message loop until `n` "recordingComplete" pushes arrived. */
    std::vector<juce::var> waitForCompletions (size_t n)
    {
        std::vector<juce::var> found;
        // Each look at the condition runs pushesOf, which delivers messages itself. When the time
        // runs out the completions found so far are returned, so callers check the size before
        // they index.
        testing::runMessageLoopUntil ([&] { return (found = pushesOf ("recordingComplete")).size() >= n; }, testing::hangLimitMs);
        return found;
    }
};

// Suites named for what they cover, on one fixture.
using TrackArming = RecordingWindow;
using AudioTake = RecordingWindow;
using MidiTake = RecordingWindow;
using InputCapture = RecordingWindow;
using Retrospective = RecordingWindow;
using LoopPass = RecordingWindow;

juce::String errorOf (const juce::var& reply)
{
    // A reply without an error gives just ": ", so comparing with a full sentence also fails when
    // a command unexpectedly succeeds.
    return reply["error"]["code"].toString() + ": " + reply["error"]["message"].toString();
}
} // namespace

TEST_F (TrackArming, RefusalsNameWhatToChange)
{
    addVox();
    call ("tracks.create", R"({"type": "audio", "name": "Gtr", "id": "2"})");

    struct Case
    {
        const char* input;
        const char* output;
        const char* error;
    };
    // The first row lacks both ends, the other two one each. A null output and a device input
    // without a source id both count as chosen, since neither is named in its sentence.
    const Case cases[] = {
        { R"({"type": "none"})", R"({"type": "disconnected"})",
          "VALIDATION: Gtr can't be record-enabled because it has No Input and No Output. Choose an input and an output for Gtr in I/O Settings, then record-enable it again." },
        { R"({"type": "none"})", "null",
          "VALIDATION: Gtr can't be record-enabled because it has No Input. Choose an input for Gtr in I/O Settings, then record-enable it again." },
        { R"({"type": "device"})", R"({"type": "none"})",
          "VALIDATION: Gtr can't be record-enabled because it has No Output. Choose an output for Gtr in I/O Settings, then record-enable it again." },
    };

    for (const auto& c : cases)
    {
        // Each row sets both ends, so nothing carries over from the row before. The String at the
        // front is needed because two character arrays cannot be joined with a plus.
        call ("tracks.setInputRouting", juce::String (R"({"trackId": "2", "routing": )") + c.input + "}");
        call ("tracks.setOutputRouting", juce::String (R"({"trackId": "2", "routing": )") + c.output + "}");
        EXPECT_EQ (errorOf (call ("tracks.setArm", R"({"trackId": "2", "armed": true})")), c.error) << c.input << c.output;
        EXPECT_FALSE (engine.isTrackArmed ("2")) << "a refused arm changes nothing";
    }

    // Track 2 still has the last row's missing output, the state in which arming it was just
    // refused.
    EXPECT_FALSE (static_cast<bool> (call ("tracks.setArm", R"({"trackId": "2", "armed": false})")["isArmed"])) << "disarming is never refused";
    EXPECT_EQ (errorOf (call ("tracks.setArm", R"({"trackId": "999", "armed": true})")), "NOT_FOUND: Track not found");

    const auto armed = call ("tracks.setArm", R"({"trackId": "1", "armed": true})");
    EXPECT_TRUE (static_cast<bool> (armed["isArmed"]));
    EXPECT_FALSE (armed.hasProperty ("recordEnableRefusal"));
    // The armed state is read back with a second command, so it is stored on the track and not
    // merely repeated in the reply.
    EXPECT_TRUE (static_cast<bool> (call ("tracks.getById", R"({"trackId": "1"})")["isArmed"]));
}

TEST_F (TrackArming, NoticeSentences)
{
    struct Case
    {
        juce::StringArray names;
        const char* sentence;
    };
    // One name takes "is" and "it", several take "are" and "them". Three names are joined with a
    // comma and then "and", without a comma before the "and".
    const Case cases[] = {
        { { "Vox" }, "Quillmoor Pro has no audio input now, so Vox is no longer record-enabled. Choose an input in File > Session Settings > Audio Input, then record-enable it again." },
        { { "Gtr", "Bass", "Vox" }, "Quillmoor Pro has no audio input now, so Gtr, Bass and Vox are no longer record-enabled. Choose an input in File > Session Settings > Audio Input, then record-enable them again." },
    };
    for (const auto& c : cases)
        EXPECT_EQ (EngineManager::disarmedNoticeMessage (c.names), c.sentence);

    // This notice quotes each name and changes "Track ... uses" to "Tracks ... use" for several,
    // while its last sentence stays the same.
    EXPECT_EQ (EngineManager::trackInputReplacedNoticeMessage ("Interface A", "Built-in", { "Vox" }),
               R"(The audio input "Interface A" isn't open. Track "Vox" uses the session's audio input "Built-in" instead. The track's input setting is kept: it uses "Interface A" again when that device is the session's audio input.)");
    EXPECT_EQ (EngineManager::trackInputReplacedNoticeMessage ("A", "B", { "Vox", "Keys", "Gtr" }),
               R"(The audio input "A" isn't open. Tracks "Vox", "Keys" and "Gtr" use the session's audio input "B" instead. The track's input setting is kept: it uses "A" again when that device is the session's audio input.)");
}

TEST_F (TrackArming, PassesKeepInstancesReplaceMissingInputsAndDisarmWithoutAnInput)
{
    addVox();
    call ("tracks.setArm", R"({"trackId": "1", "armed": true})");
    auto* vox = engine.findTrackById ("1");
    // Kept for the comparison after the passes below. Equal lists mean the track still has the
    // same input instance and not a new one for the same device.
    const auto instances = engine.getEdit()->getEditInputDevices().getDevicesForTargetTrack (*vox);
    ASSERT_EQ (instances.size(), 1);
    EXPECT_EQ (instances[0]->getInputDevice().getName(), "Input 1");

    // Run twice because a pass could also undo or redo the work of the one before it.
    engine.syncTrackInputAssignments (false);
    engine.syncTrackInputAssignments (false);
    EXPECT_EQ (engine.getEdit()->getEditInputDevices().getDevicesForTargetTrack (*vox), instances) << "two passes with nothing changed keep the instance";

    // An input that is not open: the session's input is used, with one notice once the page is ready.
    w.pushes.clear();
    call ("app.frontendReady");
    // No scripted device has this name, so the track asks for an input the session cannot give.
    call ("tracks.setInputRouting", R"({"trackId": "1", "routing": {"type": "device", "sourceId": "Interface A"}})");
    call ("tracks.setArm", R"({"trackId": "1", "armed": true})");
    // The state names the device in use, "In", and not the one the track asks for; the track stays
    // armed on it.
    EXPECT_EQ (call ("tracks.getById", R"({"trackId": "1"})")["inputUsing"].toString(), "In");
    // Other warnings may arrive too, so the pushes are filtered by code. Routing and arming are
    // two commands, yet only one notice is allowed.
    std::vector<juce::String> replaced;
    for (const auto& warning : pushesOf ("recordingWarning"))
        if (warning["code"] == juce::var ("track-input-replaced"))
            replaced.push_back (warning["message"].toString());
    ASSERT_EQ (replaced.size(), 1u);
    EXPECT_EQ (replaced[0], EngineManager::trackInputReplacedNoticeMessage ("Interface A", "In", { "Vox" }));
    // Back to an input that exists, so that the next part is about a session without any input and
    // not about a missing device.
    call ("tracks.setInputRouting", R"({"trackId": "1", "routing": {"type": "device", "sourceId": "Input 1"}})");

    // The session runs on its output alone: Vox is disarmed with one notice, and arming
    // again answers why not.
    w.pushes.clear();
    // Having no input is a valid session, so this succeeds; the consequences for the armed track
    // are checked after the next pass.
    ASSERT_EQ (engine.prepareSessionAudioDevices ("__none__", "Out", 48000)["success"], juce::var (true));
    engine.syncTrackInputAssignments (false);
    EXPECT_FALSE (engine.isTrackArmed ("1"));
    int notices = 0;
    for (const auto& warning : pushesOf ("recordingWarning"))
        notices += warning["code"] == juce::var ("tracks-disarmed-no-input") ? 1 : 0;
    // One notice covers the whole change, however many steps of the reopening and the pass look at
    // the track.
    EXPECT_EQ (notices, 1);
    EXPECT_EQ (errorOf (call ("tracks.setArm", R"({"trackId": "1", "armed": true})")),
               "VALIDATION: Vox can't be record-enabled because Quillmoor Pro has no audio input. Choose an input in File > Session Settings > Audio Input, then record-enable it again.");
    // The refusal is also part of the track's state, so the page can show the reason without
    // trying to arm. An armed track has no such property, as the first test checks.
    EXPECT_TRUE (call ("tracks.getById", R"({"trackId": "1"})")["recordEnableRefusal"].toString().startsWith ("Vox can't be record-enabled"));
}

TEST_F (AudioTake, StartRefusalsAnswerTheirCodeAndSentence)
{
    // There is no track at all yet, and the answer is the same sentence that speaks of an armed
    // track.
    EXPECT_EQ (errorOf (call ("recording.start")), "INVALID_STATE: Cannot start recording: no active input is assigned to an armed track");

    addVox();
    call ("tracks.setArm", R"({"trackId": "1", "armed": true})");

    // 1918.08 ticks at 1920 per second. The refusal below needs no call that turns looping on
    // first.
    call ("transport.setLoop", R"({"startTicks": 0, "endTicks": 1918.08})");   // 0.999 s
    EXPECT_EQ (errorOf (call ("recording.start")),
               "LOOP_TOO_SHORT: The loop is shorter than 1 second. Make the loop at least 1 second long to loop record.");
    // With looping off the short range no longer matters. Without this line the next start would
    // still meet the loop and not the busy engine.
    call ("transport.setLoopEnabled", R"({"enabled": false})");

    // Set directly in place of a running bounce, and cleared right after, so that the later
    // refusals have their own cause.
    engine.graphHold = true;
    EXPECT_EQ (errorOf (call ("recording.start")), "ENGINE_BUSY: A bounce is still finishing. Try again in a moment.");
    engine.graphHold = false;
    EXPECT_FALSE (w.window.getRecordingManager().isTakeActive());

    // A track recording another that is gone cannot start.
    call ("tracks.create", R"({"type": "audio", "name": "B", "id": "2"})");
    // Track 2 records track 3, which is deleted only after track 2 has been armed; the problem is
    // then found by the start and not by the arming.
    call ("tracks.create", R"({"type": "audio", "name": "Src", "id": "3"})");
    call ("tracks.setInputRouting", R"({"trackId": "2", "routing": {"type": "track", "sourceId": "3"}})");
    call ("tracks.setArm", R"({"trackId": "2", "armed": true})");
    call ("tracks.delete", R"({"trackId": "3"})");
    // Vox is still armed with a working input. One armed track whose source is gone is enough to
    // refuse the whole start, and the message names that track.
    const auto routed = call ("recording.start");
    EXPECT_EQ (routed["error"]["code"].toString(), "AUDIO_INPUT_UNAVAILABLE") << compact (routed);
    EXPECT_TRUE (routed["error"]["message"].toString().contains ("B")) << compact (routed);
}

TEST_F (AudioTake, IsSampleExactWithItsLivePeaksLiveRegionsAndRegion)
{
    addVox();
    call ("tracks.setArm", R"({"trackId": "1", "armed": true})");
    // 1920 ticks is 1.0 s, so the take runs from 1.0 s to 3.0 s on the timeline.
    call ("transport.seek", R"({"ticks": 1920})");
    device().pump (4, block);   // the device runs before the take

    const auto state = call ("recording.start");
    ASSERT_TRUE (static_cast<bool> (state["isRecording"])) << compact (state);
    // The number of the first sample the next pump will deliver. It has to be taken before the
    // loop below, and the product is right only while each block so far had the full 256 samples.
    const auto firstRollingSample = device().getNumBlocksPumped() * block;

    // Live regions every 4th tick: each delta continues where the last one ended.
    w.pushes.clear();
    std::vector<juce::var> liveItems;
    int seq = -1;
    // Input for the timeline's 3.0 s arrives one round trip after the player read it.
    for (juce::int64 remaining = 96000 + inputLatency + outputLatency; remaining > 0;)
    {
        if (const auto blocks = static_cast<int> (std::min<juce::int64> (8, remaining / block)); blocks > 0)
        {
            device().pump (blocks, block);
            remaining -= blocks * block;
        }
        else
        {
            device().pump (1, static_cast<int> (remaining));
            remaining = 0;
        }
        // Four ticks make one push of the live regions due in each round, so the peaks grow
        // between pushes.
        for (int tick = 0; tick < 4; ++tick)
            w.window.timerCallback();
    }
    for (const auto& list : pushesOf ("regionListV2"))
    {
        ASSERT_TRUE (list.hasProperty ("full"));
        // The first list may carry any number; from the second on each must be one higher, so a
        // lost or repeated push is noticed.
        if (seq >= 0)
        {
            EXPECT_EQ (static_cast<int> (list["seq"]), seq + 1);
        }
        seq = list["seq"];
        const auto& last = *list["full"].getArray();
        ASSERT_FALSE (last.isEmpty());
        // The running take is the last item of the full list, under an id of its own, as its final
        // region does not exist yet.
        EXPECT_EQ (last.getLast()["id"].toString(), "rec_1");
        liveItems.push_back (last.getLast());
    }
    // With one item or two the joining below would hardly test that one delta continues another.
    ASSERT_GT (liveItems.size(), 2u);
    int sent = 0;
    juce::Array<juce::var> joinedMins;
    for (const auto& item : liveItems)
    {
        // An item without new peaks has nothing to join and leaves the expected offset as it is.
        if (! item.hasProperty ("peaksDelta"))
            continue;
        // Each delta must begin at the total the previous one announced. A gap or an overlap would
        // put peaks in the wrong place when the page appends them.
        EXPECT_EQ (static_cast<int> (item["peaksDeltaOffset"]), sent);
        joinedMins.addArray (*item["waveformPeakMins"].getArray());
        sent = item["totalPeakCount"];
        EXPECT_FALSE (item.hasProperty ("waveformPeakMinsRight")) << "a mono input";
    }

    w.pushes.clear();
    call ("recording.stop");
    const auto completions = waitForCompletions (1);
    ASSERT_EQ (completions.size(), 1u);
    const auto& done = completions[0];
    // Compared as text up to the file path, so the order of the fields and the track id being a
    // number are checked too. The ids are taken from the push itself.
    EXPECT_EQ (compact (done).upToFirstOccurrenceOf ("\"filePath\"", false, false), R"({"clipId":")" + done["clipId"].toString() + R"(","regionId":")"
                                                                                          + done["regionId"].toString() + R"(","trackId":1,)");
    // Index 5 counts from zero, so this is the sixth property.
    EXPECT_EQ (done.getDynamicObject()->getProperties().getName (5).toString(), "isAudio");
    // 96128 samples were pumped, yet the length is exactly 96000 / 48000 s: the round trip is cut
    // off, not added.
    EXPECT_EQ (done["durationSec"], juce::var (2.0));
    EXPECT_EQ (done["wasDiscarded"], juce::var (false));
    const juce::File take (done["filePath"].toString());
    ASSERT_TRUE (take.existsAsFile());

    // soxi and numpy read the file: 24-bit mono 48 kHz, the input counter with the round trip removed.
    const auto soxi = testing::runToEnd ({ "soxi", take.getFullPathName() });
    ASSERT_TRUE (soxi.succeeded()) << soxi.errors;
    EXPECT_TRUE (soxi.output.contains ("Channels       : 1")) << soxi.output;
    EXPECT_TRUE (soxi.output.contains ("Sample Rate    : 48000")) << soxi.output;
    EXPECT_TRUE (soxi.output.contains ("Precision      : 24-bit")) << soxi.output;
    EXPECT_TRUE (soxi.output.contains ("96000 samples")) << soxi.output;

    // Sample 0 of the file is the input that answers what was played at the take's start, one
    // round trip later. With 1024 samples pumped before the take it would be input sample 1024 +
    // 128 = 1152.
    const auto firstTakeSample = firstRollingSample + inputLatency + outputLatency;
    // scipy returns 24-bit samples in the upper three bytes of 32-bit integers. The shift by 8
    // brings them down again, and adding 4194304 undoes the centring in counterValue, which leaves
    // the plain sample number. The script prints how many samples differ from a run of consecutive
    // numbers starting at the second argument.
    const auto check = testing::runPython ({ "-c", R"(
import sys, numpy as np, scipy.io.wavfile as w
rate, x = w.read(sys.argv[1])
counter = (x.astype(np.int64) >> 8) + 4194304
expected = (np.arange(len(x), dtype=np.int64) + int(sys.argv[2])) % 8388608
print(int(np.count_nonzero(counter != expected)))
)", take.getFullPathName(), juce::String (firstTakeSample) });
    ASSERT_TRUE (check.succeeded()) << check.errors;
    EXPECT_EQ (check.output.trim(), "0") << "samples off the input counter";

    // The region spans the take; the live peaks are the extremes (with 0) of 960-sample windows
    // of what the input delivered from the first rolling block on.
    const auto regions = call ("regions.getAll");
    ASSERT_EQ (regions.size(), 1) << compact (regions);
    // 1920 ticks plus 2 s at 1920 ticks per second is 5760.
    EXPECT_EQ (compact (regions[0]["start"]["ticks"]), "1920");
    EXPECT_EQ (compact (regions[0]["end"]["ticks"]), "5760");

    const auto live = w.window.getRecordingManager().readLivePeaks (voxKey());
    // 96128 / 960 is a little over 100, so the last 128 samples do not fill a window and add no
    // peak.
    ASSERT_EQ (live.minimums.size(), 100);
    for (int b = 0; b < 100; ++b)
    {
        // Starting both at 0 includes zero in the extremes. The counter is still in its negative
        // half here, so each maximum is 0 and the minimum is the window's first sample.
        float low = 0, high = 0;
        for (int i = 0; i < 960; ++i)
        {
            // The windows count from the first rolling sample without the round trip, so live
            // peaks lie 128 samples earlier in the input than the file does.
            const auto v = counterValue (firstRollingSample + b * 960 + i, 0);
            low = std::min (low, v);
            high = std::max (high, v);
        }
        // Peaks come back as doubles. Narrowing them to float again allows an exact comparison
        // with the device's own values.
        ASSERT_EQ (static_cast<float> (static_cast<double> (live.minimums[b])), low) << b;
        ASSERT_EQ (static_cast<float> (static_cast<double> (live.maximums[b])), high) << b;
    }
    // The joined length must match the last announced total, otherwise the comparison below could
    // pass on a shorter list.
    EXPECT_EQ (joinedMins.size(), sent);
    for (int i = 0; i < joinedMins.size(); ++i)
        ASSERT_EQ (joinedMins[i], live.minimums[i]) << "the pushed deltas joined equal the live peaks at " << i;

    // The final peaks job replaces the live sidecar with the peaks of the file.
    const auto sidecar = peakfiles::peaksCacheFolder().getChildFile (peakfiles::sidecarNameFor (done["clipId"].toString()));
    // The file begins 128 samples later than the live peaks, and on a rising counter that changes
    // the minimums. So this text cannot match the live sidecar by chance.
    const auto fromFile = peakfiles::generatePeaksForFile (take, 20.0);
    // The job finishes some time after the completion push, so the file is read again and again
    // until it matches or the limit runs out.
    EXPECT_TRUE (testing::runMessageLoopUntil ([&]
    {
        return compact (juce::JSON::parse (sidecar)["waveformPeakMins"]) == compact (fromFile["waveformPeakMins"]);
    }, testing::hangLimitMs));

    // The next ordinary push is a full list without the live take.
    w.pushes.clear();
    // Any change of a region would do; a move is used because it makes the window push its list
    // without a take running.
    call ("regions.move", juce::String (R"({"regionId": ")") + done["regionId"].toString() + R"(", "startTicks": 2000})");
    const auto after = pushesOf ("regionListV2");
    ASSERT_FALSE (after.empty());
    EXPECT_FALSE (compact (after.back()).contains ("rec_1"));
}

TEST_F (AudioTake, RegionShiftMovesTheClipOnceAcrossRetries)
{
    // An idle armed MIDI track keeps the attempts going for two seconds.
    addVox();
    // Nothing is played on it, so it has no result to report, and it gets its own completion at
    // the end.
    call ("tracks.create", R"({"type": "midi", "name": "Keys", "id": "2"})");
    call ("tracks.setArm", R"({"trackId": "1", "armed": true})");
    call ("tracks.setArm", R"({"trackId": "2", "armed": true})");
    // The shift is 12 ms but the take starts at 5 ms. The full shift would lead to -7 ms, so the
    // start is expected at 0.
    w.window.recordLatencyAdjustmentMs = [] { return 12.0; };
    call ("transport.seek", R"({"millis": 5})");

    ASSERT_TRUE (static_cast<bool> (call ("recording.start")["isRecording"]));
    pumpUntil (1.0);
    // Read before the stop, since the attempts are timed on the real millisecond counter and not
    // on the window's clock.
    const auto started = juce::Time::getMillisecondCounter();
    call ("recording.stop");
    // Sent while the attempts are still going on; it must neither restart them nor add a
    // completion.
    EXPECT_EQ (compact (call ("recording.stop")["isRecording"]), "false") << "a second stop changes nothing";

    const auto completions = waitForCompletions (2);
    ASSERT_EQ (completions.size(), 2u);
    EXPECT_GE (juce::Time::getMillisecondCounter() - started, 1900u) << "the attempts ran their course";
    // The MIDI track comes second, with both lists empty and neither a region nor a file.
    EXPECT_EQ (compact (completions[1]), R"({"wasDiscarded":false,"trackId":2,"createdRegionIds":[],"changedRegionIds":[]})");

    const auto region = call ("regions.getAll")[0];
    EXPECT_EQ (compact (region["start"]["millis"]), "0") << "moved earlier once, not before 0";
    // Only the position moves. If the part before 0 were cut off, or if each retry moved the clip
    // again, the end would no longer lie at the file's length.
    EXPECT_NEAR (static_cast<double> (region["end"]["millis"]), static_cast<double> (completions[0]["durationSec"]) * 1000.0, 1.0e-6)
        << "its length (the file's) kept";
}

TEST_F (AudioTake, DiscardAndTheStopsThatFinishATakeFirst)
{
    addVox();
    call ("tracks.setArm", R"({"trackId": "1", "armed": true})");

    // Discard: exactly one push, no region, no file.
    ASSERT_TRUE (static_cast<bool> (call ("recording.start")["isRecording"]));
    pumpUntil (0.5);
    // Cleared after recording, so that what is counted comes from the discard alone.
    w.pushes.clear();
    call ("recording.discard");
    const auto discarded = pushesOf ("recordingComplete");
    ASSERT_EQ (discarded.size(), 1u);
    EXPECT_EQ (compact (discarded[0]), R"({"wasDiscarded":true})");
    EXPECT_EQ (call ("regions.getAll").size(), 0);
    // The warning about silence belongs to a take that is kept; a discarded one must not raise it.
    for (const auto& warning : pushesOf ("recordingWarning"))
        EXPECT_NE (warning["code"].toString(), "silent-take");

    // "transport.play", a second "recording.start" and "transport.stop" each give the running
    // take its region.
    for (const auto* method : { "transport.play", "recording.start", "transport.stop" })
    {
        w.pushes.clear();
        // Brings the transport to rest whatever command ended the round before, so that the start
        // below begins a take.
        call ("transport.stop");
        ASSERT_TRUE (static_cast<bool> (call ("recording.start")["isRecording"])) << method;
        pumpUntil (0.4);
        const auto reply = call (method);
        EXPECT_FALSE (static_cast<bool> (reply["isRecording"])) << method;
        // The pushes were cleared at the top of the round, so one completion here belongs to this
        // take.
        const auto completions = waitForCompletions (1);
        ASSERT_EQ (completions.size(), 1u) << method;
        // Each take covers the one before: its region is the track's only one.
        const auto regions = call ("regions.getAll");
        ASSERT_EQ (regions.size(), 1) << method;
        EXPECT_EQ (regions[0]["id"], completions[0]["regionId"]) << method;
    }

    EXPECT_EQ (compact (call ("recording.stop")["isRecording"]), "false") << "a stop without a take answers the state";
}

TEST_F (AudioTake, LivePeakIntervalIsReadLeniently)
{
    addVox();
    call ("tracks.setArm", R"({"trackId": "1", "armed": true})");

    struct Case
    {
        const char* params;
        double intervalMs;
    };
    // Text and a negative number fall back to 20 ms, as does leaving the value out. A number that
    // is too large is limited to 1000 ms instead.
    const Case cases[] = { { R"({"peakIntervalMs": "abc"})", 20.0 }, { R"({"peakIntervalMs": -5})", 20.0 }, { R"({"peakIntervalMs": 1e12})", 1000.0 }, { "{}", 20.0 } };
    for (const auto& c : cases)
    {
        ASSERT_TRUE (static_cast<bool> (call ("recording.start", c.params)["isRecording"])) << c.params;
        EXPECT_EQ (w.window.getRecordingManager().getPeakIntervalMs(), c.intervalMs) << c.params;
        // Needed before the next row, because a start while a take runs would end that take and
        // not read the new interval.
        call ("recording.discard");
    }
}

TEST_F (MidiTake, KeyboardNotesBecomeARegionAndAWaitingTakeStartsOnTheFirstNote)
{
    call ("tracks.create", R"({"type": "midi", "name": "Keys", "id": "2"})");
    // No input is routed to the track. Being armed is enough for the on-screen keyboard to reach
    // it.
    call ("tracks.setArm", R"({"trackId": "2", "armed": true})");

    ASSERT_TRUE (static_cast<bool> (call ("recording.start")["isRecording"]));
    // 0.5 s is tick 960. The note is held until 1.0 s, another 960 ticks, and the take ends at 2.0
    // s, tick 3840.
    pumpUntil (0.5);
    call ("midi.virtualNoteOn", R"({"pitch": 60, "velocity": 90})");
    pumpUntil (1.0);
    call ("midi.virtualNoteOff", R"({"pitch": 60})");
    pumpUntil (2.0);
    call ("recording.stop");

    auto completions = waitForCompletions (1);
    ASSERT_EQ (completions.size(), 1u);
    EXPECT_EQ (completions[0]["isAudio"], juce::var (false));
    ASSERT_EQ (completions[0]["createdRegionIds"].size(), 1) << compact (completions[0]);
    auto regions = call ("regions.getAll");
    ASSERT_EQ (regions.size(), 1);
    EXPECT_EQ (compact (regions[0]["start"]["ticks"]), "0");
    // The take stops at a block edge and not exactly at 2.0 s, hence the tolerance of one block,
    // 10.24 ticks. The start is exact.
    EXPECT_NEAR (static_cast<double> (regions[0]["end"]["ticks"]), 3840.0, 11.0);
    auto notes = regions[0]["midiNotes"];
    ASSERT_EQ (notes.size(), 1) << compact (regions[0]);
    EXPECT_EQ (static_cast<int> (notes[0]["pitch"]), 60);
    EXPECT_EQ (static_cast<int> (notes[0]["velocity"]), 90);
    EXPECT_NEAR (static_cast<double> (notes[0]["startTicks"]), 960.0, 11.0);
    EXPECT_NEAR (static_cast<double> (notes[0]["durationTicks"]), 960.0, 11.0);
    EXPECT_EQ (notes[0]["id"].toString().length(), 16);

    // Waiting for the first note: the keyboard's note starts the take at its position, clamped.
    w.pushes.clear();
    // The setting stays on for later starts; it is read by the start below.
    call ("recording.setMidiRecordSettings", R"({"waitForNote": true})");
    call ("transport.seek", R"({"ticks": 7680})");
    const auto waiting = call ("recording.start");
    EXPECT_TRUE (static_cast<bool> (waiting["isWaitingForNote"])) << compact (waiting);
    // The transport must stand still while waiting, otherwise the first note would not be at the
    // position that was chosen.
    EXPECT_FALSE (static_cast<bool> (waiting["isPlaying"]));
    // Dropped so that a playing state found below can only come from the note.
    w.pushes.clear();
    // Both values are outside the range of a note: pitch 200 is limited to 127, and velocity 0,
    // which in MIDI means a release, is raised to 1.
    call ("midi.virtualNoteOn", R"({"pitch": 200, "velocity": 0})");
    bool pushedPlaying = false;
    for (const auto& state : pushesOf ("transportState"))
        pushedPlaying = pushedPlaying || static_cast<bool> (state["isPlaying"]);
    EXPECT_TRUE (pushedPlaying) << "the note started the transport";
    pumpUntil (4.5);
    // The release names the limited pitch, since 127 is the note that is sounding.
    call ("midi.virtualNoteOff", R"({"pitch": 127})");
    pumpUntil (5.0);
    w.pushes.clear();
    call ("recording.stop");
    completions = waitForCompletions (1);
    ASSERT_EQ (completions.size(), 1u);
    const auto id = completions[0]["regionId"].toString();
    regions = call ("regions.getAll");
    juce::var made;
    // The region of the first take is still in the list, so the new one is found by the id in its
    // completion.
    for (int i = 0; i < regions.size(); ++i)
        if (regions[i]["id"].toString() == id)
            made = regions[i];
    ASSERT_TRUE (made.isObject()) << compact (regions);
    EXPECT_EQ (compact (made["start"]["ticks"]), "7680");
    notes = made["midiNotes"];
    ASSERT_EQ (notes.size(), 1) << compact (made);
    EXPECT_EQ (static_cast<int> (notes[0]["pitch"]), 127);
    EXPECT_EQ (static_cast<int> (notes[0]["velocity"]), 1);
    // Exact and without a tolerance: the note itself started the take, so it cannot lie a block
    // later.
    EXPECT_EQ (static_cast<double> (notes[0]["startTicks"]), 0.0);
}
TEST_F (InputCapture, WritesTheInputToANumberedPrivateFileAndRefusesWhatItMustNot)
{
    const auto folder = AuxiliaryInputCapture::capturesFolder();
    // Emptied first, because the file names checked below depend on which ones are free.
    folder.deleteRecursively();

    ASSERT_TRUE (static_cast<bool> (call ("inputCapture.begin")["success"]));
    EXPECT_EQ (errorOf (call ("inputCapture.begin")), "INVALID_STATE: An input capture is already active");
    addVox();
    call ("tracks.setArm", R"({"trackId": "1", "armed": true})");
    // Vox is armed and has an input, so the running capture is the one reason left to refuse.
    EXPECT_EQ (errorOf (call ("recording.start")), "INVALID_STATE: Finish the active Peltra input capture before recording to the timeline");

    // Taken after the capture began and before anything is pumped: the number of the first sample
    // the file should hold.
    const auto first = device().getNumBlocksPumped() * block;
    // 187 × 256 = 47872, and the half block adds 128 to reach 48000 samples, exactly 1000 ms.
    device().pump (187, block);
    device().pump (1, 128);   // 48000 samples

    // The level while it runs: the loudest sample since the last reading, then nothing new.
    const auto level = call ("inputCapture.getLevel");
    EXPECT_TRUE (static_cast<bool> (level["active"]));
    EXPECT_EQ (static_cast<double> (level["durationMs"]), 1000.0);
    // The first samples of channel 0 are the loudest, just under 0.5 in size, because the counter
    // starts at -0.5 and rises towards 0.
    EXPECT_NEAR (static_cast<double> (level["peak"]), 0.5, 1.0e-3) << compact (level);
    // Reading the level resets it, and no block was pumped in between, so nothing is left to
    // report.
    EXPECT_EQ (static_cast<double> (call ("inputCapture.getLevel")["peak"]), 0.0);

    const auto capture = call ("inputCapture.finish");
    EXPECT_FALSE (static_cast<bool> (call ("inputCapture.getLevel")["active"]));
    const juce::File file (capture["filePath"].toString());
    // The texts are compared whole, so the names, the order and the types of the fields count too.
    // The size is taken from the file on disk.
    EXPECT_EQ (compact (capture), compact (params ({ { "filePath", folder.getChildFile ("input-capture.wav").getFullPathName() },
                                                     { "durationMs", 1000.0 },
                                                     { "sampleRate", 48000.0 },
                                                     { "channelCount", 2 },
                                                     { "sizeBytes", file.getSize() },
                                                     { "mimeType", "audio/wav" },
                                                     { "fileName", "input-capture.wav" } })));
    // Undoes the 24-bit layout as for the take, here on the first of two columns. The expected run
    // starts at the first sample with no round trip added: a capture has no timeline position to
    // be lined up with.
    const auto check = testing::runPython ({ "-c", R"(
import sys, numpy as np, scipy.io.wavfile as w
rate, x = w.read(sys.argv[1])
counter = (x[:, 0].astype(np.int64) >> 8) + 4194304
expected = (np.arange(len(x), dtype=np.int64) + int(sys.argv[2])) % 8388608
print(len(x), int(np.count_nonzero(counter != expected)))
)", file.getFullPathName(), juce::String (first) });
    ASSERT_TRUE (check.succeeded()) << check.errors;
    EXPECT_EQ (check.output.trim(), "48000 0");
    EXPECT_EQ (errorOf (call ("inputCapture.finish")), "INVALID_STATE: No native input capture is active");

    // The next capture takes the next free name; a cancelled one leaves nothing.
    ASSERT_TRUE (static_cast<bool> (call ("inputCapture.begin")["success"]));
    // The file exists as soon as the capture begins, so its name is taken before any audio
    // arrives.
    EXPECT_TRUE (folder.getChildFile ("input-capture (2).wav").existsAsFile());
    EXPECT_TRUE (static_cast<bool> (call ("inputCapture.cancel")["success"]));
    EXPECT_FALSE (folder.getChildFile ("input-capture (2).wav").existsAsFile());
    // After a cancel there is nothing to finish, just as after a finish.
    EXPECT_EQ (errorOf (call ("inputCapture.finish")), "INVALID_STATE: No native input capture is active");

    // A take running refuses a capture.
    ASSERT_TRUE (static_cast<bool> (call ("recording.start")["isRecording"]));
    EXPECT_EQ (errorOf (call ("inputCapture.begin")), "INVALID_STATE: Stop timeline recording before capturing an Peltra sample");
    // Ends the take, so that the refusals below come from the folder and not from a recording.
    call ("recording.discard");

    // A file, or a link, planted where the folder belongs is not written through.
    folder.deleteRecursively();
    // A plain file now has the folder's name, so the folder cannot be created.
    ASSERT_TRUE (folder.replaceWithText ("not a folder"));
    EXPECT_EQ (errorOf (call ("inputCapture.begin")), "INVALID_STATE: Could not create the native input capture directory");
    folder.deleteFile();
    const auto elsewhere = testing::makeTempFolder ("capture-elsewhere");
    // The link is made at the capture folder's path and leads to the other folder, which exists
    // and could be written to.
    ASSERT_TRUE (elsewhere.createSymbolicLink (folder, true));
    EXPECT_EQ (errorOf (call ("inputCapture.begin")), "INVALID_STATE: Could not create the native input capture directory");
    // The refusal alone would not show that nothing was written before it, so the target is looked
    // at as well.
    EXPECT_EQ (elsewhere.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    // Removes the link itself, before the folder it leads to goes.
    folder.deleteFile();
    elsewhere.deleteRecursively();
}
TEST_F (Retrospective, KeepsWhatWasPlayedWhilePlayingForThirtySecondsAndComposesItOnce)
{
    call ("tracks.create", R"({"type": "midi", "name": "Keys", "id": "2"})");
    call ("tracks.setArm", R"({"trackId": "2", "armed": true})");
    auto& recorder = w.window.getRecordingManager();

    // Stopped: nothing is kept.
    call ("midi.virtualNoteOn", R"({"pitch": 62})");
    call ("midi.virtualNoteOff", R"({"pitch": 62})");
    EXPECT_EQ (recorder.getRetrospectiveEventCount(), 0u);

    call ("transport.play");
    // The targets are given in ticks over 1920 ticks per second: the note lies from tick 1000 to
    // tick 1500.
    pumpUntil (1000.0 / 1920.0);
    call ("midi.virtualNoteOn", R"({"pitch": 60, "velocity": 80})");
    pumpUntil (1500.0 / 1920.0);
    call ("midi.virtualNoteOff", R"({"pitch": 60})");
    call ("transport.stop");

    const auto applied = call ("recording.applyRetrospective", R"({"trackId": "2"})");
    ASSERT_EQ (applied["createdRegionIds"].size(), 1) << compact (applied);
    EXPECT_EQ (applied["changedRegionIds"].size(), 0);
    const auto region = call ("regions.getAll")[0];
    EXPECT_EQ (compact (region["start"]["ticks"]), "0");
    // The note covers 500 ticks but the region goes from 0 to 3840, the whole first bar of four
    // beats of 960 ticks.
    EXPECT_EQ (compact (region["end"]["ticks"]), "3840");
    ASSERT_EQ (region["midiNotes"].size(), 1) << compact (region);
    EXPECT_NEAR (static_cast<double> (region["midiNotes"][0]["startTicks"]), 1000.0, 11.0);
    EXPECT_NEAR (static_cast<double> (region["midiNotes"][0]["durationTicks"]), 500.0, 11.0);
    // Applying uses up what was kept, so a second call cannot place the same notes twice.
    EXPECT_EQ (compact (call ("recording.applyRetrospective", R"({"trackId": "2"})")), R"({"empty":true})");

    // Older than 30 s on the window's clock: gone. A flood keeps at most 100,000 events.
    call ("transport.play");
    pumpUntil (0.1);
    call ("midi.virtualNoteOn", R"({"pitch": 64})");
    EXPECT_EQ (recorder.getRetrospectiveEventCount(), 1u);
    // One millisecond past the 30 s on the window's clock. The note counted above is then too old
    // to be kept.
    w.clock.advance (30001);
    const auto controller = *MidiInputTap::Event::fromMessage (juce::MidiMessage::controllerEvent (1, 1, 64), true, 0);
    // Fed straight to the recorder, as 200000 commands would take long. The count has to stop at
    // the limit and not grow with the input.
    for (int i = 0; i < 200000; ++i)
        recorder.bufferRetrospective (controller, 100.0);
    EXPECT_EQ (recorder.getRetrospectiveEventCount(), RecordingManager::maxRetrospectiveEvents);
    // Now the flood is too old as well, although the clock has not moved by itself and no new
    // event came after it.
    w.clock.advance (30001);
    call ("transport.stop");
    EXPECT_EQ (compact (call ("recording.applyRetrospective", R"({"trackId": "2"})")), R"({"empty":true})");
}
TEST_F (AudioTake, CountInPunchAndSeekPlaceTheTake)
{
    addVox();
    call ("tracks.setArm", R"({"trackId": "1", "armed": true})");
    auto& recorder = w.window.getRecordingManager();
    auto& transport = engine.getEdit()->getTransport();
    // Calls the count-in tick by hand after each block, so the end of the count-in is seen within
    // one block of where it happens.
    const auto pumpCountingIn = [&] (double until)
    {
        for (int i = 0; i < 100000 && transport.getPosition().inSeconds() < until - 1.0e-9; ++i)
        {
            device().pump (1, block);
            recorder.countInTick();
        }
    };
    // The starts of all regions as one text, which is empty when there is no region.
    const auto regionStarts = [&]
    {
        juce::StringArray starts;
        const auto all = call ("regions.getAll");
        for (int i = 0; i < all.size(); ++i)
            starts.add (compact (all[i]["start"]["ticks"]));
        return starts.joinIntoString (" ");
    };

    // From rest at 2.0 s with a one-bar count-in: the state holds the start while counting in.
    call ("transport.setCountIn", R"({"enabled": true})");
    call ("transport.seek", R"({"ticks": 3840})");
    const auto counting = call ("recording.start");
    EXPECT_TRUE (static_cast<bool> (counting["isCountingIn"])) << compact (counting);
    // The audio already runs through the count-in, but the page is told the position where
    // recording will begin, 3840 ticks or 2.0 s.
    EXPECT_EQ (compact (counting["position"]["ticks"]), "3840");
    device().pump (10, block);
    recorder.countInTick();
    EXPECT_EQ (compact (call ("transport.getState")["position"]["ticks"]), "3840");
    // 2.25 s is 108000 samples, and the round trip makes it 108128. Divided by the 960 samples of
    // a bucket that is 112.6, and only whole buckets are skipped.
    EXPECT_EQ (recorder.getPeakAlignmentSkipBuckets (voxKey()), 112) << "2.25 s of count-in and the round trip";

    // Stopped during the count-in: back at the start, no take.
    call ("recording.stop");
    // Called for the wait alone; the stop is finished once its completion has been pushed.
    waitForCompletions (1);
    EXPECT_EQ (compact (call ("transport.getState")["position"]["ticks"]), "3840");
    EXPECT_EQ (regionStarts(), "");

    // A seek during the count-in moves the take there, without another count-in.
    w.pushes.clear();
    call ("transport.seek", R"({"ticks": 3840})");
    ASSERT_TRUE (static_cast<bool> (call ("recording.start")["isCountingIn"]));
    // About 107 ms, well inside the count-in, so the seek below arrives while the take has not
    // begun.
    device().pump (20, block);
    recorder.countInTick();
    call ("transport.seek", R"({"ticks": 7680})");
    EXPECT_EQ (compact (call ("transport.getState")["position"]["ticks"]), "7680");
    // Half a second past the new start at 4.0 s. The watch has to be over by then, and the stop
    // leaves a region that starts at 7680.
    pumpCountingIn (4.5);
    EXPECT_FALSE (recorder.isCountInWatching());
    call ("recording.stop");
    waitForCompletions (1);
    EXPECT_EQ (regionStarts(), "7680");

    // While playing, Record punches in at once; a range that does not loop ends the take.
    call ("transport.setCountIn", R"({"enabled": false})");
    call ("transport.setLoop", R"({"startTicks": 1920, "endTicks": 5760})");
    // Setting a range can leave looping on, and with looping on the take would go on at the range
    // end.
    call ("transport.setLoopEnabled", R"({"enabled": false})");
    call ("transport.seek", R"({"ticks": 960})");
    call ("transport.play");
    // 1.0 s is tick 1920, the start of the range, and playback passes it without stopping. Record
    // is pressed there.
    pumpUntil (1.0);
    w.pushes.clear();
    ASSERT_TRUE (static_cast<bool> (call ("recording.start")["isRecording"]));
    EXPECT_FALSE (static_cast<bool> (call ("transport.getState")["isCountingIn"]));
    // From 1.0 s to the range end at 3.0 s is 375 blocks, about 188 rounds. The 2000 only keeps a
    // failure from running without end.
    for (int i = 0; i < 2000 && recorder.isTakeActive(); ++i)
    {
        device().pump (2, block);
        // The end of the range is noticed on a window tick, so the ticks run along with the audio,
        // two blocks to each.
        w.window.timerCallback();
    }
    EXPECT_FALSE (recorder.isTakeActive());
    const auto ends = pushesOf ("selectionEnd");
    ASSERT_EQ (ends.size(), 1u);
    // Unlike plain playback, which reports nothing at the end of a range that does not loop, a
    // take that ends there is reported.
    EXPECT_EQ (compact (ends[0]), R"({"wasRecording":true,"willLoop":false})");
    waitForCompletions (1);
    const auto all = call ("regions.getAll");
    juce::var punched;
    // The region of the earlier take at 7680 is still there, so the new one is picked by its
    // start, within a block.
    for (int i = 0; i < all.size(); ++i)
        if (std::abs (static_cast<double> (all[i]["start"]["ticks"]) - 1920.0) < 11.0)
            punched = all[i];
    ASSERT_TRUE (punched.isObject()) << compact (all);
    EXPECT_NEAR (static_cast<double> (punched["end"]["ticks"]), 5760.0, 11.0);
}
TEST_F (AudioTake, ATakeWaitingForItsFirstNotePushesNoPeaksOfTheTakeBefore)
{
    addVox();
    call ("tracks.setArm", R"({"trackId": "1", "armed": true})");
    // This first take leaves live peaks behind, which is what the waiting take must not show as
    // its own.
    ASSERT_TRUE (static_cast<bool> (call ("recording.start")["isRecording"]));
    pumpUntil (0.5);
    call ("recording.stop");
    waitForCompletions (1);

    call ("recording.setMidiRecordSettings", R"({"waitForNote": true})");
    w.pushes.clear();
    // Only an audio track is armed, and the take still waits for a note.
    EXPECT_TRUE (static_cast<bool> (call ("recording.start")["isWaitingForNote"]));
    // Called directly, so the list is pushed at a known moment while the take waits.
    w.window.pushRegionListWithLiveTakes();
    for (const auto& list : pushesOf ("regionListV2"))
        EXPECT_FALSE (compact (list).contains ("peaksDelta")) << compact (list);
    call ("recording.stop");
}

//==============================================================================
namespace
{
/** Pumps until the transport's unlooped position reaches `seconds`. */
void pumpUnloopedUntil (RecordingWindow& f, double seconds)
{
    // The ordinary position jumps back at the loop end and would never reach a target such as 10.5
    // s in a loop that ends at 6 s. The unlooped one keeps rising through the passes.
    auto& transport = f.engine.getEdit()->getTransport();
    for (int i = 0; i < 100000; ++i)
    {
        // Read again before each block. As long as there is no playback context the target counts
        // as not reached.
        auto* context = transport.getCurrentPlaybackContext();
        if (context != nullptr && context->getUnloopedPosition() >= seconds - 1.0e-9)
            return;
        f.device().pump (1, block);
    }
}

/** A keyboard note over unlooped seconds [from, to). */
void playKey (RecordingWindow& f, int pitch, double from, double to)
{
    // Both times are targets for whole blocks, so a note begins and ends up to one block late.
    pumpUnloopedUntil (f, from);
    f.call ("midi.virtualNoteOn", R"({"velocity": 90, "pitch": )" + juce::String (pitch) + "}");
    pumpUnloopedUntil (f, to);
    f.call ("midi.virtualNoteOff", R"({"pitch": )" + juce::String (pitch) + "}");
}

/** A physical MIDI input "Test Keys" of the test's own (fed as its MIDI thread would be)
    routed to the armed MIDI track "Keys" (id 2), and a take started at the start of the loop
    [2 s, 6 s); null when it did not start. */
std::shared_ptr<audioengine::PhysicalMidiInputDevice> recordLoopFromHardwareKeys (RecordingWindow& f)
{
    auto& devices = f.engine.getEngine().getDeviceManager();
    auto hardware = std::make_shared<audioengine::PhysicalMidiInputDevice> ("Test Keys", "test-keys");
    // Looked up before the list is replaced, because the replacement has to contain it: the
    // on-screen keyboard's notes are needed along with the hardware's in one test.
    const auto allMidiIns = devices.findMidiInputDeviceForID (audioengine::VirtualMidiInputDevice::allMidiInsID);
    hardware->setEnabled (true);
    devices.setMidiInputDevices ({ hardware, allMidiIns });
    f.engine.enableAllMidiInputDevices();
    // The next line uses the playback context without a check, so it has to exist first.
    f.engine.getEdit()->getTransport().ensureContextAllocated();
    f.engine.getEdit()->getTransport().getCurrentPlaybackContext()->updateInputs();
    f.engine.refreshInputDevicesAndAssignments();
    f.call ("tracks.create", R"({"type": "midi", "name": "Keys", "id": "2"})");
    // The track is routed by the device's name, not by its id "test-keys".
    f.call ("tracks.setInputRouting", R"({"trackId": "2", "routing": {"type": "midi", "sourceId": "Test Keys"}})");
    f.call ("tracks.setArm", R"({"trackId": "2", "armed": true})");
    // 3840 ticks is 2 s and 11520 is 6 s, so a pass lasts 4 s or 7680 ticks.
    f.call ("transport.setLoop", R"({"startTicks": 3840, "endTicks": 11520})");
    f.call ("transport.seek", R"({"ticks": 3840})");
    const auto started = f.call ("recording.start");
    EXPECT_TRUE (static_cast<bool> (started["isRecording"])) << compact (started);
    // The device is handed to the caller, who feeds notes into it; a null tells the test to stop
    // before it does.
    return static_cast<bool> (started["isRecording"]) ? hardware : nullptr;
}

/** A hardware note over unlooped seconds [from, to). */
void playHardware (RecordingWindow& f, audioengine::PhysicalMidiInputDevice& input, int pitch, double from, double to)
{
    pumpUnloopedUntil (f, from);
    // The cast chooses the overload that takes a velocity from 0 to 127; a plain integer would fit
    // the float version equally well and not compile.
    input.handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOn (1, pitch, (juce::uint8) 100));
    pumpUnloopedUntil (f, to);
    input.handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOff (1, pitch));
}

/** "pitch@start+length" of each note of a list, in its order, ticks rounded. */
juce::String notesText (const juce::var& notes)
{
    juce::StringArray texts;
    // A note of pitch 60 from tick 960.4 with a length of 959.8 becomes "60@960+960".
    for (int i = 0; i < notes.size(); ++i)
        texts.add (notes[i]["pitch"].toString() + "@" + juce::String (juce::roundToInt (static_cast<double> (notes[i]["startTicks"]))) + "+"
                   + juce::String (juce::roundToInt (static_cast<double> (notes[i]["durationTicks"]))));
    return texts.joinIntoString (" ");
}

/** The region of that id in the native list (void when absent). */
juce::var regionOf (RecordingWindow& f, const juce::String& id)
{
    // Asks for the list again on each call, so a region changed since the last call is seen in its
    // new state.
    const auto all = f.call ("regions.getAll");
    for (int i = 0; i < all.size(); ++i)
        if (all[i]["id"].toString() == id)
            return all[i];
    return {};
}
} // namespace

// The loop is bars 2 to 3 (2 s to 6 s at 120 bpm); a pass is 4 s of unlooped time from 2 s.
TEST_F (LoopPass, ReplaceKeepsEveryPassAsATakeOfOneRegionOverTheLoop)
{
    call ("tracks.create", R"({"type": "midi", "name": "Keys", "id": "2"})");
    call ("tracks.setArm", R"({"trackId": "2", "armed": true})");
    call ("transport.setLoop", R"({"startTicks": 3840, "endTicks": 11520})");
    call ("transport.seek", R"({"ticks": 3840})");
    ASSERT_TRUE (static_cast<bool> (call ("recording.start")["isRecording"]));

    playKey (*this, 60, 2.5, 3.0);
    // 5.5 s is 3.5 s into the pass, tick 6720, and the loop end cuts the note at 7680. The rest,
    // from 6.0 s to 6.5 s, is tick 0 to 960 of the next pass.
    playKey (*this, 67, 5.5, 6.5);    // held across the loop end
    playKey (*this, 62, 6.5, 7.0);
    // 10.5 s lies 0.5 s into the third pass, which runs from 10 s to 14 s, so this note is at tick
    // 960 again.
    playKey (*this, 64, 10.5, 11.0);
    pumpUnloopedUntil (*this, 14.0);
    call ("recording.stop");

    const auto completions = waitForCompletions (1);
    ASSERT_EQ (completions.size(), 1u);
    ASSERT_EQ (completions[0]["createdRegionIds"].size(), 1) << compact (completions[0]);
    // The length of the loop, not the 12 s that were played, since the passes lie on top of each
    // other.
    EXPECT_EQ (static_cast<double> (completions[0]["durationSec"]), 4.0);
    const auto region = regionOf (*this, completions[0]["regionId"].toString());
    ASSERT_TRUE (region.isObject());
    EXPECT_EQ (compact (region["start"]["ticks"]), "3840");
    EXPECT_EQ (compact (region["end"]["ticks"]), "11520");
    // Takes are counted from 0, so 2 is the third and last pass.
    EXPECT_EQ (static_cast<int> (region["activeMidiTake"]), 2);

    // Each pass's notes from the loop start; the held note ends exactly at the loop end and
    // goes on from the loop start in the next take. Keyboard notes land within a block.
    const auto takes = region["midiTakes"];
    ASSERT_EQ (takes.size(), 3) << compact (region);
    // One text for each pass, written as pitch, start and length, with the start counted from the
    // loop start.
    const char* expected[] = { "60@960+960 67@6720+960", "67@0+960 62@960+960", "64@960+960" };
    for (int t = 0; t < 3; ++t)
    {
        const auto notes = takes[t]["midiNotes"];
        const auto wanted = juce::StringArray::fromTokens (expected[t], " ", "");
        // The sizes must agree before the loop, which reads both lists with the same index.
        ASSERT_EQ (notes.size(), wanted.size()) << t << ": " << notesText (notes);
        for (int i = 0; i < notes.size(); ++i)
        {
            // "60@960+960" is split at both signs into "60", "960" and "960".
            const auto parts = juce::StringArray::fromTokens (wanted[i], "@+", "");
            EXPECT_EQ (notes[i]["pitch"].toString(), parts[0]) << t << ": " << notesText (notes);
            EXPECT_NEAR (static_cast<double> (notes[i]["startTicks"]), parts[1].getDoubleValue(), 11.0) << t << ": " << notesText (notes);
            EXPECT_NEAR (static_cast<double> (notes[i]["durationTicks"]), parts[2].getDoubleValue(), 11.0) << t << ": " << notesText (notes);
        }
    }
    // The cut is made at the loop end itself, 11520 - 3840 = 7680, and not at a block edge, so
    // both sides of it are checked without a tolerance.
    EXPECT_EQ (static_cast<double> (takes[0]["midiNotes"][1]["startTicks"]) + static_cast<double> (takes[0]["midiNotes"][1]["durationTicks"]), 7680.0);
    EXPECT_EQ (static_cast<double> (takes[1]["midiNotes"][0]["startTicks"]), 0.0);
    EXPECT_EQ (notesText (region["midiNotes"]), notesText (takes[2]["midiNotes"])) << "the last take plays";

    // Another take can be chosen; the region then plays its notes.
    call ("regions.selectMidiTake", R"({"takeIndex": 0, "regionId": ")" + region["id"].toString() + "\"}");
    EXPECT_EQ (notesText (regionOf (*this, region["id"].toString())["midiNotes"]), notesText (takes[0]["midiNotes"]));
}

TEST_F (LoopPass, AHardwareInputsPassesBecomeTakesJoinedByTheKeyboardsNotesOfEachPass)
{
    auto hardware = recordLoopFromHardwareKeys (*this);
    ASSERT_NE (hardware, nullptr);
    const auto play = [&] (int pitch, double from, double to) { playHardware (*this, *hardware, pitch, from, to); };
    play (60, 2.5, 3.0);
    play (62, 6.5, 7.0);
    // Played on the on-screen keyboard 1.5 s into the second pass, tick 2880. It must end up in
    // the same take as the hardware's note and not in a take of its own.
    playKey (*this, 72, 7.5, 8.0);
    play (64, 10.5, 11.0);
    pumpUnloopedUntil (*this, 14.0);
    call ("recording.stop");

    const auto completions = waitForCompletions (1);
    ASSERT_EQ (completions.size(), 1u);
    const auto region = regionOf (*this, completions[0]["regionId"].toString());
    const auto takes = region["midiTakes"];
    ASSERT_EQ (takes.size(), 3) << compact (region);
    juce::StringArray pitches;
    for (int t = 0; t < takes.size(); ++t)
    {
        juce::StringArray inTake;
        for (int i = 0; i < takes[t]["midiNotes"].size(); ++i)
            inTake.add (takes[t]["midiNotes"][i]["pitch"].toString());
        pitches.add (inTake.joinIntoString (" "));
    }
    // The bars separate the takes: the second pass holds the notes of both inputs, ordered by
    // start.
    EXPECT_EQ (pitches.joinIntoString (" | "), "60 | 62 72 | 64") << compact (takes);
    EXPECT_NEAR (static_cast<double> (takes[0]["midiNotes"][0]["startTicks"]), 960.0, 11.0) << compact (takes[0]);
    EXPECT_NEAR (static_cast<double> (takes[1]["midiNotes"][1]["startTicks"]), 2880.0, 11.0) << compact (takes[1]);
    // The region with its takes is all that remains of what the engine recorded for the hardware
    // input.
    EXPECT_EQ (call ("regions.getAll").size(), 1) << "no engine clip is left";
}

TEST_F (LoopPass, MergeComposesEachPassIntoTheRegionsAsItFinishes)
{
    call ("tracks.create", R"({"type": "midi", "name": "Keys", "id": "2"})");
    call ("tracks.setArm", R"({"trackId": "2", "armed": true})");
    // Set before the start. Merging puts the notes of the passes into one list and does not keep
    // them as takes.
    call ("recording.setMidiRecordSettings", R"({"merge": true})");
    call ("transport.setLoop", R"({"startTicks": 3840, "endTicks": 11520})");
    call ("transport.seek", R"({"ticks": 3840})");
    ASSERT_TRUE (static_cast<bool> (call ("recording.start")["isRecording"]));
    auto& recorder = w.window.getRecordingManager();
    // The timer runs, but the test calls its tick itself, so each commit is tied to a position
    // reached by pumping.
    EXPECT_TRUE (recorder.isLoopPassTimerRunning());

    const auto regionsText = [this]
    {
        juce::StringArray texts;
        const auto all = call ("regions.getAll");
        for (int i = 0; i < all.size(); ++i)
            texts.add (all[i]["start"]["ticks"].toString() + "-" + all[i]["end"]["ticks"].toString() + ": " + notesText (all[i]["midiNotes"]));
        return texts.joinIntoString (" | ");
    };

    // The pass being played shows its finished notes; a held one is not written yet.
    playKey (*this, 60, 2.5, 3.0);
    // 72 goes down at 3.5 s and is still held at the tick below. It has no length yet, so it is
    // left out.
    pumpUnloopedUntil (*this, 3.5);
    call ("midi.virtualNoteOn", R"({"pitch": 72})");
    recorder.loopPassTick();
    EXPECT_TRUE (regionsText().contains ("60@")) << regionsText();
    EXPECT_FALSE (regionsText().contains ("72@")) << regionsText();
    pumpUnloopedUntil (*this, 4.0);
    call ("midi.virtualNoteOff", R"({"pitch": 72})");

    // Right after the loop end the finished pass waits for late input; then it is committed.
    pumpUnloopedUntil (*this, 6.01);
    const auto before = regionsText();
    recorder.loopPassTick();
    EXPECT_EQ (regionsText(), before);
    // At least 50 ms after the loop end the pass is committed, so the wait for late input is
    // shorter than that.
    pumpUnloopedUntil (*this, 6.05);
    recorder.loopPassTick();
    const auto afterPass0 = call ("regions.getAll");
    ASSERT_EQ (afterPass0.size(), 1) << regionsText();
    // The region covers the whole loop, not just the stretch in which notes were played, and now
    // includes the note released after the earlier tick.
    EXPECT_TRUE (regionsText().startsWith ("3840-11520: 60@")) << regionsText();
    EXPECT_TRUE (regionsText().contains ("72@")) << regionsText();

    // The next passes merge into the same region; the stop reports it once, as created.
    playKey (*this, 62, 6.5, 7.0);
    playKey (*this, 64, 10.5, 11.0);
    pumpUnloopedUntil (*this, 14.0);
    // The third pass has only just ended and is still inside its wait, so the stop has to bring in
    // what this tick leaves out.
    recorder.loopPassTick();
    call ("recording.stop");
    const auto completions = waitForCompletions (1);
    ASSERT_EQ (completions.size(), 1u);
    // The region was created during this take, so later passes that change it must not list it as
    // changed too.
    EXPECT_EQ (compact (completions[0]["createdRegionIds"]), "[\"" + afterPass0[0]["id"].toString() + "\"]") << compact (completions[0]);
    EXPECT_EQ (completions[0]["changedRegionIds"].size(), 0) << compact (completions[0]);
    const auto region = regionOf (*this, afterPass0[0]["id"].toString());
    juce::StringArray pitches;
    for (int i = 0; i < region["midiNotes"].size(); ++i)
        pitches.add (region["midiNotes"][i]["pitch"].toString());
    // Sorted as text, which matches the order of pitch here because each has two digits.
    pitches.sort (false);
    EXPECT_EQ (pitches.joinIntoString (" "), "60 62 64 72") << regionsText();
    EXPECT_EQ (call ("regions.getAll").size(), 1) << regionsText();
}

TEST_F (LoopPass, AHardwareInputsFinishedPassesAreMergedOneByOneWhileItRuns)
{
    // Has to come before the helper below, which starts the take.
    call ("recording.setMidiRecordSettings", R"({"merge": true})");
    auto hardware = recordLoopFromHardwareKeys (*this);
    ASSERT_NE (hardware, nullptr);
    auto& recorder = w.window.getRecordingManager();
    const auto pitchesIn = [this]
    {
        juce::StringArray texts;
        const auto all = call ("regions.getAll");
        for (int i = 0; i < all.size(); ++i)
            for (int n = 0; n < all[i]["midiNotes"].size(); ++n)
                texts.add (all[i]["midiNotes"][n]["pitch"].toString());
        texts.sort (false);
        // The number of regions, a colon and the sorted pitches of all of them, so a leftover clip
        // or a doubled note changes the text.
        return juce::String (all.size()) + ": " + texts.joinIntoString (" ");
    };

    playHardware (*this, *hardware, 60, 2.5, 3.0);
    pumpUnloopedUntil (*this, 6.05);
    recorder.loopPassTick();
    EXPECT_EQ (pitchesIn(), "1: 60") << "pass 0 is in the regions once it is over";
    playHardware (*this, *hardware, 62, 6.5, 7.0);
    playHardware (*this, *hardware, 64, 10.5, 11.0);
    // Held back for two passes: one tick commits both.
    pumpUnloopedUntil (*this, 14.05);
    recorder.loopPassTick();
    EXPECT_EQ (pitchesIn(), "1: 60 62 64");
    // Half a second into a fourth pass with no notes, so the stop ends a pass that adds nothing.
    pumpUnloopedUntil (*this, 14.5);
    call ("recording.stop");

    const auto completions = waitForCompletions (1);
    ASSERT_EQ (completions.size(), 1u);
    EXPECT_EQ (completions[0]["createdRegionIds"].size(), 1) << compact (completions[0]);
    EXPECT_EQ (pitchesIn(), "1: 60 62 64") << "no engine clip is left, nothing twice";
}
} // namespace quillmoor
