// Who hears a live input, where it arrives, and what it does to the track's own clips:
// the monitor mode, record-enable and input-only monitoring, and low-latency monitoring.

#include "RecordingTestSupport.h"

using namespace livetests;

namespace
{
constexpr int period = 4096, impulseAt = 1000;

/** An impulse on input 1 at sample 1000 of every 4096. */
void impulses (juce::AudioBuffer<float>& inputs, juce::int64 first)
{
    inputs.clear();

    for (int i = 0; i < inputs.getNumSamples(); ++i)
        if ((first + i) % period == impulseAt)
            inputs.setSample (0, i, 1.0f);
}

struct MonitoringRig : RecordingRig
{
    MonitoringRig() : RecordingRig (settings(), 256, 44100.0)
    {
        listener = addTrack ("Listener");
        const auto dc = writeConstant (folder.getChildFile ("dc.wav"), 44100 * 60, 0.25f, 0.25f);
        ae::insertWaveClip (*listener, "dc", dc, { { ae::TimePosition(), ae::TimeDuration::fromSeconds (60.0) }, {} },
                            ae::DeleteExistingClips::no);

        // The 64-sample plug-in on another track: paths meet 64 samples late at the master.
        auto* other = addTrack ("Delayed");
        other->pluginList.insertPlugin (edit->getPluginCache().createNewPlugin (LatencyPlugin::xmlTypeName, {}), 0, nullptr);

        instance = &arm (*input ({ 0 }), *listener, false);
        transport().play (false);   // clips play only while the transport rolls
    }

    static ae::testing::PumpedDeviceSettings settings()
    {
        auto s = defaultSettings (2, 0, 0);
        s.inputGenerator = impulses;
        return s;
    }

    /** Rebuilds for the current flags, then returns one period of output aligned on the
        input's period. */
    juce::AudioBuffer<float> listen()
    {
        transport().getCurrentPlaybackContext()->checkInputMonitoring();
        transport().dispatchPendingRebuild();
        pumpSamples (period - devicePosition % period + period);   // the new graph is in
        return pumpAndKeep (period);
    }

    juce::AudioBuffer<float> pumpAndKeep (int samples)
    {
        device->startRecording (samples);
        pumpSamples (samples);
        juce::AudioBuffer<float> out (1, samples);
        out.copyFrom (0, 0, device->getRecording(), 0, 0, samples);
        return out;
    }

    ae::AudioTrack* listener = nullptr;
    ae::WaveInputDeviceInstance* instance = nullptr;
};

/** Where the impulse arrives (the sample that stands out of the clip's level), or -1. */
int impulsePosition (const juce::AudioBuffer<float>& out, float clipLevel)
{
    for (int i = 0; i < out.getNumSamples(); ++i)
        if (std::abs (out.getSample (0, i) - clipLevel) > 0.05f)
            return i;

    return -1;
}
} // namespace

TEST (Monitoring, TheModeRecordEnableAndInputOnlyFlagDecideWhoHearsAnInput)
{
    using Mode = ae::InputDevice::MonitorMode;
    MonitoringRig rig;
    const auto clipLevel = rig.pumpAndKeep (period).getSample (0, 3000);   // the clip through the fader
    ASSERT_GT (clipLevel, 0.1f);

    for (auto mode : { Mode::off, Mode::automatic, Mode::on })
    {
        for (bool armed : { false, true })
        {
            for (bool inputOnly : { false, true })
            {
                for (bool lowLatency : { false, true })
                {
                    SCOPED_TRACE ("mode " + juce::String ((int) mode) + ", armed " + juce::String ((int) armed)
                                  + ", input only " + juce::String ((int) inputOnly) + ", low latency " + juce::String ((int) lowLatency));

                    rig.input ({ 0 })->setMonitorMode (mode);
                    rig.instance->setRecordingEnabled (rig.listener->itemID, armed);
                    rig.instance->setInputOnlyMonitoring (rig.listener->itemID, inputOnly);
                    rig.edit->setLowLatencyMonitoring (lowLatency, {});

                    const bool heard = mode == Mode::on || inputOnly || (mode == Mode::automatic && armed);
                    const auto out = rig.listen();

                    // Input-only monitoring silences the track's clip.
                    const auto expectedClip = inputOnly ? 0.0f : clipLevel;
                    EXPECT_NEAR (out.getSample (0, 3000), expectedClip, 1.0e-5f);

                    // Aligned with the 64-sample path, or on time with low latency on.
                    const auto expectedAt = heard ? impulseAt + (lowLatency ? 0 : LatencyPlugin::latencySamples) : -1;
                    EXPECT_EQ (impulsePosition (out, expectedClip), expectedAt);
                }
            }
        }
    }
}

