/*
 * Reduces a window of a region's source audio to the minimum and maximum of each bucket, for the
 * first one or two channels, and writes the lists to a JSON file. The window is clamped to the
 * region, then mapped to file positions from the source offset, wrapping at the loop length when
 * there is one. Samples are read in pieces that end at a loop seam or a full block, while an
 * Extremes per channel gathers buckets that run on across those pieces.
 */
#include "regions/RegionWaveformPeaks.h"

#include "engine/AudioFormats.h"
#include "foundation/FileReplacement.h"
#include "foundation/Json.h"
#include "regions/PeakFiles.h"
#include "regions/RegionProcess.h"

#include <cmath>
#include <limits>

namespace quillmoor::regionpeaks
{
namespace
{
constexpr std::int64_t blockFrames = 65536;

// One channel's finished buckets, with the extremes of the bucket still open.
struct Extremes
{
    float low = std::numeric_limits<float>::max();
    float high = std::numeric_limits<float>::lowest();
    juce::Array<juce::var> mins, maxes;

    void include (const float* samples, int count)
    {
        const auto range = juce::FloatVectorOperations::findMinAndMax (samples, count);
        low = std::min (low, range.getStart());
        high = std::max (high, range.getEnd());
    }

    // Stores the open bucket and starts the next. It is called for the channels together, which
    // keeps their lists the same length.
    void finish()
    {
        mins.add (static_cast<double> (low));
        maxes.add (static_cast<double> (high));
        low = std::numeric_limits<float>::max();
        high = std::numeric_limits<float>::lowest();
    }
};
} // namespace

juce::var generateRegionWaveformPeaks (const WaveformSourceSnapshot& source, double startOffsetMs, double durationMs,
                                       std::int64_t targetPeakCount, const juce::File& output)
{
    juce::AudioFormatManager formats;
    registerQuillmoorAudioFormats (formats);
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (juce::File (source.sourcePath)));
    // The negated comparison refuses a NaN rate as well.
    if (reader == nullptr || ! (reader->sampleRate > 0.0) || reader->lengthInSamples < 1)
        return "error: failed to read waveform source";

    const auto rate = reader->sampleRate;
    const auto fileChannels = std::max (1, static_cast<int> (reader->numChannels));

    // The window, in seconds of the region, then in samples. NaN reads as 0.
    const auto start = std::min (startOffsetMs > 0.0 ? startOffsetMs / 1000.0 : 0.0, source.length);
    // A start beyond the region was pulled back to its end, which leaves nothing. In a 10 s
    // region, a start of 8000 ms and a duration of 5000 ms leave 2 s, or 88200 samples at 44100
    // Hz.
    const auto remaining = std::max (source.length - start, 0.0);
    const auto duration = durationMs > 0.0 ? durationMs / 1000.0 : 0.0;
    const auto wanted = std::ceil (std::min (remaining, duration) * rate);
    const auto sampleCount = static_cast<std::int64_t> (std::clamp (wanted, 0.0, 2147483647.0));

    const auto buckets = std::clamp<std::int64_t> (targetPeakCount, 1, peakfiles::maxBucketCount);
    // Rounded up so that the buckets never outnumber the target: 88200 samples for 1000 peaks give
    // 89 per bucket and 992 buckets, the last holding one sample.
    const auto samplesPerBucket = std::max<std::int64_t> (1, (sampleCount + buckets - 1) / buckets);

    const auto firstSource = static_cast<std::int64_t> (std::floor (source.sourceOffset * rate));
    const auto firstWindow = static_cast<std::int64_t> (std::floor (start * rate));
    // A loop that rounds to 0 samples counts as no loop, which keeps the modulo below from
    // dividing by zero.
    const auto loopSamples = source.loopLength > 0.0 ? static_cast<std::int64_t> (std::round (source.loopLength * rate)) : std::int64_t { 0 };

    const int channels = std::min (fileChannels, 2);
    std::vector<Extremes> peaks (static_cast<size_t> (channels));
    juce::AudioBuffer<float> block (fileChannels, static_cast<int> (blockFrames));
    std::int64_t inBucket = 0;

    for (std::int64_t pos = 0; pos < sampleCount;)
    {
        // One piece: up to the end of the loop pass (or straight on without a loop).
        std::int64_t from = firstSource + firstWindow + pos, count = sampleCount - pos;
        if (loopSamples >= 1)
        {
            // With a loop of 1000 samples and a window starting at 2500, the first piece begins at
            // 500 and takes at most 500 samples; the next begins at 0 again.
            const auto loopPosition = (firstWindow + pos) % loopSamples;
            from = firstSource + loopPosition;
            count = std::min (count, loopSamples - loopPosition);
        }
        const auto n = static_cast<int> (std::min (count, blockFrames));

        // Past the end of the file reads as silence.
        block.clear();
        reader->read (&block, 0, n, from, true, true);

        for (int offset = 0; offset < n;)
        {
            const auto run = static_cast<int> (std::min<std::int64_t> (samplesPerBucket - inBucket, n - offset));
            for (int c = 0; c < channels; ++c)
                peaks[static_cast<size_t> (c)].include (block.getReadPointer (c, offset), run);
            offset += run;
            inBucket += run;
            if (inBucket == samplesPerBucket)
            {
                for (auto& channel : peaks)
                    channel.finish();
                inBucket = 0;
            }
        }
        pos += n;
    }

    // Stores the short last bucket. An empty window skips this, so its lists stay empty instead of
    // holding the starting extremes.
    if (inBucket > 0)
        for (auto& channel : peaks)
            channel.finish();

    // The times reported are those after clamping and rounding, not those asked for: buckets of 89
    // samples at 44100 Hz give an interval of about 2.018 ms.
    const auto startMs = start * 1000.0;
    const auto coveredMs = static_cast<double> (sampleCount) / rate * 1000.0;
    const auto intervalMs = static_cast<double> (samplesPerBucket) / rate * 1000.0;

    auto* file = new juce::DynamicObject();
    file->setProperty ("leftMins", std::move (peaks[0].mins));
    file->setProperty ("leftMaxes", std::move (peaks[0].maxes));
    if (channels > 1)
    {
        file->setProperty ("rightMins", std::move (peaks[1].mins));
        file->setProperty ("rightMaxes", std::move (peaks[1].maxes));
    }
    file->setProperty ("startOffsetMs", startMs);
    file->setProperty ("durationMs", coveredMs);
    file->setProperty ("intervalMs", intervalMs);
    file->setProperty ("sampleRate", rate);
    // The file's full channel count, though at most two channels have lists.
    file->setProperty ("channelCount", fileChannels);

    output.getParentDirectory().createDirectory();
    if (output == juce::File() || output.isDirectory() || ! files::replaceFileContent (output, json::write (juce::var (file), json::Layout::multiLine)))
        return "error: failed to write waveform sidecar";

    return json::object ({ { "success", true },
                           { "filePath", output.getFullPathName() },
                           { "startOffsetMs", startMs },
                           { "durationMs", coveredMs },
                           { "intervalMs", intervalMs },
                           { "sampleRate", rate },
                           { "channelCount", fileChannels } });
}
} // namespace quillmoor::regionpeaks
