// The engine's one device callback: what it writes to every output channel, which block
// sizes it takes, how contexts come and go, what it does with a device that reports nothing
// sensible, and the timing it publishes.

#include "LiveTestSupport.h"

#include "audioengine/testing/RealTimeChecker.h"

#include <testing/TestSupport.h>

using namespace livetests;

namespace
{
/** A rig whose Edit plays one clip of constant left 0.5 / right 0.25 from 0 s. */
struct ConstantRig : LiveRig
{
    explicit ConstantRig (ae::testing::PumpedDeviceSettings settings)
        : LiveRig (44100.0, 512, std::move (settings))
    {
        const auto file = writeConstant (folder.getChildFile ("c.wav"), 44100 * 3, 0.5f, 0.25f);
        ae::insertWaveClip (*addTrack(), "c", file, { { ae::TimePosition(), ae::TimeDuration::fromSeconds (3.0) }, {} },
                            ae::DeleteExistingClips::no);
        transport().play (false);
    }

    juce::File folder = quillmoor::testing::makeTempFolder ("live");
};
}

TEST (EngineDeviceCallback, WritesEveryOutputChannelItIsGiven)
{
    struct Case
    {
        int outputs;
        std::vector<float> expected;
    };

    for (const auto& c : { Case { 1, { 0.375f } }, Case { 2, { 0.5f, 0.25f } }, Case { 4, { 0.5f, 0.25f, 0.0f, 0.0f } } })
    {
        SCOPED_TRACE (c.outputs);
        ae::testing::PumpedDeviceSettings settings;
        settings.numOutputChannels = c.outputs;
        settings.numInputChannels = 0;   // zero inputs are fine
        ConstantRig rig (settings);
        ASSERT_NE (rig.device, nullptr);

        const auto out = rig.pumpAndRecord (4);
        ASSERT_EQ (out.getNumChannels(), c.outputs);

        for (int ch = 0; ch < c.outputs; ++ch)
        {
            // The first block of a clip's track ramps nothing: every sample sits at the level.
            EXPECT_NEAR (out.getSample (ch, 100), c.expected[(size_t) ch], 1.0e-6f) << "channel " << ch;
            EXPECT_NEAR (out.getSample (ch, 2047), c.expected[(size_t) ch], 1.0e-6f) << "channel " << ch;
        }
    }
}

TEST (EngineDeviceCallback, ContextsRegisterWhileAllocatedAndLeaveOnFree)
{
    LiveRig rig;
    auto& callback = rig.engine->getDeviceManager().getEngineCallback();
    EXPECT_EQ (callback.getNumRegisteredContexts(), 0);

    rig.transport().ensureContextAllocated();
    EXPECT_EQ (callback.getNumRegisteredContexts(), 1);

    rig.transport().freePlaybackContext();
    EXPECT_EQ (callback.getNumRegisteredContexts(), 0);

    // An Edit opened for rendering never registers.
    auto copy = ae::Edit::createEdit ({ *rig.engine, rig.edit->state.createCopy(), {}, ae::Edit::forRendering, 0, {}, {}, nullptr });
    copy->getTransport().ensureContextAllocated();
    EXPECT_EQ (callback.getNumRegisteredContexts(), 0);
}

TEST (EngineDeviceCallback, FreeingDuringFreeRunningPlaybackReturnsWithTheDeviceOutOfTheContext)
{
    LiveRig rig;
    auto probe = rig.addPlugin (*rig.addTrack(), LiveProbe::xmlTypeName);
    auto* p = dynamic_cast<LiveProbe*> (probe.get());
    rig.transport().play (false);
    rig.device->startFreeRunning();

    ASSERT_TRUE (quillmoor::testing::runMessageLoopUntil ([&] { return p->blocks.load() > 3; }));
    rig.transport().freePlaybackContext();
    EXPECT_EQ (p->insideApply.load(), 0);
    const auto blocksAfterFree = p->blocks.load();
    const auto pumped = rig.device->getNumBlocksPumped();
    ASSERT_TRUE (quillmoor::testing::runMessageLoopUntil ([&] { return rig.device->getNumBlocksPumped() > pumped + 3; }));
    EXPECT_EQ (p->blocks.load(), blocksAfterFree) << "never entered again";
    EXPECT_FALSE (p->deinitialisedOffTheMessageThread.load());

    // Also after the device was closed: nothing waits for a callback that will not come.
    rig.transport().play (false);
    rig.engine->getDeviceManager().closeDevices();
    rig.transport().stop (false, false);
    rig.transport().freePlaybackContext();
    EXPECT_EQ (rig.engine->getDeviceManager().getEngineCallback().getNumRegisteredContexts(), 0);
}

