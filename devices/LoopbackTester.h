#pragma once

#include "foundation/Clock.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

namespace quillmoor
{
/** One round-trip latency measurement: an extra callback of the audio device manager that
    plays a probe (noise with spike pairs) on every output while it records the sum of every
    input for 1.5 s, then finds the spike pattern in both and reports the difference.

    The audio callback takes no lock and allocates nothing: the capture buffer is made when
    the device starts (the framework's callback lock keeps that apart from the callback), and
    the positions are atomics the callback owns. The completion runs from the 50 ms timer on
    the message thread: with the latency in samples once the capture is full, or with none
    when no pattern was found or the device gave too little input for 8000 ms.

    Made, ticked and destroyed on the message thread; destroying it unregisters it and drops
    the completion uncalled. */
class LoopbackTester final : public juce::AudioIODeviceCallback, private juce::Timer
{
public:
    using Completion = std::function<void (std::optional<int> detectedSamples)>;

    static constexpr int probeLength = 16000;
    static constexpr int tickIntervalMs = 50;
    /** The measurement is given up once more than this has passed without a full capture. */
    static constexpr int giveUpAfterMs = 8000;

    /** Starts measuring at once with `probe` (one channel); registers with `devices`, which
        starts the capture when a device runs. */
    LoopbackTester (juce::AudioDeviceManager& devices, juce::AudioBuffer<float> probe, Completion, const Clock&);
    ~LoopbackTester() override;

    /** The 26 sample positions of the probe's spike pattern. */
    static const std::vector<int>& referencePositions();

    /** The probe signal: noise from `random`, a spike pair at every reference position + 10. */
    static juce::AudioBuffer<float> makeProbe (juce::Random& random);

    /** The offset at which the spike pattern best matches the buffer's first channel, or -1. */
    static int findOffsetOfSpikes (const juce::AudioBuffer<float>&);

    /** The timer's work: ends the measurement when the capture is full or time ran out. */
    void tick();

    /** Whether the probe still plays and the input is recorded. */
    bool isMeasuring() const noexcept { return measuring.load(); }

    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext&) override;
    void audioDeviceAboutToStart (juce::AudioIODevice*) override;
    void audioDeviceStopped() override {}

private:
    void timerCallback() override { tick(); }
    void finish (std::optional<int> detected);

    juce::AudioDeviceManager& deviceManager;
    Completion onResult;
    const Clock& clock;
    const juce::AudioBuffer<float> probeSignal;
    juce::AudioBuffer<float> capture;
    std::atomic<int> playPosition { 0 }, capturePosition { 0 };
    std::atomic<bool> measuring { true }, awaitingResult { true };
    double deviceRate = 0.0;
    std::int64_t startMs = 0;

    JUCE_DECLARE_NON_COPYABLE (LoopbackTester)
};
} // namespace quillmoor
