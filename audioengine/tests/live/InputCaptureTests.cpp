// Live inputs on the device callback: the context's instance list, consumers (first block,
// nothing at rest, removal while the device runs), and a real-time storm of 16 recording
// inputs while consumers come and go.

#include "RecordingTestSupport.h"

#include "audioengine/testing/RealTimeChecker.h"

using namespace livetests;

namespace
{
/** Remembers, without allocating, how many blocks it got and the first sample of the first. */
struct CountingConsumer : public ae::InputConsumer
{
    // Runs on the device thread, so it works on atomics alone. It reads channel 0, frame 0 of the
    // first block unchecked: that view must bring at least one channel and one frame.
    void acceptInputBuffer (const ae::ChannelBufferView& view) noexcept override
    {
        // The value is stored before the count goes up, so a thread that sees a nonzero count also
        // finds the first sample in place.
        if (blocks.load() == 0)
            firstValue = view.getReadPointer (0)[0];

        samples += view.numFrames;
        ++blocks;
    }

    std::atomic<int> blocks { 0 };
    std::atomic<juce::int64> samples { 0 };
    std::atomic<float> firstValue { 0.0f };
};

// Copies one ID per instance, in list order and with duplicates kept, so the size of the result is
// the number of instances.
juce::StringArray deviceIDs (const juce::Array<ae::InputDeviceInstance*>& instances)
{
    juce::StringArray ids;

    for (auto* i : instances)
        ids.add (i->getInputDevice().getDeviceID());

    return ids;
}
} // namespace

TEST (InputCapture, TheContextHoldsOneInstancePerEnabledInputAndFollowsTheLists)
{
    RecordingRig rig;
    auto* track = rig.addTrack ("Vox");
    rig.transport().ensureContextAllocated();
    auto* context = rig.transport().getCurrentPlaybackContext();
    ASSERT_NE (context, nullptr);

    // Three hardware inputs, the MIDI inputs, and the track's two inputs.
    const auto audio = deviceIDs (context->getAudioInputs());
    // Three hardware wave inputs and one from the track make 4; the track's other input is MIDI
    // and is looked up in the MIDI list.
    EXPECT_EQ (audio.size(), 4);
    EXPECT_TRUE (audio.contains (track->getWaveInputDevice()->getDeviceID()));
    EXPECT_TRUE (deviceIDs (context->getMidiInputs()).contains (track->getMidiInputDevice()->getDeviceID()));
    EXPECT_EQ (context->getAllInputs().size(), context->getAudioInputs().size() + context->getMidiInputs().size());

    // The Edit's instances are the context's.
    auto input = rig.input ({ 0 });
    auto& instance = rig.arm (*input, *track);
    EXPECT_TRUE (context->getAllInputs().contains (&instance));
    EXPECT_TRUE (rig.edit->getEditInputDevices().getDevicesForTargetTrack (*track).contains (&instance));

    // A disabled input leaves the list at the next update; enabled again, it is back.
    input->setEnabled (false);
    context->updateInputs();
    EXPECT_FALSE (deviceIDs (context->getAllInputs()).contains (input->getDeviceID()));
    input->setEnabled (true);
    context->updateInputs();
    EXPECT_TRUE (deviceIDs (context->getAllInputs()).contains (input->getDeviceID()));

    // A new track's inputs join at the next rebuild; a deleted track's inputs leave with it.
    auto* second = rig.addTrack ("Second");
    // Copied while the track exists, because the check after deleteTrack() needs the ID and can no
    // longer ask the track.
    const auto secondInput = second->getWaveInputDevice()->getDeviceID();
    // The context pointer fetched at the top is used again after this forced rebuild, so the
    // rebuild has to keep the same object.
    rig.transport().ensureContextAllocated (true);
    EXPECT_TRUE (deviceIDs (context->getAllInputs()).contains (secondInput));
    // No updateInputs() follows: deleting the track must itself take its inputs off the list
    // before it returns.
    rig.edit->deleteTrack (second);
    EXPECT_FALSE (deviceIDs (context->getAllInputs()).contains (secondInput));
}

