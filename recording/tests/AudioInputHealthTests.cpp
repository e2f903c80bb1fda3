/*
 * Drives the input watch with a scripted device and hand-fed sample blocks, so silence, a missing
 * device, microphone permission and a stalled input can be tested without hardware or waiting. The
 * fixture starts the probe on an open device, and feed then alternates one audio callback with one
 * tick of the watch. The watch reads its situation through a callback that returns the fixture's
 * context, and its notices land in a vector that the tests count by code. Tests change the context
 * or the hooks between feeds, so the order of those steps is part of what is checked.
 */
#include "recording/AudioInputHealth.h"
#include "testing/ScriptedAudioDeviceType.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

namespace quillmoor
{
namespace
{
struct HealthFixture : public ::testing::Test
{
    AudioInputHealth health;
    AudioInputHealth::Context context;
    std::vector<AudioInputHealth::Notice> notices;
    testing::ScriptedAudioDeviceType type { "Scripted", { { "Mic" } }, { { "Out" } } };
    std::unique_ptr<juce::AudioIODevice> device { type.createDevice ("Out", "Mic") };

    void SetUp() override
    {
        // JUCE takes the channels as bit masks: 3 sets bits 0 and 1, which opens two inputs and
        // two outputs. The device must be open before the probe is told that it is about to start.
        device->open (3, 3, 48000, 480);
        health.getProbe().audioDeviceAboutToStart (device.get());
        context.inputDeviceName = "Mic";
        // Returns a copy of the context as it is at the moment of the call, so a test can change a
        // field and the next query sees it.
        health.contextProvider = [this] { return context; };
        health.noticeSink = [this] (const AudioInputHealth::Notice& n) { notices.push_back (n); };
    }

    /** Feeds `seconds` of input through the probe, ticking the watch every 250 ms. */
    void feed (double seconds, float level = 0.0f)
    {
        // 12,000 frames are 0.25 s at 48 kHz, one tick's worth. Only channel 0 gets the level;
        // channel 1 stays at zero, so signal on a single channel has to be enough.
        juce::AudioBuffer<float> in (2, 12000), out (2, 12000);
        in.clear();
        for (int i = 0; i < in.getNumSamples(); ++i)
            in.setSample (0, i, level);

        // feed (1.0) runs four blocks and feed (0.25) one; feed (0.0) runs none and doesn't tick.
        for (int block = 0; block < juce::roundToInt (seconds * 4); ++block)
        {
            health.getProbe().audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), 2, out.getArrayOfWritePointers(), 2, 12000, {});
            health.tick();
        }
    }

    int count (const juce::String& code) const
    {
        return static_cast<int> (std::count_if (notices.begin(), notices.end(), [&] (const auto& n) { return n.code == code; }));
    }
};
} // namespace

TEST_F (HealthFixture, OneSecondOfZerosWhileWatchingGivesOneNoticeAndSignalRearmsIt)
{
    feed (2.0);
    EXPECT_EQ (count ("input-silent"), 0) << "nobody wants the input";

    // The two silent seconds before this must not count as a finished stretch of watched silence.
    // From here, five silent blocks give exactly one notice.
    context.inputWanted = true;
    feed (1.0);
    feed (0.25);
    ASSERT_EQ (count ("input-silent"), 1);
    EXPECT_EQ (notices.back().message, "Quillmoor Pro isn't receiving any sound from Mic. Check that the device is connected.");
    feed (2.0);
    EXPECT_EQ (count ("input-silent"), 1) << "one notice per silent stretch";

    // One block at 0.001 ends the silent stretch, so the next 1.5 s of zeros may be reported
    // again.
    feed (0.25, 0.001f);
    feed (1.5);
    EXPECT_EQ (count ("input-silent"), 2) << "a sample of signal re-arms the watch";

    feed (0.25, 1.0e-7f);
    feed (0.0);
    // Drops the two earlier notices, so the count below covers only the three seconds at 1.0e-7.
    // That level is far below hearing but not zero, and must pass as signal.
    notices.clear();
    feed (3.0, 1.0e-7f);
    EXPECT_EQ (count ("input-silent"), 0) << "quiet noise is not silence";
}

TEST_F (HealthFixture, VirtualInputsAndTheRecordingOverride)
{
    health.isVirtualDevice = [] (const juce::String& name) { return name == "Mic"; };
    context.inputWanted = true;
    feed (2.0);
    EXPECT_EQ (count ("input-silent"), 0) << "a virtual device is never silent";

    // With no query set, Mic counts as hardware. inputWanted is false as well, so the recording
    // override alone can cause the notice.
    health.isVirtualDevice = nullptr;
    context.inputWanted = false;
    health.recordingOverride = true;
    feed (1.5);
    EXPECT_EQ (count ("input-silent"), 1) << "a recording from a hardware input is watched too";
}

TEST_F (HealthFixture, NoInputDeviceIsSaidOnceUntilAnInputComesBack)
{
    context = { false, {}, true, true, true };
    health.audioInputRequested();
    health.audioInputRequested();
    EXPECT_EQ (count ("audio-no-input-device"), 1);
    EXPECT_TRUE (health.recordingInputRefusal (true).has_value());

    // A context with a named input must re-arm the notice: the last request adds the second one,
    // where the repeated request above added none.
    context = { false, "Mic", false, false, false };
    health.audioInputRequested();
    context = { false, {}, true, true, true };
    health.audioInputRequested();
    EXPECT_EQ (count ("audio-no-input-device"), 2);
}

TEST_F (HealthFixture, TheMicrophoneIsAskedOnceAndAStallRefusesUntilTheInputRecovers)
{
    int requests = 0;
    std::function<void (bool)> answer;
    health.microphoneAccessQuery = [] { return AudioInputHealth::MicrophoneAccess::notDetermined; };
    // Keeps the callback instead of answering, which holds the permission prompt open while the
    // second refusal is asked for.
    health.microphoneAccessRequest = [&] (std::function<void (bool)> a) { ++requests; answer = std::move (a); };

    EXPECT_TRUE (health.recordingInputRefusal (true).has_value());
    EXPECT_TRUE (health.recordingInputRefusal (true).has_value());
    EXPECT_EQ (requests, 1) << "no second prompt before the answer";
    answer (true);
    health.microphoneAccessQuery = nullptr;
    EXPECT_FALSE (health.recordingInputRefusal (true).has_value());

    // Sets the stall state by hand. Storing the current sample total makes recovery depend on
    // samples that arrive after this point.
    health.stalls.gaveUp = true;
    health.stalls.gaveUpDeviceName = "Mic";
    health.stalls.sampleCountAtStall = health.readProbe().totalSamples;
    EXPECT_EQ (*health.recordingInputRefusal (true), "Mic stopped responding, so this take would be silent. Choose another input in File > "
                                                      "Session Settings, or disconnect and reconnect the device, then press Record again.");
    // Feeds eight blocks, 96,000 frames of zeros. The refusal lifts because samples arrive again,
    // not because they carry sound.
    feed (2.0);
    EXPECT_FALSE (health.recordingInputRefusal (true).has_value()) << "two seconds of samples after the stall";
}

// An empty device name must fall back to "the audio input" rather than leave a hole in the
// sentence.
TEST (AudioInputHealthText, TheSilentTakeNamesTheInput)
{
    EXPECT_EQ (AudioInputHealth::silentTakeMessage (""), "The take you just recorded is silent: Quillmoor Pro received no sound from the "
                                                         "audio input. Check that the device is connected.");
}
} // namespace quillmoor
