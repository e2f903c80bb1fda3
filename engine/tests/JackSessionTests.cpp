// The session's devices on a real driver: JACK on its dummy back end (48000 Hz, 512-sample
// periods), which scripts/test.sh starts for the tests labelled "audio".
#include "audioengine/engine/PluginManager.h"
#include "audioengine/model/Clip.h"
#include "audioengine/model/Track.h"
#include "engine/tests/EngineTestSupport.h"
#include "plugins/QuillmoorPlugin.h"
#include "testing/ChildProcess.h"

#include <regex>

namespace quillmoor::enginetests
{
namespace
{
/** Passes audio through and counts the samples it saw and those that were not finite. */
class FiniteProbe final : public QuillmoorPlugin
{
public:
    // The one string under which the probe reports its type and under which the test asks the
    // plugin cache for it, so the two cannot drift apart.
    static constexpr const char* xmlTypeName = "testFiniteProbe";
    explicit FiniteProbe (const audioengine::PluginCreationInfo& info) : QuillmoorPlugin (info) {}
    juce::String getName() const override { return "Finite Probe"; }
    juce::String getPluginType() override { return xmlTypeName; }
    void prepareToPlay (double, int) override {}

    void processBlock (juce::AudioBuffer<float>& buffer, int numSamples) override
    {
        // The tallies are kept in locals and published once per block, which avoids an atomic
        // operation for every sample.
        std::int64_t bad = 0;
        float loudest = 0.0f;
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < numSamples; ++i)
            {
                const auto v = buffer.getSample (c, i);
                bad += std::isfinite (v) ? 0 : 1;
                // A sample that is not finite leaves the maximum alone, so one bad value cannot
                // hide the real peak or stand in for it.
                loudest = std::isfinite (v) ? std::max (loudest, std::abs (v)) : loudest;
            }
        nonFinite += bad;
        // Adds the block length once, whatever the number of channels: one second at 48000 Hz adds
        // 48000 for mono and stereo alike.
        samples += numSamples;
        raiseTelemetryMaximum (peak, loudest);
    }

    // Written while audio is processed and read by the test during playback, hence atomic.
    std::atomic<std::int64_t> samples { 0 }, nonFinite { 0 };
    std::atomic<float> peak { 0.0f };
};

// Looks only at whether the variable is set, even to an empty value, and does not contact a
// server.
bool jackIsRunning()
{
    return std::getenv ("JACK_DEFAULT_SERVER") != nullptr;
}

struct JackFixture : public ::testing::Test
{
    std::unique_ptr<EngineManager> manager;
    NoticeLog notices;

    void SetUp() override
    {
        // Skipping returns from here and the test body does not run, so the bodies can use the
        // manager without checking it for null.
        if (! jackIsRunning())
            GTEST_SKIP() << "needs the JACK server that scripts/test.sh starts";

        manager = makeEngineManager ("JACK");
        // Attached before the edit is made, so notices raised from then on are recorded too.
        notices.attach (*manager);
        manager->createNewEdit();
    }

    // Asks for the "system" devices and runs the message loop until the reply arrives. Returns the
    // reply as compact JSON, or an empty string if none came within the time limit.
    juce::String prepare (double rate)
    {
        juce::String reply;
        manager->prepareSessionAudioDevicesAsync ("system", "system", rate, [&] (const juce::var& v) { reply = compactJson (v); });
        testing::runMessageLoopUntil ([&] { return reply.isNotEmpty(); }, 20000);
        return reply;
    }
};
} // namespace

