/*
 * Decodes the source file of each requested region in chunks, adds the samples up in equal time
 * bins and turns the bins into decibels. measureRegions walks the request and passes every entry
 * with a source to measureOne, which keeps all its state local and goes through toDecibels for
 * each level. Cancellation is polled before each region and each chunk. A failure ends up in that
 * region's error text and the other regions are still measured.
 */
#include "regions/RegionLoudness.h"

#include "engine/AudioFormats.h"
#include "regions/RegionProcess.h"

#include <cmath>

namespace quillmoor::regionloudness
{
namespace
{
constexpr std::int64_t chunkFrames = 65536;

struct Bin
{
    double sumOfSquares = 0.0;
    double count = 0.0;
    float peak = 0.0f;
};

Measure measureOne (const RegionAudioSnapshot& source, double requestedIntervalMs, juce::AudioFormatManager& formats,
                    const std::function<bool()>& cancelled)
{
    Measure measure;
    const juce::File file (source.sourcePath);
    // Stamped before the reader opens the file, so a change at any moment of the measurement shows
    // in the comparison after the loop.
    const auto before = stampOf (file);

    std::unique_ptr<juce::AudioFormatReader> reader;
    if (source.sourcePath.isNotEmpty() && file.existsAsFile())
        reader.reset (formats.createReaderFor (file));
    if (reader == nullptr || ! (reader->sampleRate > 0.0))
    {
        measure.error = "The audio file for this region is missing or unreadable";
        return measure;
    }

    const auto rate = reader->sampleRate;
    const int channels = std::max (1, static_cast<int> (reader->numChannels));
    const auto total = static_cast<std::int64_t> (std::ceil (std::max (source.clipLength, 0.0) * rate));
    measure.durationMs = static_cast<double> (total) / rate * 1000.0;

    auto readStart = static_cast<std::int64_t> (std::floor ((source.looping ? source.loopStart : source.sourceOffset) * rate));
    // Zero frames means straight reading, and it also keeps a loop that rounds to nothing out of
    // the modulo below.
    const auto loopFrames = source.looping ? static_cast<std::int64_t> (std::llround (source.loopLength * rate)) : std::int64_t { 0 };
    readStart = std::max<std::int64_t> (readStart, 0);

    // A 20-minute region asked for at 100 ms gets 1200000 / 600 = 2000 ms bins; a 30-second one
    // needs only 50 ms and keeps its 100 ms.
    const auto binMs = std::max (std::ceil (measure.durationMs / 600.0), requestedIntervalMs);
    const auto binFrames = std::max<std::int64_t> (1, std::llround (rate * binMs / 1000.0));
    std::vector<Bin> bins (static_cast<size_t> ((total + binFrames - 1) / binFrames));

    juce::AudioBuffer<float> buffer (channels, static_cast<int> (chunkFrames));
    buffer.clear();
    for (std::int64_t p = 0; p < total;)
    {
        regionprocess::blockHook();
        if (cancelled())
        {
            measure.error = "Cancelled";
            return measure;
        }

        auto chunk = total - p;
        auto from = readStart + p;
        if (loopFrames > 0)
        {
            // Each read stops at the loop end. With a loop of 100000 frames the reads are 65536,
            // then 34464, and the next one starts at readStart again.
            const auto inLoop = p % loopFrames;
            from = readStart + inLoop;
            chunk = std::min (chunk, loopFrames - inLoop);
        }
        const auto n = static_cast<int> (std::min (chunk, chunkFrames));
        reader->read (&buffer, 0, n, from, true, true);

        for (int c = 0; c < channels; ++c)
        {
            const auto* samples = buffer.getReadPointer (c);
            for (int i = 0; i < n; ++i)
            {
                // Bins follow the position in the region, not in the file, so repeated loop passes
                // land in later bins.
                auto& bin = bins[static_cast<size_t> ((p + i) / binFrames)];
                const auto s = samples[i];
                bin.sumOfSquares += static_cast<double> (s) * s;
                bin.peak = std::max (bin.peak, std::abs (s));
            }
        }
        for (std::int64_t frame = p; frame < p + n;)
        {
            // Whole bins at a time: every frame adds one sample per channel.
            const auto binIndex = frame / binFrames;
            const auto end = std::min ((binIndex + 1) * binFrames, p + n);
            bins[static_cast<size_t> (binIndex)].count += static_cast<double> ((end - frame) * channels);
            frame = end;
        }
        p += n;
    }
    reader.reset();

    if (stampOf (file) != before)
    {
        measure.error = "The region's audio file changed while it was measured. Measure it again.";
        measure.durationMs = 0.0;
        return measure;
    }

    // The overall RMS is built from the raw sums, because averaging the bins' decibels would be
    // wrong and would give a short last bin too much weight.
    double sums = 0.0, counts = 0.0;
    float peak = 0.0f;
    for (const auto& bin : bins)
    {
        measure.rmsDb.push_back (bin.count > 0.0 ? toDecibels (std::sqrt (bin.sumOfSquares / bin.count)) : -100.0);
        measure.peakDb.push_back (toDecibels (bin.peak));
        sums += bin.sumOfSquares;
        counts += bin.count;
        peak = std::max (peak, bin.peak);
    }
    measure.integratedRmsDb = counts > 0.0 ? toDecibels (std::sqrt (sums / counts)) : -100.0;
    measure.maxPeakDb = toDecibels (peak);
    measure.intervalMs = binMs;
    return measure;
}
} // namespace

double toDecibels (double level)
{
    // The test keeps zero away from the logarithm: 0.5 gives about -6.02, while 0.000001 would
    // give -120 and is held at -100.
    return level > 0.0 ? std::max (-100.0, 20.0 * std::log10 (level)) : -100.0;
}

std::vector<Measure> measureRegions (const RegionLoudnessRequest& request, const CancelTest& cancelTest)
{
    juce::AudioFormatManager formats;
    registerQuillmoorAudioFormats (formats);
    const auto cancelled = [&] { return request.job.cancelled->load() || (cancelTest != nullptr && cancelTest()); };

    std::vector<Measure> measures (request.entries.size());
    for (size_t i = 0; i < request.entries.size(); ++i)
    {
        const auto& entry = request.entries[i];
        if (! entry.source.has_value())
            continue;

        // The loop goes on after a cancel so that every remaining entry with a source says why it
        // has no levels.
        if (cancelled())
            measures[i].error = "Cancelled";
        else
            measures[i] = measureOne (*entry.source, request.intervalMs, formats, cancelled);
    }

    return measures;
}
} // namespace quillmoor::regionloudness