TEST (Monitoring, LowLatencyBypassesTheListedPlugins)
{
    MonitoringRig rig;
    auto own = rig.listener->pluginList.insertPlugin (rig.edit->getPluginCache().createNewPlugin (LatencyPlugin::xmlTypeName, {}), 0, nullptr);
    rig.input ({ 0 })->setMonitorMode (ae::InputDevice::MonitorMode::on);
    rig.instance->setInputOnlyMonitoring (rig.listener->itemID, true);

    // Low latency keeps the track's own plug-in latency unless the plug-in is listed.
    rig.edit->setLowLatencyMonitoring (true, {});
    EXPECT_EQ (impulsePosition (rig.listen(), 0.0f), impulseAt + LatencyPlugin::latencySamples);

    rig.edit->setLowLatencyMonitoring (true, { own->itemID });
    EXPECT_EQ (impulsePosition (rig.listen(), 0.0f), impulseAt);
}

TEST (Monitoring, AMidiInputMonitoredAloneLeavesTheTracksClipsPlaying)
{
    MonitoringRig rig;
    const auto clipLevel = rig.pumpAndKeep (period).getSample (0, 3000);
    auto midi = rig.engine->getDeviceManager().getMidiInDevice (0);
    ASSERT_NE (midi, nullptr);

    auto& instance = rig.edit->getEditInputDevices().getInputInstance (*midi);
    ASSERT_TRUE (instance.setTarget (rig.listener->itemID, false, nullptr).wasOk());
    instance.setInputOnlyMonitoring (rig.listener->itemID, true);

    EXPECT_NEAR (rig.listen().getSample (0, 3000), clipLevel, 1.0e-5f);
}

TEST (Monitoring, AnAudioRecordingSilencesItsTracksClipsUntilItStops)
{
    MonitoringRig rig;
    rig.input ({ 0 })->setMonitorMode (ae::InputDevice::MonitorMode::off);
    const auto clipLevel = rig.listen().getSample (0, 3000);
    ASSERT_GT (clipLevel, 0.1f);

    rig.instance->setRecordingEnabled (rig.listener->itemID, true);
    ASSERT_TRUE (rig.transport().record (false));
    EXPECT_NEAR (rig.pumpAndKeep (period).getSample (0, 3000), 0.0f, 1.0e-6f) << "no rebuild needed";

    rig.transport().stop (true, false);
    rig.transport().play (false);
    EXPECT_NEAR (rig.listen().getSample (0, 3000), clipLevel, 1.0e-5f);
}

TEST (Monitoring, ATrackInputCarriesTheSourceTracksOutputToTheListener)
{
    MonitoringRig rig;
    auto* source = rig.addTrack ("Source");
    const auto quarter = writeConstant (rig.folder.getChildFile ("quarter.wav"), 44100 * 60, 0.125f, 0.125f);
    ae::insertWaveClip (*source, "q", quarter, { { ae::TimePosition(), ae::TimeDuration::fromSeconds (60.0) }, {} },
                        ae::DeleteExistingClips::no);
    source->getOutput().setOutputToNothing();   // heard only through the listener
    rig.input ({ 0 })->setMonitorMode (ae::InputDevice::MonitorMode::off);

    // The listener's own clip (0.25) through its fader gives the fader's gain.
    const auto alone = rig.listen().getSample (0, 3000);
    const auto gain = alone / 0.25f;
    ASSERT_GT (gain, 0.1f);

    // Monitored alone (as the program does for a routed source): the listener's clip goes
    // silent and the source's output, through both faders, comes in.
    auto trackInput = source->getWaveInputDevice();
    trackInput->setMonitorMode (ae::InputDevice::MonitorMode::off);
    auto& instance = rig.edit->getEditInputDevices().getInputInstance (*trackInput);
    ASSERT_TRUE (instance.setTarget (rig.listener->itemID, false, nullptr).wasOk());
    instance.setInputOnlyMonitoring (rig.listener->itemID, true);

    EXPECT_NEAR (rig.listen().getSample (0, 3000), 0.125f * gain * gain, 1.0e-5f);

    instance.setInputOnlyMonitoring (rig.listener->itemID, false);
    EXPECT_NEAR (rig.listen().getSample (0, 3000), alone, 1.0e-5f);
}
