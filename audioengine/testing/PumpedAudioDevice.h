#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace audioengine::testing
{
/** What a pumped device offers and reports. Tests choose every value. */
struct PumpedDeviceSettings
{
    juce::Array<double> sampleRates { 44100.0, 48000.0 };
    juce::Array<int> bufferSizes { 256, 512, 1536 };
    int numInputChannels = 2, numOutputChannels = 2;
    int inputLatencySamples = 0, outputLatencySamples = 0;

    /** When >= 0, the rate or block size the open device reports instead of the real one
        (0 gives a device with bad values). */
    double reportedSampleRate = -1.0;
    int reportedBufferSize = -1;

    /** Fills the input channels of one block; the second argument is the block's first
        sample since the device started. Null gives silent inputs. */
    std::function<void (juce::AudioBuffer<float>&, juce::int64)> inputGenerator;
};

/** A device whose blocks are driven by the test: pump() calls the framework's callback on
    the calling thread, so tests are deterministic. A free-running mode calls it from a thread
    of its own at real-time pace, for storm and sanitizer tests. The output of every block can
    be recorded into storage reserved up front. */
class PumpedAudioIODevice : public juce::AudioIODevice
{
public:
    PumpedAudioIODevice (const juce::String& name, const PumpedDeviceSettings&);
    ~PumpedAudioIODevice() override;

    /** Calls the callback for `numBlocks` blocks of the current size (or of `blockSize`
        samples when given) on this thread. Does nothing while not started. */
    void pump (int numBlocks, int blockSize = -1);

    /** Pumps from a thread of its own at real-time pace until stopFreeRunning(). */
    void startFreeRunning();
    void stopFreeRunning();

    /** Keeps the outputs of the following blocks, up to `maxSamples` per channel (reserved
        here, so recording never allocates while pumping). */
    void startRecording (int maxSamples);
    /** The recorded outputs so far (not while free-running). */
    const juce::AudioBuffer<float>& getRecording() const noexcept { return recording; }
    int getNumRecordedSamples() const noexcept { return recordedSamples; }

    /** Blocks pumped since the device was started. */
    juce::int64 getNumBlocksPumped() const noexcept { return blocksPumped.load(); }

    /** The settings this device was created with. */
    const PumpedDeviceSettings& getSettings() const noexcept { return settings; }

    //==============================================================================
    juce::StringArray getOutputChannelNames() override;
    juce::StringArray getInputChannelNames() override;
    juce::Array<double> getAvailableSampleRates() override { return settings.sampleRates; }
    juce::Array<int> getAvailableBufferSizes() override { return settings.bufferSizes; }
    int getDefaultBufferSize() override { return settings.bufferSizes.isEmpty() ? 512 : settings.bufferSizes[0]; }
    juce::String open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                       double sampleRate, int bufferSizeSamples) override;
    void close() override;
    bool isOpen() override { return opened; }
    void start (juce::AudioIODeviceCallback*) override;
    void stop() override;
    bool isPlaying() override;
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return settings.reportedBufferSize >= 0 ? settings.reportedBufferSize : bufferSize; }
    double getCurrentSampleRate() override { return settings.reportedSampleRate >= 0.0 ? settings.reportedSampleRate : sampleRate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return activeOutputs; }
    juce::BigInteger getActiveInputChannels() const override { return activeInputs; }
    int getOutputLatencyInSamples() override { return settings.outputLatencySamples; }
    int getInputLatencyInSamples() override { return settings.inputLatencySamples; }

protected:
    /** For device types of their own that build on this one. */
    PumpedAudioIODevice (const juce::String& name, const juce::String& typeName, const PumpedDeviceSettings&);

    /** Asked at every open, after the previous open is closed: a text refuses the open. */
    virtual juce::String refuseOpen (double /*sampleRate*/, int /*bufferSizeSamples*/) { return {}; }

    /** False opens the device with no active input channel, as when another application
        holds the input. */
    virtual bool grantsInputChannels() const { return true; }

    /** Another application sets the running device to a new rate. */
    void setCurrentSampleRate (double newRate) noexcept { sampleRate = newRate; }

private:
    PumpedDeviceSettings settings;
    bool opened = false;
    double sampleRate = 44100.0;
    int bufferSize = 512;
    juce::BigInteger activeInputs, activeOutputs;

    std::recursive_mutex callbackLock;   // guards the callback against start/stop
    juce::AudioIODeviceCallback* callback = nullptr;
    juce::AudioBuffer<float> inputs, outputs, recording;
    int recordedSamples = 0;
    std::atomic<juce::int64> blocksPumped { 0 };
    juce::int64 samplesPumped = 0;

    std::thread freeRunner;
    std::atomic<bool> freeRunning { false };

    void pumpOne (int numSamples);
};

/** The device type "Pumped", added to the framework manager by tests:
    `deviceManager.addAudioDeviceType (std::make_unique<PumpedAudioIODeviceType> (settings))`. */
class PumpedAudioIODeviceType : public juce::AudioIODeviceType
{
public:
    static constexpr const char* typeName = "Pumped";
    static constexpr const char* deviceName = "Pumped Device";

    explicit PumpedAudioIODeviceType (PumpedDeviceSettings = {});

    /** The settings of devices created from now on. */
    void setSettings (const PumpedDeviceSettings& s) { settings = s; }

    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool) const override { return { deviceName }; }
    int getDefaultDeviceIndex (bool) const override { return 0; }
    int getIndexOfDevice (juce::AudioIODevice* d, bool) const override { return d != nullptr ? 0 : -1; }
    bool hasSeparateInputsAndOutputs() const override { return false; }
    juce::AudioIODevice* createDevice (const juce::String& outputName, const juce::String& inputName) override;

private:
    PumpedDeviceSettings settings;
};

/** Adds the "Pumped" type to a manager and opens its device at the given rate and block
    size; returns the open device (null on failure, with the reason in `error`). */
PumpedAudioIODevice* openPumpedDevice (juce::AudioDeviceManager&, const PumpedDeviceSettings&,
                                       double sampleRate, int blockSize, juce::String* error = nullptr);

/** The manager's open device when it is a pumped one, else null. */
PumpedAudioIODevice* currentPumpedDevice (juce::AudioDeviceManager&);
} // namespace audioengine::testing
