#pragma once

#include "devices/AudioDropoutTelemetrySource.h"
#include "devices/DeviceChangeReporter.h"
#include "devices/SplitIoFifo.h"
#include "devices/split/SplitBackend.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <memory>

namespace quillmoor
{
/** One audio device made of an input device and an output device that may run on different
    clocks (or of one device run through two streams). With an input side, the input
    stream's I/O thread runs the engine's callback and pushes what it produced into a FIFO
    that the output stream's I/O thread drains; without one the output stream runs the
    callback itself. There is no drift correction: a slower input shows as FIFO underruns,
    a faster one as overflow, both counted for the dropout watch.

    It tells its owner when it must be reopened (an input that stopped delivering, a side
    that went away, a buffer size changed by another program) and when another program
    changed a rate, and it keeps the times of its last input and output callbacks.

    The framework's device manager drives it on the message thread; the I/O procedures
    run on the backend's I/O threads and allocate nothing, log nothing and take no lock but
    `callbackLock` (the output procedure of the FIFO path takes none). */
class SplitCoreAudioIODevice final : public juce::AudioIODevice,
                                     public DeviceChangeReporter,
                                     public AudioDropoutTelemetrySource,
                                     private juce::AsyncUpdater,
                                     private juce::Timer
{
public:
    static constexpr const char* typeName = "CoreAudio (Split I/O)";
    static constexpr std::uint32_t stallLimitMs = 3000;
    static constexpr int watchdogPeriodMs = 1000;
    static constexpr double rateChangeHoldMs = 300, rateChangeRecheckMs = 310;

    SplitCoreAudioIODevice (std::shared_ptr<split::Backend>, const juce::String& name, split::DeviceId inputDevice,
                            split::DeviceId outputDevice, bool inputIsNone);
    ~SplitCoreAudioIODevice() override;

    juce::StringArray getOutputChannelNames() override;
    juce::StringArray getInputChannelNames() override;
    juce::Array<double> getAvailableSampleRates() override;
    juce::Array<int> getAvailableBufferSizes() override;
    int getDefaultBufferSize() override;

    juce::String open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels, double sampleRate,
                       int bufferSizeSamples) override;
    void close() override;
    bool isOpen() override { return deviceOpen; }
    void start (juce::AudioIODeviceCallback*) override;
    void stop() override;
    bool isPlaying() override { return playing; }
    juce::String getLastError() override { return lastError; }

    int getCurrentBufferSizeSamples() override { return inputBufferSize; }
    double getCurrentSampleRate() override;
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return activeOutputChannels; }
    juce::BigInteger getActiveInputChannels() const override { return activeInputChannels; }
    int getOutputLatencyInSamples() override { return std::max (0, outputLatency); }
    int getInputLatencyInSamples() override { return std::max (0, inputLatency); }

    /** The streams' own overruns and underruns, -1 when the backend counts none. */
    int getXRunCount() const noexcept override;

    //==============================================================================
    void setDeviceInvalidatedCallback (InvalidatedCallback) override;
    void setSampleRateChangedExternallyCallback (SampleRateChangedCallback) override;
    Reading readDropoutTelemetry() const override;
    void readNominalSampleRates (double& input, double& output) const override;

    //==============================================================================
    /** Milliseconds-counter times of the last input and output cycles; 0 = none yet. */
    std::uint32_t getLastInputCallbackMs() const noexcept { return lastInputCallbackMs.load(); }
    std::uint32_t getLastOutputCallbackMs() const noexcept { return lastOutputCallbackMs.load(); }

    /** The device runs without an input side (input chosen as none, or no input channels). */
    bool runsWithoutInput() const noexcept { return outputDrives || inputIsNone; }

    /** The backend's millisecond counter, the clock of the callback times. */
    std::uint32_t millisecondCounter() const { return backend.millisecondCounter(); }

    split::DeviceId getInputDeviceId() const noexcept { return inputDeviceId; }
    bool isInputNone() const noexcept { return inputIsNone; }

    /** Kept until the device goes (its type's record of the devices it made). */
    void keepUntilDestroyed (std::shared_ptr<void> token) { registration = std::move (token); }
    split::DeviceId getOutputDeviceId() const noexcept { return outputDeviceId; }

    /** Looks at the watchdog and a pending rate change now (what the device's timer does
        whenever the backend's clock reached their time). Message thread. */
    void checkTimedRules();

    /** Reacts to the backend's notices now instead of at the next message-loop turn. */
    void handlePropertyChangesNow() { cancelPendingUpdate(); handleAsyncUpdate(); }

    /** Rate ranges to the standard rates the device can run at (the discrete ones added). */
    static juce::Array<double> ratesFromRanges (const std::vector<split::Range>&, double nominalRate);

    /** Period-size ranges to the sizes offered: the first minimum rounded up to 16, then the
        multiples of 32 up to 4096 inside a range. */
    static juce::Array<int> sizesFromRanges (const std::vector<split::Range>&);

    /** Keeps the requested channels the device has; asking only for channels it lacks
        activates all of them. Returns the number active. */
    static int intersectChannelMask (juce::BigInteger& mask, const juce::BigInteger& requested, int numChannels);

