/*
 * Opens a scripted audio device through a real JUCE device manager, pumps blocks by hand and
 * checks what reaches an audio callback. Both tests get their device from openScripted, which asks
 * for stereo in and out at 44100 Hz and 256 samples, so differences in the outcome come from the
 * scripts. The probe is added before pump and removed after it, because the manager refers to an
 * object on the test's stack.
 */
#include "testing/ScriptedAudioDeviceType.h"

#include <gtest/gtest.h>

namespace quillmoor::enginetests
{
using testing::ScriptedAudioDevice;
using testing::ScriptedAudioDeviceType;
using testing::ScriptedDevice;

namespace
{
/** Keeps what the last pumped block handed to the callback. */
struct ScriptedBlockProbe final : juce::AudioIODeviceCallback
{
    // Starts at -1 so that a block that never arrived is not mistaken for one with no input
    // channels, which is a result a test expects.
    int numInputs = -1, numSamples = 0;
    float firstInputSample = 0.0f;

    void audioDeviceIOCallbackWithContext (const float* const* ins, int numIns, float* const*, int, int n,
                                           const juce::AudioIODeviceCallbackContext&) override
    {
        numInputs = numIns;
        numSamples = n;
        // With no input channels there is no ins[0] to read, so the sample falls back to 0.
        firstInputSample = numIns > 0 ? ins[0][0] : 0.0f;
    }

    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}
};

ScriptedAudioDevice* openScripted (juce::AudioDeviceManager& manager, const ScriptedDevice& input, const ScriptedDevice& output)
{
    // The type has to be registered before it can be selected by name.
    manager.addAudioDeviceType (std::make_unique<ScriptedAudioDeviceType> ("Scripted", std::vector { input }, std::vector { output }));
    manager.setCurrentAudioDeviceType ("Scripted", true);

    juce::AudioDeviceManager::AudioDeviceSetup setup;
    setup.inputDeviceName = input.name;
    setup.outputDeviceName = output.name;
    setup.sampleRate = 44100.0;
    setup.bufferSize = 256;
    // JUCE ignores the channel masks set below while these flags are true.
    setup.useDefaultInputChannels = setup.useDefaultOutputChannels = false;
    setup.inputChannels.setRange (0, 2, true);
    setup.outputChannels.setRange (0, 2, true);

    // JUCE answers with an error text, empty on success; a failure becomes null, which the tests
    // assert on.
    if (manager.setAudioDeviceSetup (setup, true).isNotEmpty())
        return nullptr;

    return dynamic_cast<ScriptedAudioDevice*> (manager.getCurrentAudioDevice());
}
} // namespace

TEST (ScriptedDeviceType, TakesThePumpedSettingsOfItsInputAndOutputScripts)
{
    ScriptedDevice input { "In" };
    input.inputLatencySamples = 64;
    input.inputGenerator = [] (juce::AudioBuffer<float>& block, juce::int64) { block.setSample (0, 0, 0.25f); };
    ScriptedDevice output { "Out" };
    output.outputLatencySamples = 32;
    // Differs from the 44100 Hz that openScripted asks for, so the check below shows that the
    // script's rate wins.
    output.reportedSampleRate = 48000.0;

    juce::AudioDeviceManager manager;
    auto* device = openScripted (manager, input, output);
    ASSERT_NE (device, nullptr);
    EXPECT_EQ (device->getInputLatencyInSamples(), 64);
    EXPECT_EQ (device->getOutputLatencyInSamples(), 32);
    EXPECT_EQ (device->getCurrentSampleRate(), 48000.0);

    ScriptedBlockProbe probe;
    manager.addAudioCallback (&probe);
    device->pump (2);
    manager.removeAudioCallback (&probe);

    EXPECT_EQ (device->getNumBlocksPumped(), 2);
    EXPECT_EQ (probe.numSamples, 256);
    EXPECT_EQ (probe.numInputs, 2);
    EXPECT_EQ (probe.firstInputSample, 0.25f);
}

TEST (ScriptedDeviceType, AnInputHeldElsewherePumpsWithoutInputChannels)
{
    ScriptedDevice input { "In" };
    // The setup still asks for two input channels; the device opens all the same, with none
    // active.
    input.opensWithoutInputChannels = true;

    juce::AudioDeviceManager manager;
    auto* device = openScripted (manager, input, { "Out" });
    ASSERT_NE (device, nullptr);
    EXPECT_EQ (device->getActiveInputChannels().countNumberOfSetBits(), 0);

    ScriptedBlockProbe probe;
    manager.addAudioCallback (&probe);
    device->pump (1);
    manager.removeAudioCallback (&probe);
    EXPECT_EQ (probe.numInputs, 0);
    EXPECT_EQ (probe.numSamples, 256);
}
} // namespace quillmoor::enginetests
