/*
 * Turns each rendered block into measurements by giving every sample a time relative to the start
 * of the measured range. applyToBuffer feeds the capture and the accumulator if they were set up,
 * then the bins, without which it does nothing at all. Samples outside the range are dropped.
 */
#include "render/LoudnessTapPlugin.h"

#include <cmath>

namespace quillmoor
{
LoudnessTapPlugin::LoudnessTapPlugin (const audioengine::PluginCreationInfo& info) : Plugin (info)
{
}

LoudnessTapPlugin::~LoudnessTapPlugin()
{
    notifyListenersOfDeletion();
}

void LoudnessTapPlugin::applyToBuffer (const audioengine::PluginRenderContext& rc)
{
    if (! rc.isRendering || rc.destBuffer == nullptr || bins.empty() || rc.bufferNumSamples < 1)
        return;

    const auto& buffer = *rc.destBuffer;
    const auto n = rc.bufferNumSamples;
    const auto t0 = rc.editTime.getStart().inSeconds();
    const auto span = rc.editTime.getEnd().inSeconds() - t0;
    // Seconds per sample, taken from the block's own time span; the capture rate serves when that
    // span is empty.
    const auto h = span > 0.0 ? span / n : 1.0 / captureRate;
    const auto rangeTime = [&] (int i) { return t0 + i * h - startSeconds; };
    const auto channels = std::min (std::max (1, rc.destBufferChannels.size()), buffer.getNumChannels());
    const auto sample = [&] (int channel, int i) { return buffer.getSample (channel, rc.bufferStartSample + i) * gain; };
    const auto frameIndex = [&] (int i) { return static_cast<std::int64_t> (std::llround (rangeTime (i) * captureRate)); };

    if (buffer.getNumChannels() < 1)
        return;

    if (capture.getNumSamples() > 0)
    {
        for (int i = 0; i < n; ++i)
        {
            const auto k = frameIndex (i);
            if (k < 0 || k >= capture.getNumSamples())
                continue;

            capture.setSample (0, static_cast<int> (k), sample (0, i));
            if (channels >= 2 && capture.getNumChannels() >= 2)
                capture.setSample (1, static_cast<int> (k), sample (1, i));
        }
    }

    if (accumulator != nullptr)
    {
        for (int i = 0; i < n; ++i)
        {
            const auto k = frameIndex (i);
            // Skips frames already pushed, while the loop below fills gaps with silence, so the
            // accumulator gets each frame once and in order.
            if (k < accumulator->getFramesPushed())
                continue;
            if (k >= accumulator->getLength())
                break;

            while (accumulator->getFramesPushed() < k)
                accumulator->pushFrame (0.0, 0.0);

            const auto left = sample (0, i);
            accumulator->pushFrame (left, channels >= 2 ? sample (1, i) : left);
        }
    }

    for (int i = 0; i < n;)
    {
        const auto b = static_cast<std::int64_t> (std::floor (rangeTime (i) / binSeconds + 1e-6));
        if (b < 0)
        {
            ++i;
            continue;
        }
        if (b >= static_cast<std::int64_t> (bins.size()))
            break;

        // End of the run of samples sharing bin b. At 44100 Hz, a 512-sample block starting at
        // 0.09 s has 441 samples left in bin 0; the other 71 go to bin 1. The minimum of 1 keeps
        // the loop advancing.
        const auto end = std::min (n, i + std::max (1, static_cast<int> (std::ceil (((b + 1) * binSeconds - rangeTime (i)) / h - 1e-6))));
        auto& bin = bins[static_cast<size_t> (b)];

        for (int channel = 0; channel < channels; ++channel)
            for (int s = i; s < end; ++s)
            {
                const auto x = sample (channel, s);
                const auto a = std::abs (x);
                bin.peak = std::max (bin.peak, a);
                bin.clippedSamples += a >= 1.0f ? 1u : 0u;
                bin.sumSquares += static_cast<double> (x) * static_cast<double> (x);
            }

        // Counts samples over all channels, matching sumSquares, so their quotient is the mean
        // square.
        bin.sampleCount += static_cast<std::uint32_t> ((end - i) * channels);
        i = end;
    }
}
} // namespace quillmoor
