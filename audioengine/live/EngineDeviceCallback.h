#pragma once

#include "audioengine/live/SeqLockedValue.h"
#include "audioengine/live/WaveInputDeviceInstance.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace audioengine
{
class EditPlaybackContext;
namespace graph { class GraphThreadPool; }

/** How long the engine's own device callback takes, in seconds: the mean and the maximum
    since the last reset. */
struct CallbackTiming
{
    double meanSeconds = 0.0, maxSeconds = 0.0;
};

/** The engine's one callback on the framework's audio device manager: it runs the live
    playback contexts of every Edit and writes the mix to the device.

    It shares the manager with the program's own callbacks (their outputs are added by the
    framework), so it writes every output channel it is given: the mix's left and right on the
    first two, (L + R) / 2 on a device with one output, silence on the rest. A block larger
    than the prepared size runs in chunks of the prepared size; zero inputs and a missing host
    time are fine. A device that reports a rate or block size of 0 gets silence. The device's
    input channels go to every context, which captures its live inputs from them.

    Threads: contexts register and unregister on the message thread. The audio thread reads
    the registered list as one immutable snapshot per block; unregistering swaps the snapshot
    while holding the framework's callback lock, so it returns once the device thread is out of
    the context (and at once when no callback runs: a stopped, closed or dead device).

    Graph threads: every device start makes a fresh GraphThreadPool of the requested size
    (none for 0), whose workers take part in the blocks of every context and copy the device
    thread's scheduling. A block that ends past its callback's time (the block's length after
    the callback started) counts one missed block; a block waiting for a late worker counts it
    the moment its time has passed. */
class EngineDeviceCallback : public juce::AudioIODeviceCallback
{
public:
    explicit EngineDeviceCallback (juce::AudioDeviceManager&);
    ~EngineDeviceCallback() override;

    //==============================================================================
    /** Message thread. */
    void registerContext (EditPlaybackContext&);
    /** Message thread: returns once the device thread has left the context. */
    void unregisterContext (EditPlaybackContext&);
    /** Message thread. */
    int getNumRegisteredContexts() const;

    /** Message thread: runs `job` while the device thread is outside the callback. */
    void runWithCallbackStopped (const std::function<void()>& job);

    //==============================================================================
    /** Any thread: the timing the audio thread published after its last callback. */
    CallbackTiming readCallbackTiming() const noexcept { return timing.read(); }
    /** Any thread: the audio thread starts a new measurement at its next callback. */
    void requestCallbackTimingReset() noexcept { resetRequested.store (true, std::memory_order_release); }

    /** Device starts and stops the callback was told of (any thread may read). */
    int getNumDeviceStarts() const noexcept { return numStarts.load(); }

    /** Message thread: the graph workers of the running device and of every later start
        (negative: the machine's cores minus one; 0: the device thread alone). Applied at once
        while the device runs. */
    void setNumGraphWorkers (int requested);
    /** The requested count, as set (negative: the default). */
    int getRequestedGraphWorkers() const noexcept { return requestedWorkers.load(); }
    /** Message thread: the workers of the running device's pool (0 without one). */
    int getNumGraphWorkers() const;

    /** Any thread: blocks that ended past their callback's time since the engine started. */
    std::int64_t getNumMissedBlocks() const noexcept { return numMissedBlocks.load (std::memory_order_relaxed); }

    int getNumDeviceStops() const noexcept { return numStops.load(); }
    bool isDeviceRunning() const noexcept { return running.load(); }

    /** Any thread: the device's input and output latency in samples as they read when it
        last started, the round trip recorded input is placed with (a device whose figures
        depend on its connections, as JACK's do, may report others since). */
    int getInputLatencyAtStart() const noexcept { return inputLatencyAtStart.load(); }
    int getOutputLatencyAtStart() const noexcept { return outputLatencyAtStart.load(); }

    //==============================================================================
    void audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int numInputChannels,
                                           float* const* outputChannelData, int numOutputChannels,
                                           int numSamples, const juce::AudioIODeviceCallbackContext&) override;
    void audioDeviceAboutToStart (juce::AudioIODevice*) override;
    void audioDeviceStopped() override;
    void audioDeviceError (const juce::String&) override;

private:
    using Snapshot = std::vector<EditPlaybackContext*>;

    juce::AudioDeviceManager& manager;
    std::unique_ptr<Snapshot> ownedSnapshot;          // message thread
    std::atomic<const Snapshot*> snapshot { nullptr };

    // Prepared when the device starts (under the framework's callback lock).
    double preparedRate = 0.0;
    int preparedBlockSize = 0;
    juce::AudioBuffer<float> mix, contextOutput;
    // Where each device input channel sits among the active ones the framework passes.
    static constexpr int maxDeviceInputs = 256;
    int indexOfDeviceInput[maxDeviceInputs] {};
    int numDeviceInputs = 0, roundTripLatency = 0;
    std::atomic<int> inputLatencyAtStart { 0 }, outputLatencyAtStart { 0 };

    // Timing: accumulated by the audio thread, published after each callback.
    SeqLockedValue<CallbackTiming> timing;
    std::atomic<bool> resetRequested { false };
    double timingSum = 0.0, timingMax = 0.0;
    std::int64_t timingCount = 0;

    std::atomic<int> numStarts { 0 }, numStops { 0 };

    // Replaced only while the device thread is outside the callback.
    std::unique_ptr<graph::GraphThreadPool> pool;
    std::atomic<int> requestedWorkers { -1 };
    std::atomic<std::int64_t> numMissedBlocks { 0 };
    std::atomic<bool> running { false };

    void swapSnapshot (std::unique_ptr<Snapshot>);
    void renderChunk (const Snapshot&, const DeviceInputBlock&, int numSamples) noexcept;
    void writeOutputs (float* const* outputs, int numOutputs, int offset, int numSamples) noexcept;
    void recordTiming (double seconds) noexcept;

    JUCE_DECLARE_NON_COPYABLE (EngineDeviceCallback)
};
} // namespace audioengine
