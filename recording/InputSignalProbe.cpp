/*
 * Measures on the audio thread how much input has arrived and when it last held a non-zero sample,
 * and lets other threads poll the result without locks. A long stretch between the two counts
 * means the input delivers only zeros.
 */
#include "recording/InputSignalProbe.h"

namespace quillmoor
{
InputSignalProbe::Reading InputSignalProbe::read() const noexcept
{
    // The four loads are separate, so a reading may mix values of neighbouring blocks.
    return { totalSamples.load(), lastSignalMark.load(), sampleRate.load(), numInputChannels.load() };
}

void InputSignalProbe::audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                                         int numOutputs, int numSamples, const juce::AudioIODeviceCallbackContext&)
{
    for (int c = 0; c < numOutputs; ++c)
        if (outputs[c] != nullptr)
            juce::FloatVectorOperations::clear (outputs[c], numSamples);

    if (numSamples <= 0)
        return;

    bool carriesSignal = false;
    for (int c = 0; c < numInputs && ! carriesSignal; ++c)
    {
        if (inputs[c] == nullptr)
            continue;

        const auto range = juce::FloatVectorOperations::findMinAndMax (inputs[c], numSamples);
        // A NaN compares unequal to 0 and so counts as signal.
        carriesSignal = ! (range.getStart() == 0.0f) || ! (range.getEnd() == 0.0f);
    }

    // A plain load and store suffice because this callback is the only writer. After three blocks
    // of 512 with the last one silent, the total is 1536 and the mark 1024.
    const auto total = totalSamples.load (std::memory_order_relaxed) + numSamples;
    totalSamples.store (total, std::memory_order_relaxed);
    if (carriesSignal)
        lastSignalMark.store (total, std::memory_order_relaxed);
    numInputChannels.store (numInputs, std::memory_order_relaxed);
}

void InputSignalProbe::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    sampleRate.store (device != nullptr ? device->getCurrentSampleRate() : 0.0);
}
} // namespace quillmoor
