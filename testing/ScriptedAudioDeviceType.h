#pragma once

#include "audioengine/testing/PumpedAudioDevice.h"
#include "devices/DeviceChangeReporter.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace quillmoor::testing
{
/** How one device of a scripted type behaves when it is opened. Besides what is scripted
    here it takes every setting of the engine's pumped device (rates, block sizes, channel
    counts, reported latencies, an input generator); of an input script only the input
    channel count, input latency and generator are used. */
struct ScriptedDevice : audioengine::testing::PumpedDeviceSettings
{
    ScriptedDevice()
    {
        sampleRates = { 48000.0, 44100.0 };
        bufferSizes = { 128, 256, 512, 1024 };
    }

    ScriptedDevice (juce::String deviceName) : ScriptedDevice() { name = std::move (deviceName); }

    juce::String name;

    /** When not empty, opening the device fails with this text. */
    juce::String openError;

    /** Opens, but reports no active input channel (another app holds the input). */
    bool opensWithoutInputChannels = false;
};

class ScriptedAudioDeviceType;

/** A device of a scripted type: the engine's pumped device with the scripted open
    behaviour. A test drives its callback with `pump`, and plays the driver's reports with
    `reportInvalidated` and `reportSampleRateChange`. */
class ScriptedAudioDevice final : public audioengine::testing::PumpedAudioIODevice,
                                  public DeviceChangeReporter
{
public:
    ScriptedAudioDevice (ScriptedAudioDeviceType&, const juce::String& outputName, const juce::String& inputName);
    ~ScriptedAudioDevice() override;

    int getDefaultBufferSize() override { return 512; }

    void setDeviceInvalidatedCallback (InvalidatedCallback) override;
    void setSampleRateChangedExternallyCallback (SampleRateChangedCallback) override;

    //==============================================================================
    /** Plays the driver's report, on the calling thread (a device thread in real life). */
    void reportInvalidated (DeviceInvalidation, const juce::String& reason);

    /** Another application sets the device to `newRate`: the device runs at it from now on
        and the report goes out. */
    void reportSampleRateChange (double newRate);

    bool hasInvalidatedCallback() const;

    /** What the driver answers for its own xrun count from now on (-1: it cannot count). */
    void setXRunCount (int count) noexcept { xruns = count; }
    int getXRunCount() const noexcept override { return xruns.load(); }

private:
    ScriptedAudioDeviceType& type;
    ScriptedDevice inputScript, outputScript;
    bool hasInput = false;
    std::atomic<int> xruns { -1 };

    mutable std::mutex reportLock;
    InvalidatedCallback invalidated;
    SampleRateChangedCallback rateChanged;

    ScriptedAudioDevice (ScriptedAudioDeviceType&, const juce::String& name, const ScriptedDevice* outputScript,
                         const ScriptedDevice* inputScript);

    juce::String refuseOpen (double sampleRate, int bufferSizeSamples) override;
    bool grantsInputChannels() const override { return ! inputScript.opensWithoutInputChannels; }
};
/** A `juce::AudioIODeviceType` whose devices do what a test scripts: open, fail with a given
    text, open without input channels, or run at given rates. It counts its opens and keeps
    the buffer size each open asked for. */
class ScriptedAudioDeviceType final : public juce::AudioIODeviceType
{
public:
    /** With separate inputs and outputs the two lists are independent; otherwise every
        device is listed on both sides (the inputs are ignored). */
    ScriptedAudioDeviceType (const juce::String& typeName, std::vector<ScriptedDevice> inputs, std::vector<ScriptedDevice> outputs,
                             bool separateInputsAndOutputs = true);

    void scanForDevices() override { ++numScans; }
    juce::StringArray getDeviceNames (bool wantInputNames) const override;
    int getDefaultDeviceIndex (bool forInput) const override;
    int getIndexOfDevice (juce::AudioIODevice*, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override { return separate; }
    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName, const juce::String& inputDeviceName) override;

    //==============================================================================
    /** The script of a listed device (inputs first); null when none is named so. */
    ScriptedDevice* findScript (const juce::String& name, bool input);

    /** The default device of each side is the first unless set here (-1: none). */
    int defaultInputIndex = 0, defaultOutputIndex = 0;

    /** The lists stay empty until this many scans were made (a driver that answers a scan
        late, as a busy JACK server may). */
    int listsFromScan = 0;

    int getNumOpens() const noexcept { return numOpens.load(); }
    int getNumScans() const noexcept { return numScans; }
    int getLastOpenBufferSize() const noexcept { return lastOpenBufferSize.load(); }

private:
    friend class ScriptedAudioDevice;
    std::vector<ScriptedDevice> inputs, outputs;
    bool separate;
    int numScans = 0;
    std::atomic<int> numOpens { 0 }, lastOpenBufferSize { 0 };
};
} // namespace quillmoor::testing
