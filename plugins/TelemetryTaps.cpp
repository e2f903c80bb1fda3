// The telemetry taps of the built-in plug-in base: what the render thread records around
// each processed block for the telemetry hub, and the mask the hub sets.
#include "plugins/QuillmoorPlugin.h"

#include <algorithm>
#include <cmath>

namespace quillmoor
{
namespace
{
float peakOf (const juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    float peak = 0.0f;

    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        const auto* samples = buffer.getReadPointer (c);

        // A NaN sample fails the comparison inside std::max and leaves the peak as it was.
        for (int i = 0; i < numSamples; ++i)
            peak = std::max (peak, std::abs (samples[i]));
    }

    return peak;
}

// True when any bit is shared, so a union of kinds asks for either of them.
bool hasKind (std::uint32_t kinds, std::uint32_t kind) noexcept
{
    return (kinds & kind) != 0;
}
} // namespace

void QuillmoorPlugin::raiseTelemetryMaximum (std::atomic<float>& reading, float value) noexcept
{
    auto current = reading.load (std::memory_order_relaxed);

    // A failed exchange reloads current, so the loop ends once the value is stored or a reading at
    // least as high is there. A cleared reading is -1, so even a silent block, with its peak of 0,
    // raises it.
    while (value > current && ! reading.compare_exchange_weak (current, value, std::memory_order_relaxed))
    {
    }
}

void QuillmoorPlugin::setTelemetryKinds (std::uint32_t kinds)
{
    if (kinds != 0 && telemetryRings == nullptr)
    {
        // Built at the first non-zero mask and kept when the mask returns to 0, since the render
        // thread may still hold the pointer. It is published before the mask that asks for it.
        telemetryRings = std::make_unique<TelemetryRings>();
        audioTelemetryRings.store (telemetryRings.get(), std::memory_order_release);
    }

    const auto previous = telemetryKinds.exchange (kinds);

    if (telemetryRings != nullptr)
    {
        // Spectrum and stereo share one ring: going from one to the other keeps its contents, and
        // only a start from neither drops what was left from earlier.
        const auto postKinds = spectrumKind | stereoKind;

        if (hasKind (kinds, postKinds) && ! hasKind (previous, postKinds))
            telemetryRings->postFifo.discardReady();

        if (hasKind (kinds, spectrumPreKind) && ! hasKind (previous, spectrumPreKind))
            telemetryRings->preFifo.discardReady();
    }

    // -1 marks a reading as absent, which a peak of 0 would not.
    if (! hasKind (kinds, gainReductionKind))
        telemetryGainReductionDb.store (-1.0f);

    if (! hasKind (kinds, levelsKind))
    {
        telemetryInputPeak.store (-1.0f);
        telemetryOutputPeak.store (-1.0f);
        telemetrySidechainPeak.store (-1.0f);
        telemetryTransportRunning.store (false);
    }
}

void QuillmoorPlugin::processTapped (juce::AudioBuffer<float>& buffer, int numSamples, std::uint32_t kinds)
{
    // Taken before processBlock, which overwrites the buffer in place. One copy of kinds serves
    // the whole block, so a change of mask cannot split it.
    if (hasKind (kinds, spectrumPreKind))
        writeTelemetry (buffer, numSamples, true);

    if (hasKind (kinds, levelsKind))
        raiseTelemetryMaximum (telemetryInputPeak, peakOf (buffer, numSamples));

    processBlock (buffer, numSamples);
    // Cleared after the call, so that processBlock still sees the flag during its first block.
    firstBlockPending = false;

    if (hasKind (kinds, spectrumKind | stereoKind))
        writeTelemetry (buffer, numSamples, false);

    if (hasKind (kinds, levelsKind))
        raiseTelemetryMaximum (telemetryOutputPeak, peakOf (buffer, numSamples));
}

void QuillmoorPlugin::writeTelemetry (const juce::AudioBuffer<float>& buffer, int numSamples, bool pre) noexcept
{
    auto* rings = audioTelemetryRings.load (std::memory_order_acquire);
    if (rings == nullptr || buffer.getNumChannels() == 0)
        return;

    auto& fifo = pre ? rings->preFifo : rings->postFifo;
    // When the ring is nearly full, the end of the block is dropped; unread samples are not
    // overwritten.
    const auto count = std::min (numSamples, fifo.freeSpace());
    if (count <= 0)
        return;

    const auto* left = buffer.getReadPointer (0);
    // A mono buffer stands in for both sides, so its pre-processing average is the signal itself.
    const auto* right = buffer.getReadPointer (buffer.getNumChannels() > 1 ? 1 : 0);
    const auto start = fifo.writePosition.load (std::memory_order_relaxed);

    // One or two pieces: up to the end of the arrays, then from the start.
    const auto copy = [rings, pre, left, right] (int to, int from, int length)
    {
        if (pre)
        {
            for (int i = 0; i < length; ++i)
                rings->preMono[static_cast<size_t> (to + i)] = (left[from + i] + right[from + i]) * 0.5f;
        }
        else
        {
            std::copy_n (left + from, length, rings->postLeft.begin() + to);
            std::copy_n (right + from, length, rings->postRight.begin() + to);
        }
    };

    // From position 32000, 1024 samples split into 768 and 256, and the new position is 256.
    const auto firstPiece = std::min (count, telemetry::TelemetryFifo::capacity - start);
    copy (start, 0, firstPiece);
    copy (0, firstPiece, count - firstPiece);

    // Stored with release after the copies, so that a reader who sees the new position also sees
    // the samples.
    fifo.writePosition.store ((start + count) % telemetry::TelemetryFifo::capacity, std::memory_order_release);
}
} // namespace quillmoor
