// Track measurements through the headless main window: loudness over time against numpy on
// the track's own range bounce, the master's loudness against the mix bounce's analysis and
// ffmpeg, spectra against the numpy reference, listening captures, and the renderer's
// queue, refusals and time-outs; the measured tracks' dependencies and the pruned copy.
#include "app/tests/bounce/BounceBridgeSupport.h"

#include "audioengine/model/AuxSendPlugin.h"
#include "bridge/BridgeWorkerPools.h"
#include "foundation/Folders.h"
#include "render/LoudnessRenderer.h"
#include "render/MeasuredTracks.h"

namespace quillmoor
{
namespace
{
using rendertests::BlockingPlugin;
using testing::compact;
using testing::params;

/** T: a 2 s stereo 1 kHz sine at -6 dBFS (44.1 kHz, 24-bit) from 0 s. */
struct Measuring : testing::BounceBridge
{
    Measuring()
    {
        createTrack ("101", "Tone");
        place ("101", sox ("tone.wav", { "2", "sine", "1000", "gain", "-6" }), 0, 2);
    }

    /** The loudness renderer's time-outs and progress, after moving the clock. */
    void advance (std::int64_t ms)
    {
        // The clock moves first because the timer callback compares its deadlines with it; the
        // drain then delivers replies that the callback posted. Time-outs of minutes are therefore
        // reached without real waiting.
        w.clock.advance (ms);
        w.window.getLoudnessRenderer().timerCallback();
        testing::drainMessageLoop (10);
    }
};
} // namespace

TEST_F (Measuring, LoudnessOverTimeMatchesNumpyAndTheMasterMatchesTheMixBounce)
{
    // Playback is started before the request, so the measurement has to run beside a live
    // transport instead of an idle one. Line order matters: the later isPlaying check means
    // something only if playing began first.
    openPumpedDevice();
    w.call ("transport.play");
    device().pump (8);

    // The ids cover a real track, an unknown one, the master ("999") and a repeat. The repeated
    // "101" gets no second entry, so three results come back in request order. These tests run at
    // 1920 ticks per second, so 3840 ticks are 2 s.
    const auto index = send ("metering.measureTrackLoudness", params ({ { "trackIds", juce::Array<juce::var> { "101", "nope", "999", "101" } },
                                                                          { "startTicks", 0 }, { "endTicks", 3840 }, { "progressToken", "p1" } }));
    // The device and the renderer's timer are both driven by hand here. Each turn pumps audio and
    // then gives the renderer its tick, until the reply has been stored under this index.
    while (! answered (index))
    {
        device().pump (2); // the live transport keeps playing meanwhile
        w.window.getLoudnessRenderer().timerCallback();
    }

    // The reply is a snapshot reference.
    const auto result = readSnapshot (*sent[index]);
    ASSERT_TRUE (result.isObject()) << compact (*sent[index]);

    EXPECT_EQ (result["success"], juce::var (true));
    EXPECT_EQ (static_cast<double> (result["intervalMs"]), 100.0);
    EXPECT_EQ (static_cast<double> (result["startSeconds"]), 0.0);
    EXPECT_EQ (static_cast<double> (result["endSeconds"]), 2.0);
    ASSERT_EQ (result["tracks"].size(), 3);
    // An unknown id costs just its own entry, which carries the error; the tracks around it are
    // still measured and the call as a whole succeeds.
    EXPECT_EQ (compact (result["tracks"][1]), R"({"trackId":"nope","intervalMs":100,"error":"Track nope does not exist"})");
    EXPECT_TRUE (engine.getEdit()->getTransport().isPlaying());

    // Numpy on the track's own range bounce: rms and peak per 100 ms, both channels.
    const auto region = bounce ("bounce.trackRegion", params ({ { "trackId", "101" }, { "startTicks", 0 }, { "endTicks", 3840 }, { "bitDepth", 32 } }));
    // A block of 4410 frames is 100 ms at 44.1 kHz, so 20 blocks fill the 2 s, and the slice drops
    // whatever follows. The samples are used unscaled, which relies on the 32-bit bounce being
    // float with full scale at 1.0. Each printed line holds rms, then peak, taken over both
    // channels together.
    const auto figures = testing::runPython ({ "-c", R"(
import sys, numpy as np, scipy.io.wavfile as w
rate, d = w.read(sys.argv[1]); d = d.astype(np.float64)[:2 * rate]
for b in range(20):
    x = d[b * 4410:(b + 1) * 4410]
    print(20 * np.log10(np.sqrt((x ** 2).mean())), 20 * np.log10(np.abs(x).max()))
)", region["filePath"].toString() });
    ASSERT_TRUE (figures.succeeded()) << figures.errors;
    const auto lines = juce::StringArray::fromLines (figures.output.trim());
    const auto& tone = result["tracks"][0];
    ASSERT_EQ (tone["rmsDb"].size(), 20);
    // Line b of the Python output belongs to interval b of the reply: token 0 is compared with
    // rmsDb and token 1 with peakDb, each within 0.05 dB.
    for (int b = 0; b < 20; ++b)
    {
        const auto expected = juce::StringArray::fromTokens (lines[b], " ", "");
        EXPECT_NEAR (static_cast<double> (tone["rmsDb"][b]), expected[0].getDoubleValue(), 0.05) << b;
        EXPECT_NEAR (static_cast<double> (tone["peakDb"][b]), expected[1].getDoubleValue(), 0.05) << b;
    }

    // The master's figures are those of the mix bounce of the same range.
    const auto mix = bounce ("bounce.mix", params ({ { "startTicks", 0 }, { "endTicks", 3840 }, { "tailSeconds", 0 }, { "bitDepth", 32 }, { "sampleRate", 44100 } }));
    const auto analysed = bounce ("audio.analyzeFile", params ({ { "filePath", mix["filePath"] } }));
    const auto& mastering = result["tracks"][2]["mastering"];
    EXPECT_NEAR (static_cast<double> (mastering["integratedLufs"]), static_cast<double> (analysed["integratedLufs"]), 1e-6);
    EXPECT_NEAR (static_cast<double> (mastering["truePeakDbtp"]), static_cast<double> (analysed["truePeakDbtp"]), 1e-6);

    // Starting at 0 with a strict comparison means that the first push must already show progress
    // and that no later push may repeat or lower the fraction.
    double last = 0.0;
    const auto progress = pushesOf ("loudnessProgress");
    // Without this, a run that pushed nothing would pass, since the loop below would have nothing
    // to check.
    ASSERT_FALSE (progress.empty());
    for (const auto& p : progress)
    {
        EXPECT_EQ (p["token"].toString(), "p1");
        EXPECT_EQ (static_cast<double> (p["totalSeconds"]), 2.0);
        EXPECT_GT (static_cast<double> (p["fraction"]), last);
        EXPECT_LE (static_cast<double> (p["fraction"]), 1.0);
        last = p["fraction"];
    }
}

TEST_F (Measuring, SpectraOfTwoTracksMatchNumpyOnTheirRangeBounces)
{
    createTrack ("102", "Noise");
    place ("102", sox ("noise.wav", { "4", "pinknoise", "gain", "-20" }), 0, 4);
    // The fixture's tone ends at 2 s. This second one starts there, so track 101 sounds up to the
    // end of the 4 s range (7680 / 1920) and its spectrum isn't diluted by silence.
    place ("101", sox ("tone4.wav", { "4", "sine", "1000", "gain", "-6" }), 2, 4);

    const auto result = w.call ("metering.measureTrackSpectrum", params ({ { "trackIds", juce::Array<juce::var> { "101", "102" } },
                                                                            { "startTicks", 0 }, { "endTicks", 7680 } }));
    ASSERT_EQ (result["tracks"].size(), 2) << compact (result);
    // Masking is reported per pair of tracks, and two tracks form one pair.
    EXPECT_EQ (result["masking"].size(), 1);

    for (int i = 0; i < 2; ++i)
    {
        const auto id = result["tracks"][i]["trackId"].toString();
        // The reference reads a bounce of the same track and range, not the source file, so both
        // sides include what the track does to the sound. The 176400 passed to the script is 4 s
        // at 44.1 kHz.
        const auto region = bounce ("bounce.trackRegion", params ({ { "trackId", id }, { "startTicks", 0 }, { "endTicks", 7680 }, { "bitDepth", 32 } }));
        const auto run = testing::runPython ({ testing::sourceFolder().getChildFile ("render/tests/reference/spectrum_reference.py").getFullPathName(),
                                               "176400", region["filePath"].toString() }, 300000);
        ASSERT_TRUE (run.succeeded()) << run.errors;
        const auto expected = juce::JSON::parse (run.output)["reports"][0];
        for (int band = 0; band < 30; ++band)
            EXPECT_NEAR (static_cast<double> (result["tracks"][i]["thirdOctave"][band]["levelDb"]),
                         static_cast<double> (expected["thirdOctave"][band]["levelDb"]), 0.05) << id << " band " << band;
    }

    // Tracks 103 to 105 don't exist and no range is given, yet the answer is about the count: five
    // ids break the limit of four before those other problems are reported.
    const auto ids = juce::Array<juce::var> { "101", "102", "103", "104", "105" };
    EXPECT_EQ (bounce ("metering.measureTrackSpectrum", params ({ { "trackIds", ids } })).toString(),
               "error: At most 4 tracks can be measured in one spectrum call");
    EXPECT_TRUE (w.window.getLoudnessRenderer().isIdle()) << "no job was made";
}

TEST_F (Measuring, ListeningCaptures)
{
    const auto capture = bounce ("audio.captureListening", params ({ { "trackId", "101" }, { "startTicks", 0 }, { "endTicks", 4800 } }));
    ASSERT_EQ (capture["success"], juce::var (true)) << compact (capture);
    // 4800 ticks are 2.5 s, and 2.5 x 44100 = 110250 frames. The tone lasts 2 s, so the capture
    // keeps the full requested range instead of stopping with the clip.
    EXPECT_EQ (static_cast<int> (capture["frameCount"]), 110250);
    EXPECT_EQ (capture["signalPoint"].toString(), "post-track-fader-pan-before-destination-master");
    const juce::File file (capture["filePath"].toString());
    EXPECT_EQ (file.getParentDirectory(), folders::temporaryFolder());
    EXPECT_EQ (soxi ("r", file) + "/" + soxi ("c", file) + "/" + soxi ("b", file), "44100/2/24");
    // sha256sum prints the digest, then a space and the file name, so the text before the first
    // space is compared. This proves that the reported hash is that of the finished file on disk.
    EXPECT_EQ (capture["sha256"].toString(), testing::runToEnd ({ "sha256sum", file.getFullPathName() }).output.upToFirstOccurrenceOf (" ", false, false));
    EXPECT_EQ (capture["editStateSha256"].toString().length(), 64);

    // The cases are an empty range, a range 1 ms over the 30 s limit, and an unknown track. Here
    // an unknown track refuses the whole call, unlike the loudness measurement, which reports it
    // in that track's entry.
    const std::pair<juce::var, const char*> refusals[] = {
        { params ({ { "trackId", "101" }, { "startTicks", 960 }, { "endTicks", 960 } }), "error: Invalid listening beat range" },
        { params ({ { "trackId", "101" }, { "startTicks", 0 }, { "endTicks", 30.001 * 1920 } }),
          "error: Listening captures require one track and a finite range of at most 30 seconds" },
        { params ({ { "trackId", "nope" }, { "startTicks", 0 }, { "endTicks", 1920 } }), "error: Requested listening track does not exist" },
    };
    for (const auto& [request, text] : refusals)
        EXPECT_EQ (bounce ("audio.captureListening", request).toString(), text);

    // At most 16 are kept; the 17th deletes the oldest, and so does an age over 15 minutes.
    std::vector<juce::File> files { file };
    // With the capture made above, these 16 make 17, so files[0] has to go while files[1] stays.
    // Each lasts 192 ticks, or 0.1 s, to keep the loop quick.
    for (int i = 0; i < 16; ++i)
        files.emplace_back (bounce ("audio.captureListening", params ({ { "trackId", "101" }, { "startTicks", 0 }, { "endTicks", 192 } }))["filePath"].toString());
    EXPECT_FALSE (files[0].exists());
    EXPECT_TRUE (files[1].exists());
    // 900001 ms is 15 minutes plus 1 ms, enough to put even the newest capture over the age limit.
    // The timer callback inside advance does the deleting.
    advance (900001);
    EXPECT_EQ (w.window.getLoudnessRenderer().getListeningFiles().size(), 0);
    EXPECT_FALSE (files[16].exists());
}

TEST_F (Measuring, OneMeasurementAtATimeQueueTimeOutAndUnboundedRanges)
{
    auto& renderer = w.window.getLoudnessRenderer();
    const auto loudness = [] (double end) { return params ({ { "trackIds", juce::Array<juce::var> { "101" } }, { "startTicks", 0 }, { "endTicks", end } }); };

    // Refused before anything is sized by the range.
    const auto residentBefore = testing::startNewResidentPeak();
    EXPECT_EQ (bounce ("metering.measureTrackLoudness", loudness (1e15)).toString(), "error: A measurement range must be finite and at most one hour long");
    EXPECT_LT (testing::peakResidentBytes() - residentBefore, 16 * 1024 * 1024);
    EXPECT_TRUE (renderer.isIdle());
    EXPECT_EQ (bounce ("metering.measureTrackLoudness", params ({ { "trackIds", juce::Array<juce::var> { "101" } }, { "startTicks", 3840 }, { "endTicks", 1920 } })).toString(),
               "error: There is no session content in that range to measure");
    // A plain string in place of the array counts as no tracks; it isn't taken as a single id.
    EXPECT_EQ (bounce ("metering.measureTrackLoudness", params ({ { "trackIds", "101" } })).toString(), "error: No tracks were given to measure");

    // The gate is closed before the plug-in joins the track, so the render is sure to stop in it.
    // Waiting until it is held then makes "already running" a certainty, not a matter of timing.
    BlockingPlugin::close();
    addPlugin ("101", BlockingPlugin::xmlTypeName);
    const auto running = send ("metering.measureTrackLoudness", loudness (1920));
    ASSERT_TRUE (BlockingPlugin::waitUntilHeld (60000));
    EXPECT_EQ (bounce ("metering.measureTrackLoudness", loudness (1920)).toString(), "error: A loudness measurement is already running");

    // Cancelling answers the request at once, although the render is still stuck in the plug-in.
    // From here on the renderer is stopping but not idle, the state the next requests meet.
    EXPECT_EQ (compact (bounce ("metering.cancelMeasurement")), R"({"cancelled":true})");
    EXPECT_EQ (reply (running).toString(), "error: Loudness measurement cancelled");
    EXPECT_EQ (compact (bounce ("metering.cancelMeasurement")), R"({"cancelled":false})") << "nothing owes an answer";
    // While the cancelled render is still held, a new request waits instead of being refused.
    // There is one waiting place: the second request takes it and the first is answered with an
    // error. After 10 s of clock time the waiting one gives up too.
    const auto first = send ("metering.measureTrackLoudness", loudness (1920));
    const auto second = send ("metering.measureTrackLoudness", loudness (1920));
    EXPECT_EQ (reply (first).toString(), "error: A newer loudness measurement replaced this one");
    advance (10000);
    EXPECT_EQ (reply (second).toString(), "error: The previous loudness measurement is still stopping; try again in a moment");

    // The copy is released once the render lets go; a queued request then starts.
    const auto third = send ("metering.measureTrackLoudness", loudness (1920));
    BlockingPlugin::open();
    EXPECT_EQ (readSnapshot (reply (third))["success"], juce::var (true)) << "measured after the reap";

    // A render that takes 120 s times out once; the copy is released later.
    BlockingPlugin::close();
    const auto slow = send ("metering.measureTrackLoudness", loudness (1920));
    ASSERT_TRUE (BlockingPlugin::waitUntilHeld (60000));
    // 119999 ms leaves the request open and 1 ms more ends it, which pins the limit at exactly
    // 120000 ms on the test's clock.
    advance (119999);
    EXPECT_FALSE (answered (slow));
    advance (1);
    EXPECT_EQ (reply (slow).toString(), "error: Loudness measurement timed out after 120 s; the session could not be rendered");
    // The time-out answered the caller but couldn't free a copy that the render was still using.
    // The gate has to open before the renderer can become idle.
    BlockingPlugin::open();
    EXPECT_TRUE (testing::runMessageLoopUntil ([&] { return renderer.isIdle(); }, quillmoor::testing::hangLimitMs));
}

TEST_F (Measuring, QuittingAnswersTheRunningMeasurementAndDeletesTheCaptures)
{
    const juce::File capture (bounce ("audio.captureListening", params ({ { "trackId", "101" }, { "startTicks", 0 }, { "endTicks", 1920 } }))["filePath"].toString());
    ASSERT_TRUE (capture.existsAsFile());

    BlockingPlugin::close();
    addPlugin ("101", BlockingPlugin::xmlTypeName);
    // Asked of the renderer itself: the bridge sends no replies once the quit has begun.
    std::optional<juce::var> answer;
    w.window.getLoudnessRenderer().measureAsync ({ "101" }, 0.0, 1.0, 100.0, [&] (const juce::var& v) { answer = v; }, nullptr, false);
    ASSERT_TRUE (BlockingPlugin::waitUntilHeld (60000));

    // The window closes while the render is held; the render lets go a moment later.
    juce::Timer::callAfterDelay (50, [] { BlockingPlugin::open(); });
    w.window.prepareToClose();
    // If no answer came, value_or supplies a void value whose text is empty, so the comparison
    // fails cleanly instead of reading an empty optional.
    EXPECT_EQ (answer.value_or (juce::var()).toString(), "error: Loudness measurement cancelled");
    EXPECT_FALSE (capture.exists());
    EXPECT_TRUE (w.window.getLoudnessRenderer().isIdle()) << "the copy was released before the window closed";
}

TEST_F (Measuring, AQuitDuringAFileAnalysisSendsNoReplyAndEmptiesItsLane)
{
    // Three minutes of noise give the analysis enough work to still be under way when the window
    // closes.
    juce::StringArray arguments { "sox", "-n", "-r", "48000", "-c", "2", "-b", "24", folder.getChildFile ("long.wav").getFullPathName(), "synth", "180", "whitenoise" };
    ASSERT_TRUE (testing::runToEnd (arguments).succeeded());

    auto& pools = w.window.getBridgeWorkerPools();
    const auto analysis = send ("audio.analyzeFile", params ({ { "filePath", folder.getChildFile ("long.wav").getFullPathName() } }));
    // The wait also ends if the reply is already there, so an analysis that finished early isn't
    // waited for until the hang limit; the last check then fails and prints that reply.
    ASSERT_TRUE (testing::runMessageLoopUntil ([&] { return pools.getNumJobs (BridgeWorkerPools::longJobs) == 1 || sent[analysis].has_value(); },
                                               quillmoor::testing::hangLimitMs));

    w.window.prepareToClose();
    EXPECT_TRUE (testing::runMessageLoopUntil ([&] { return pools.getNumJobs (BridgeWorkerPools::longJobs) == 0; }, quillmoor::testing::hangLimitMs));
    // An empty lane doesn't rule out a reply still queued as a message, so the loop runs a little
    // longer before its absence is checked.
    testing::drainMessageLoop (200);
    EXPECT_FALSE (sent[analysis].has_value()) << compact (sent[analysis].value_or (juce::var()));
}

TEST_F (Measuring, DependenciesAndThePrunedCopy)
{
    // 101 plain; 102 feeds 103 by its output; 104 returns bus 3, fed by a send on 105;
    // 106 carries a key probe keyed by 107; 108 feeds 105 by its output.
    for (const auto* id : { "102", "103", "104", "105", "106", "107", "108" })
        createTrack (id, juce::String ("Track ") + id);
    auto& edit = *engine.getEdit();
    engine.findTrackById ("102")->getOutput().setOutputToTrack (engine.findTrackById ("103"));
    engine.findTrackById ("108")->getOutput().setOutputToTrack (engine.findTrackById ("105"));
    // The return and the send are tied together just by the shared bus number 3; neither track
    // names the other.
    addPlugin ("104", "auxreturn")->state.setProperty ("busNum", 3, nullptr);
    addPlugin ("105", "auxsend")->state.setProperty ("busNum", 3, nullptr);
    addPlugin ("106", graphtests::KeyProbe::xmlTypeName)->setSidechainSourceID (engine.findTrackById ("107")->itemID);

    // Bit i of the mask stands for the track at index i of getAllTracks. For an empty mask
    // getHighestBit gives -1, so the loop is skipped and the text is "", which the checks below
    // read as "everything is needed".
    const auto ids = [&] (const juce::BigInteger& mask)
    {
        juce::StringArray found;
        const auto all = audioengine::getAllTracks (edit);
        for (int i = 0; i <= mask.getHighestBit(); ++i)
            if (mask[i])
                found.add (all[i]->isMasterTrack() ? "master" : engine.getTrackAppId (*all[i]));
        return found.joinIntoString (",");
    };
    const auto mask = [&] (std::initializer_list<const char*> measured)
    {
        juce::Array<audioengine::Track*> tracks;
        for (const auto* id : measured)
            tracks.add (juce::String (id) == "999" ? static_cast<audioengine::Track*> (edit.getMasterTrack()) : engine.findTrackById (id));
        return ids (loudness::dependencyMask (edit, tracks));
    };

    EXPECT_EQ (mask ({ "101" }), "101");
    EXPECT_EQ (mask ({ "103" }), "102,103");
    // Dependencies are followed through several steps and of different kinds: 104 needs 105
    // through the bus, and 105 needs 108 through its output.
    EXPECT_EQ (mask ({ "104" }), "104,105,108") << "the return's senders, and what feeds them";
    EXPECT_EQ (mask ({ "106" }), "106,107");
    EXPECT_EQ (mask ({ "999" }), "") << "the master: everything";

    // A side-chain source that is gone: everything.
    engine.findTrackById ("106")->pluginList.getPlugins().getLast()->setSidechainSourceID (audioengine::EditItemID::fromRawID (987654));
    EXPECT_EQ (mask ({ "106" }), "");

    // The pruned copy of 101: the other tracks keep their names and outputs, not their clips or plug-ins.
    const auto copy = loudness::prunedCopyState (edit, loudness::dependencyMask (edit, { engine.findTrackById ("101") }));
    int tracks = 0;
    for (const auto& child : copy)
        if (child.hasType ("TRACK"))
        {
            ++tracks;
            const auto isTone = child["name"].toString() == "Tone";
            EXPECT_EQ (child.getChildWithName ("AUDIOCLIP").isValid(), isTone) << child["name"].toString();
            EXPECT_EQ (child.getChildWithName ("PLUGIN").isValid(), isTone) << child["name"].toString();
            EXPECT_FALSE (! isTone && child.getChildWithName ("AUTOMATIONTRACK").isValid()) << child["name"].toString();
            // Tracks are matched with the live session by their id property, so the comparison
            // doesn't depend on the copy keeping its order.
            const auto live = edit.state.getChildWithProperty ("id", child["id"]);
            EXPECT_TRUE (child.getChildWithName ("OUTPUTDEVICES").isEquivalentTo (live.getChildWithName ("OUTPUTDEVICES"))) << "its output stays";
            // Two missing OUTPUTDEVICES nodes would also count as equivalent, so the check above
            // could pass with the routing lost. Track 108 is known to have an output set, so its
            // node must really be there.
            if (child["name"].toString() == "Track 108")
            {
                EXPECT_TRUE (child.getChildWithName ("OUTPUTDEVICES").isValid()) << "routed into 105";
            }
        }
    // Tracks 101 to 108 are still present: pruning empties a track but doesn't remove it, so
    // outputs that point at other tracks keep their targets.
    EXPECT_EQ (tracks, 8);

    // A rack anywhere: everything.
    auto rack = juce::ValueTree ("PLUGIN");
    // The rack goes on the same track that gave "101" at the start, so the changed result comes
    // from the rack alone. It stays in the session and would turn later masks into "everything",
    // hence its place at the end.
    rack.setProperty ("type", "rack", nullptr);
    engine.findTrackById ("101")->state.appendChild (rack, nullptr);
    EXPECT_EQ (mask ({ "101" }), "");
}
} // namespace quillmoor
