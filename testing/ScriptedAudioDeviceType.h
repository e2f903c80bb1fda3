#pragma once

#include "devices/DeviceChangeReporter.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <memory>
#include <vector>

namespace quillmoor::testing
{
/** How one device of a scripted type behaves when it is opened. */
struct ScriptedDevice
{
    ScriptedDevice() = default;
    ScriptedDevice (juce::String deviceName) : name (std::move (deviceName)) {}

    juce::String name;

    /** When not empty, opening the device fails with this text. */
    juce::String openError;

    /** Opens, but reports no active input channel (another app holds the input). */
    bool opensWithoutInputChannels = false;

    /** The rates the device lists; a request for 0 Hz runs at the first. */
    juce::Array<double> sampleRates { 48000.0, 44100.0 };
    juce::Array<int> bufferSizes { 128, 256, 512, 1024 };
    int numChannels = 2;
};

class ScriptedAudioDeviceType;

/** A device of a scripted type. It runs no thread: a test drives its callback with
    `runCallback`, and plays the driver's reports with `reportInvalidated` and
    `reportSampleRateChange`. */
class ScriptedAudioDevice final : public juce::AudioIODevice,
                                  public DeviceChangeReporter
{
public:
    ScriptedAudioDevice (ScriptedAudioDeviceType&, const juce::String& outputName, const juce::String& inputName);
    ~ScriptedAudioDevice() override;

    juce::StringArray getOutputChannelNames() override;
    juce::StringArray getInputChannelNames() override;
    juce::Array<double> getAvailableSampleRates() override;
    juce::Array<int> getAvailableBufferSizes() override;
    int getDefaultBufferSize() override { return 512; }

    juce::String open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels, double sampleRate,
                       int bufferSizeSamples) override;
    void close() override;
    bool isOpen() override { return opened; }
    void start (juce::AudioIODeviceCallback*) override;
    void stop() override;
    bool isPlaying() override { return callback != nullptr; }
    juce::String getLastError() override { return {}; }

    int getCurrentBufferSizeSamples() override { return bufferSize; }
    double getCurrentSampleRate() override { return sampleRate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return activeOutputs; }
    juce::BigInteger getActiveInputChannels() const override { return activeInputs; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

    void setDeviceInvalidatedCallback (InvalidatedCallback) override;
    void setSampleRateChangedExternallyCallback (SampleRateChangedCallback) override;

    //==============================================================================
    /** Runs one callback of `numSamples` with silent inputs; returns the output. */
    juce::AudioBuffer<float> runCallback (int numSamples);

    /** Plays the driver's report, on the calling thread (a device thread in real life). */
    void reportInvalidated (DeviceInvalidation, const juce::String& reason);

    /** Another application sets the device to `newRate`: the device runs at it from now on
        and the report goes out. */
    void reportSampleRateChange (double newRate);

    bool hasInvalidatedCallback() const;

private:
    ScriptedAudioDeviceType& type;
    ScriptedDevice inputScript, outputScript;
    bool hasInput = false;
    bool opened = false;
    double sampleRate = 0;
    int bufferSize = 0;
    juce::BigInteger activeInputs, activeOutputs;
    juce::AudioIODeviceCallback* callback = nullptr;

    mutable std::mutex reportLock;
    InvalidatedCallback invalidated;
    SampleRateChangedCallback rateChanged;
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