private:
    std::shared_ptr<split::Backend> backendOwner;
    split::Backend& backend;

    split::DeviceId inputDeviceId;
    split::StreamId inputStream = 0;
    int inputChannelCount = 0, inputBufferSize = 0;
    split::LatencyTerms inputLatencyTerms;

    split::DeviceId outputDeviceId;
    split::StreamId outputStream = 0;
    int outputChannelCount = 0, outputBufferSize = 0;
    split::LatencyTerms outputLatencyTerms;

    const bool inputIsNone;
    double currentSampleRate = 0;
    bool deviceOpen = false, playing = false, outputDrives = false, listenersRegistered = false, invalidationRequested = false;
    juce::String lastError;

    juce::AudioIODeviceCallback* callback = nullptr;
    juce::CriticalSection callbackLock;
    InvalidatedCallback deviceInvalidatedCallback;
    SampleRateChangedCallback sampleRateChangedExternallyCallback;

    double openedInputRate = 0, openedOutputRate = 0;
    int openedInputBufferSize = 0, openedOutputBufferSize = 0;
    double rateChangeFirstSeenMs = -1.0;
    bool rateChangeReported = false;
    double rateRecheckAtMs = -1.0;
    double nextWatchdogMs = -1.0;

    juce::BigInteger activeInputChannels, activeOutputChannels;
    juce::AudioBuffer<float> inputScratch, outputScratch, outputPull;
    SplitIoFifo fifo;
    int numActiveInputs = 0, numActiveOutputs = 0;

    split::DeviceDescription inputDescription, outputDescription;
    int inputLatency = -1, outputLatency = -1;

    std::atomic<std::uint32_t> lastInputCallbackMs { 0 }, lastOutputCallbackMs { 0 };
    int startSerial = 0;
    double inputNominalRate = 0, outputNominalRate = 0;
    int inputListenerToken = -1, outputListenerToken = -1;
    std::shared_ptr<void> registration;

    // Wraps the backend's counter into one that does not wrap within a run.
    double nowMs() const;

    void tearDown();
    void destroyStreams();
    void registerListeners();
    void unregisterListeners();
    void refreshLatencies();
    void requestDeviceInvalidation (DeviceInvalidation, const juce::String& reason);
    void updateTimer();

    void handleAsyncUpdate() override;
    void timerCallback() override { checkTimedRules(); }

    static void inputIOProc (void*, const split::IoBufferList&);
    static void outputIOProc (void*, const split::IoBufferList&);
    void runInput (const split::IoBufferList&) noexcept;
    void runOutput (const split::IoBufferList&) noexcept;
    void writePlanarOutput (const split::IoBufferList&, const juce::AudioBuffer<float>& source, int n) noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SplitCoreAudioIODevice)
};
} // namespace quillmoor
