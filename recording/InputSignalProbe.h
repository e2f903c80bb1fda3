#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <cstdint>

namespace quillmoor
{
/** An extra callback of the engine's device manager that measures the raw input on the
    audio thread: how many samples per channel arrived, and where the last non-zero one
    was. It writes silence to its outputs. Counters are single atomic values written by
    the audio thread; readers on the message thread accept a reading one block old. */
class InputSignalProbe final : public juce::AudioIODeviceCallback
{
public:
    struct Reading
    {
        std::int64_t totalSamples = 0;        ///< per channel, since the probe was added
        std::int64_t lastSignalMark = -1;     ///< the count at the end of the last block with a non-zero sample
        double sampleRate = 0;
        int numInputChannels = 0;             ///< of the last block
    };

    Reading read() const noexcept;

    void audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int numInputChannels, float* const* outputChannelData,
                                           int numOutputChannels, int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart (juce::AudioIODevice*) override;
    void audioDeviceStopped() override {}

private:
    std::atomic<std::int64_t> totalSamples { 0 }, lastSignalMark { -1 };
    std::atomic<double> sampleRate { 0 };
    std::atomic<int> numInputChannels { 0 };
};
} // namespace quillmoor