TEST_F (JackFixture, ASessionAtAnotherRateOpensBlockedAndTheRateChangeLiftsIt)
{
    LogCapture log;
    // A rate mismatch is not a failure: the devices open, success is true and the mismatch object
    // carries both rates, with the session at 44100 and the device at 48000.
    EXPECT_EQ (prepare (44100),
               R"({"success":true,"inputDeviceId":"system","outputDeviceId":"system","sampleRate":48000,"sampleRateMismatch":)"
               R"({"sessionSampleRate":44100,"deviceSampleRate":48000,"deviceName":"system","recordingStopped":false,)"
               R"("reason":"deviceCannotRunSessionRate"},"error":""})");
    EXPECT_TRUE (log.contains ("[session-audio] Sample-rate mismatch: session 44100 Hz, 'system' runs at 48000 Hz; play and record are refused"));

    // Anchored at both ends, so the whole line must match; the durations and part of the scan
    // details are the only text left open.
    const std::regex summary (R"(^\[session-audio\] prepare on the message thread took \d+ ms \(scan \d+ ms, .*; device creation on the message thread: not measured for this type\)$)");
    int summaries = 0;
    for (const auto& line : log.lines())
        summaries += std::regex_match (line.toStdString(), summary) ? 1 : 0;
    EXPECT_EQ (summaries, 1);

    EXPECT_EQ (manager->describeSampleRateBlock(), "This session is 44100 Hz but system is running at 48000 Hz. Choose a device that supports "
                                                   "the session's rate, or change the session's sample rate.");

    juce::String changed;
    // The reply is checked straight after the call without running the message loop, so it has to
    // arrive before the call returns.
    manager->setSessionSampleRateAsync (48000, [&] (const juce::var& v) { changed = compactJson (v); });
    EXPECT_EQ (changed, R"({"success":true,"sampleRate":48000,"sampleRateMismatch":null,"error":""})");
    EXPECT_TRUE (log.contains ("[session-audio] The audio device runs at the session's sample rate again; play and record are available"));

    // The same devices at the same rate: kept, no summary.
    auto* device = manager->getAudioDeviceManager().getCurrentAudioDevice();
    prepare (48000);
    // The same device object shows that the second prepare did not close and recreate it.
    EXPECT_EQ (manager->getAudioDeviceManager().getCurrentAudioDevice(), device);
    // The one summary comes from the first prepare, since this log has been capturing from the
    // start of the test.
    EXPECT_EQ (log.count ("prepare on the message thread took"), 1);

    const auto readiness = manager->getDeviceSetupReadiness();
    EXPECT_TRUE (static_cast<bool> (readiness["audioReady"]));
    EXPECT_FALSE (static_cast<bool> (readiness["preparing"]));
    // With audio ready and nothing being prepared, readiness hangs on the MIDI scan alone.
    // Comparing the two values holds whether or not the scan has finished by now.
    EXPECT_EQ (readiness["ready"], readiness["midiScanComplete"]);

    manager->closeSessionAudioDevices();
    EXPECT_FALSE (static_cast<bool> (manager->getDeviceSetupReadiness()["audioReady"]));
}

TEST_F (JackFixture, AReopenKeepsTheTransportPosition)
{
    prepare (48000);
    auto& transport = manager->getEdit()->getTransport();
    transport.setPosition (audioengine::TimePosition::fromSeconds (2.5));
    // Starts after the prepare, so the lines it holds come from the reopen.
    LogCapture log;

    // An empty string means that no error was reported. The edit has had nothing added to it,
    // which is why the log line counts 0 tracks and 0 regions.
    EXPECT_EQ (manager->reopenAudioDevice (0, "test"), "");
    EXPECT_TRUE (log.contains ("[wake-recovery] Reopening 'system' + 'system' at 48000 Hz, buffer 512 (reason: test; 0 tracks, 0 regions)"));
    EXPECT_DOUBLE_EQ (transport.getPosition().inSeconds(), 2.5);
}

TEST_F (JackFixture, TheDummysSilentInputIsReportedOnceWhileRecording)
{
    prepare (48000);
    auto& health = manager->getInputHealth();

    // With nobody wanting the input, silence says nothing.
    const auto start = health.readProbe().totalSamples;
    // Waits by samples received, not by the clock: 72000 samples are 1.5 seconds at 48000 Hz.
    testing::runMessageLoopUntil ([&] { return health.readProbe().totalSamples > start + 72000; }, 15000);
    EXPECT_EQ (notices.count ("input-silent"), 0);

    // Makes the input count as wanted without a real recording, so the same silence now has to be
    // reported.
    health.recordingOverride = true;
    // Must end the test on failure, because the lines below read the last notice and the list
    // could be empty.
    ASSERT_TRUE (testing::runMessageLoopUntil ([&] { return notices.count ("input-silent") > 0; }, 15000));
    EXPECT_EQ (notices.notices.back().title, "No sound from the audio input");
    EXPECT_EQ (notices.notices.back().message, "Quillmoor Pro isn't receiving any sound from system. Check that the device is connected.");

    const auto noticedAt = health.readProbe().totalSamples;
    // Another 96000 samples, 2 seconds at 48000 Hz, give a repeated notice time to show up.
    testing::runMessageLoopUntil ([&] { return health.readProbe().totalSamples > noticedAt + 96000; }, 15000);
    EXPECT_EQ (notices.count ("input-silent"), 1) << "no second notice while the input stays silent";
}