TEST (EngineDeviceCallback, BlocksLargerThanPreparedRunInChunksOfThePreparedSize)
{
    LiveRig rig;
    auto probe = rig.addPlugin (*rig.addTrack(), LiveProbe::xmlTypeName);
    auto* p = dynamic_cast<LiveProbe*> (probe.get());
    rig.transport().play (false);

    rig.device->pump (2, 1536);
    EXPECT_EQ (p->blocks.load(), 6);
    EXPECT_NEAR (rig.transport().getPosition().inSeconds(), 3072.0 / 44100.0, 1.0e-9);

    rig.device->pump (1, 100);
    EXPECT_EQ (p->blocks.load(), 7) << "a smaller block is one chunk";
}

TEST (EngineDeviceCallback, ADeviceReportingRateOrBlockSizeZeroGetsSilenceAndTheTransportWaits)
{
    for (auto [rate, block] : { std::pair { 0.0, -1 }, std::pair { -1.0, 0 } })
    {
        ae::testing::PumpedDeviceSettings settings;
        settings.reportedSampleRate = rate;
        settings.reportedBufferSize = block;
        ConstantRig rig (settings);
        ASSERT_NE (rig.device, nullptr);

        const auto out = rig.pumpAndRecord (4, 512);
        EXPECT_EQ (peakOf (out), 0.0f);
        EXPECT_EQ (rig.transport().getPosition().inSeconds(), 0.0);
    }
}

TEST (EngineDeviceCallback, TimingFollowsTheCallbackAndAStallCountsAsAnXrun)
{
    LiveRig rig;
    auto probe = rig.addPlugin (*rig.addTrack(), LiveProbe::xmlTypeName);
    auto* p = dynamic_cast<LiveProbe*> (probe.get());
    auto& devices = rig.engine->getDeviceManager();
    rig.transport().play (false);
    rig.device->pump (4);

    const auto blockSeconds = 512.0 / 44100.0;
    const auto xrunsBefore = devices.deviceManager.getXRunCount();
    // A stall far longer than any a loaded machine gives a plain callback, so the reset below
    // is told apart from it by the recorded maximum alone.
    p->stallSeconds = 20.0 * blockSeconds;
    p->stallsToDo = 1;

    // A second thread reads the published timing while the callback writes it.
    std::atomic<bool> reading { true };
    std::thread reader ([&] { while (reading) { const auto t = devices.readCallbackTiming(); EXPECT_GE (t.maxSeconds, t.meanSeconds); } });
    rig.device->pump (8);
    reading = false;
    reader.join();

    const auto stalled = devices.readCallbackTiming().maxSeconds;
    EXPECT_GE (stalled, 20.0 * blockSeconds);
    EXPECT_GE (devices.deviceManager.getXRunCount(), xrunsBefore + 1);

    devices.requestCallbackTimingReset();
    rig.device->pump (4);
    EXPECT_LT (devices.readCallbackTiming().maxSeconds, stalled);
    EXPECT_GT (devices.readCallbackTiming().meanSeconds, 0.0);
}

TEST (EngineDeviceCallback, TheCallbackBodyBreaksNoRealTimeRule)
{
    const auto folder = quillmoor::testing::makeTempFolder ("rt");
    LiveRig rig;
    auto* audio = rig.addTrack();
    ae::insertWaveClip (*audio, "n", writeWav (folder.getChildFile ("n.wav"), noise (2, 44100), 44100.0),
                        { { ae::TimePosition(), ae::TimeDuration::fromSeconds (2.0) }, {} }, ae::DeleteExistingClips::no);
    rig.addPlugin (*audio, LatencyPlugin::xmlTypeName);
    auto* synth = rig.addTrack();
    rig.addPlugin (*synth, SineInstrument::xmlTypeName, 0);
    auto midi = ae::insertMIDIClip (*synth, "m", { ae::TimePosition(), ae::TimeDuration::fromSeconds (2.0) });
    midi->getSequence().addNote (60, ae::BeatPosition(), ae::BeatDuration::fromBeats (1.0), 100, 0, nullptr);
    rig.transport().play (false);
    rig.device->pump (2);   // warm-up

    ae::testing::RealTimeChecker checker;
    rig.device->pump (50);
    rig.transport().setPosition (ae::TimePosition::fromSeconds (0.5));
    rig.device->pump (10);
    rig.transport().stop (false, false);
    synth->injectLiveMidiMessage (juce::MidiMessage::noteOn (1, 64, 0.8f), 0);

    // A long system-exclusive message never reaches the heap on the audio thread: it is dropped.
    const juce::uint8 sysex[20] { 0x7e, 0x7f, 0x06, 0x01 };
    synth->injectLiveMidiMessage (juce::MidiMessage::createSysExMessage (sysex, (int) sizeof (sysex)), 0);
    rig.device->pump (10);

    const auto v = checker.getViolations();
    EXPECT_TRUE (v.isClean()) << v.allocations << " allocations, " << v.frees << " frees, " << v.mutexLocks
                              << " locks, " << v.logLines << " log lines";
}