TEST (InputCapture, AConsumerGetsEveryRollingBlockFromTheFirstAndNoneAtRest)
{
    RecordingRig rig;
    auto* track = rig.addTrack ("Vox");
    auto input = rig.input ({ 1 });
    auto& instance = rig.arm (*input, *track, false);

    CountingConsumer consumer;
    instance.addConsumer (&consumer);
    rig.transport().ensureContextAllocated();
    rig.pumpSamples (2560);
    EXPECT_EQ (consumer.blocks.load(), 0) << "nothing while the transport is stopped";

    // Read after the resting blocks and just before play(), so it is the position of the first
    // rolling sample. Were that block lost, firstValue would come from 256 samples later (2560
    // samples in 10 blocks) and miss the ramp value.
    const auto firstBlock = rig.devicePosition;
    rig.transport().play (false);
    rig.pumpSamples (2560);
    EXPECT_EQ (consumer.blocks.load(), 10);
    EXPECT_EQ (consumer.samples.load(), 2560);
    EXPECT_EQ (consumer.firstValue.load(), rampValue (firstBlock, 1));

    rig.transport().stop (false, false);
    rig.pumpSamples (2560);
    EXPECT_EQ (consumer.blocks.load(), 10);

    // The consumer is destroyed before the rig, as it was declared later, so the instance must let
    // go of its pointer first.
    instance.removeConsumer (&consumer);
    EXPECT_FALSE (instance.hasConsumer (&consumer));
}

TEST (InputCapture, SixteenRecordingInputsBreakNoRealTimeRuleWhileConsumersComeAndGo)
{
    auto settings = RecordingRig::defaultSettings (16, 0, 0);
    RecordingRig rig (settings, 256);
    const auto clipFile = writeWav (rig.folder.getChildFile ("clip.wav"), noise (2, 48000), 48000.0);
    std::vector<ae::WaveInputDeviceInstance*> instances;

    for (int i = 0; i < 16; ++i)
    {
        auto* track = rig.addTrack ("Track " + juce::String (i + 1));
        // The 60 s clip outlasts the 20 s storm, so each track has a clip under the playhead while
        // it records.
        ae::insertWaveClip (*track, "n", clipFile, { { ae::TimePosition(), ae::TimeDuration::fromSeconds (60.0) }, {} },
                            ae::DeleteExistingClips::no);
        instances.push_back (&rig.arm (*rig.input ({ i }), *track));
    }

    // Reserve the test's consumers before the checker runs.
    std::vector<std::unique_ptr<CountingConsumer>> consumers;

    for (int i = 0; i < 16; ++i)
        consumers.push_back (std::make_unique<CountingConsumer>());

    ASSERT_TRUE (rig.transport().record (false));
    // Created after record() and before the device runs freely: it covers all the free-running
    // blocks but not the set-up.
    ae::testing::RealTimeChecker checker;
    rig.device->startFreeRunning();

    juce::Random random (7);
    // 20000 ms with a sleep of at least 2 ms per turn gives at most about 10000 changes, some 600
    // per input.
    const auto end = juce::Time::getMillisecondCounterHiRes() + 20000.0;

    while (juce::Time::getMillisecondCounterHiRes() < end)
    {
        const auto which = random.nextInt (16);
        auto* instance = instances[(size_t) which];
        auto* consumer = consumers[(size_t) which].get();

        // Consumer and instance share an index and this thread alone changes them, so a consumer
        // is never added twice or to another input.
        if (instance->hasConsumer (consumer))
            instance->removeConsumer (consumer);
        else
            instance->addConsumer (consumer);

        instance->getInputDevice().setMonitorMode (random.nextBool() ? ae::InputDevice::MonitorMode::on
                                                                     : ae::InputDevice::MonitorMode::automatic);
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }

    // Stopped before the counts are read, so no block can still add to them.
    rig.device->stopFreeRunning();
    const auto v = checker.getViolations();
    EXPECT_TRUE (v.isClean()) << v.allocations << " allocations, " << v.frees << " frees, " << v.mutexLocks
                              << " locks, " << v.logLines << " log lines";

    for (auto* instance : instances)
        EXPECT_EQ (instance->getNumLostSamples(), 0);

    rig.transport().stop (false, false);

    for (auto* track : ae::getAudioTracks (*rig.edit))
    {
        const auto clips = waveClipsOf (*track);
        // One clip was inserted and one recorded, the take being second. The assertion also guards
        // the index below.
        ASSERT_EQ (clips.size(), 2);
        EXPECT_GT (clips[1]->getPosition().getLength().inSeconds(), 10.0);
    }
}