TEST_F (JackFixture, OneOfEveryBuiltInEffectPlaysLiveInsideItsBlocksWithFiniteOutput)
{
    // The probe's type has to be registered before the plugin cache is asked to create one by
    // name.
    manager->getEngine().getPluginManager().createBuiltInType<FiniteProbe>();
    // Compares only the text before the first comma, so the device names and rates in the reply do
    // not matter here.
    ASSERT_EQ (prepare (48000).upToFirstOccurrenceOf (",", false, false), R"({"success":true)");
    auto& edit = *manager->getEdit();

    const auto folder = testing::makeTempFolder ("jack-effects");
    const auto noise = folder.getChildFile ("noise.wav");
    // Eight seconds of stereo noise at the session's rate. Playback needs about 5.5 seconds, 0.5
    // to get going and 5 measured, so the clips do not run out during the measurement.
    const auto made = testing::runToEnd ({ "sox", "-n", "-r", "48000", "-c", "2", "-b", "24", noise.getFullPathName(), "synth", "8", "pinknoise", "vol", "0.5" });
    ASSERT_TRUE (made.succeeded()) << made.errors;

    // Every built-in effect and amp on a track of its own, each followed by a probe.
    const juce::StringArray effects { "EQ", "COMPRESSOR", "LIMITER", "REVERB", "DELAY", "GATE", "CHORUS", "PHASER", "FLANGER", "OVERDRIVE",
                                      "TREMOLO", "VIBRATO", "AUTO_PAN", "BITCRUSHER", "TAPE_SATURATION", "AUTO_FILTER", "DE_ESSER",
                                      "STEREO_IMAGER", "STEREO_SPREADER", "EXPANDER", "GUITAR_AMP", "BASS_AMP", "UTILITY" };
    // Counted pointers keep the probes readable after playback. Entry i belongs to effect i, which
    // the final loop relies on to name the effect that failed.
    std::vector<juce::ReferenceCountedObjectPtr<FiniteProbe>> probes;
    for (const auto& type : effects)
    {
        auto* track = edit.insertNewAudioTrack (audioengine::TrackInsertPoint::getEndOfTracks (edit), nullptr).get();
        ASSERT_NE (track, nullptr);
        audioengine::insertWaveClip (*track, "noise", noise, { { audioengine::TimePosition(), audioengine::TimeDuration::fromSeconds (8.0) }, {} },
                                     audioengine::DeleteExistingClips::no);
        auto effect = edit.getPluginCache().createNewPlugin (type, {});
        ASSERT_NE (effect, nullptr) << type;
        ASSERT_NE (track->pluginList.insertPlugin (effect, 0, nullptr), nullptr) << type;
        // Goes in at index 1, behind the effect at index 0, so that it measures the effect's
        // output and not the clip.
        auto probe = edit.getPluginCache().createNewPlugin (FiniteProbe::xmlTypeName, {});
        ASSERT_NE (track->pluginList.insertPlugin (probe, 1, nullptr), nullptr);
        probes.push_back (dynamic_cast<FiniteProbe*> (probe.get()));
        ASSERT_NE (probes.back(), nullptr);
    }

    auto& devices = manager->getEngine().getDeviceManager();
    auto& transport = edit.getTransport();
    transport.play (false);
    // Lets playback pass half a second first, so that the cost of starting up stays out of the
    // figures below.
    ASSERT_TRUE (testing::runMessageLoopUntil ([&] { return transport.getPosition().inSeconds() > 0.5; }, testing::hangLimitMs));

    // Five seconds of playing, counted from a running start.
    const auto xruns = devices.deviceManager.getXRunCount();
    // Both counters run on from earlier, so the starting values are kept and only the differences
    // are printed.
    const auto missed = devices.getNumMissedBlocks();
    devices.requestCallbackTimingReset();
    const auto heard = probes.front()->samples.load();
    // Waits until the first probe has seen 240000 more samples. Counting processed audio makes the
    // measured stretch the same length on a slow machine.
    ASSERT_TRUE (testing::runMessageLoopUntil ([&] { return probes.front()->samples.load() >= heard + 5 * 48000; }, testing::hangLimitMs));
    const auto timing = devices.readCallbackTiming();
    // 512 samples at 48 per millisecond last about 10.67 ms, so the limit of a quarter block below
    // is about 2.67 ms on average.
    const auto blockMs = 512.0 / 48.0;
    const auto costs = "callbacks took " + juce::String (timing.meanSeconds * 1000.0, 2) + " ms on average and " + juce::String (timing.maxSeconds * 1000.0, 2)
                       + " ms at most, of " + juce::String (blockMs, 2) + " ms";
    // The engine's own share: its callbacks on average well inside their blocks. The dummy
    // back end also counts a cycle its thread was woken late for, and a preempted callback
    // runs long, which a loaded machine causes whatever the engine does: those figures are
    // reported, not judged.
    EXPECT_LT (timing.meanSeconds * 1000.0, 0.25 * blockMs) << costs;
    std::cout << costs << "; " << devices.deviceManager.getXRunCount() - xruns << " xruns and " << devices.getNumMissedBlocks() - missed
              << " late blocks counted" << std::endl;
    transport.stop (false, false);

    for (size_t i = 0; i < probes.size(); ++i)
    {
        EXPECT_EQ (probes[i]->nonFinite.load(), 0) << effects[(int) i];
        EXPECT_GT (probes[i]->samples.load(), 5 * 48000) << effects[(int) i];
        // A peak of 0.001 is -60 dB relative to full scale, far below the noise that is fed in, so
        // an effect may turn the level down a lot and still pass.
        EXPECT_GT (probes[i]->peak.load(), 1.0e-3f) << effects[(int) i] << " played silence";
    }
}
} // namespace quillmoor::enginetests
