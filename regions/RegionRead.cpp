/*
 * Reads a region's source window in blocks and makes one of two outputs from it: a JSON file with
 * one amplitude per bucket, or a 24-bit WAV. runRegionRead stamps the source file and opens the
 * slice for both; the waveform then goes through AmplitudeBuckets, while an export streams its
 * blocks into a staging file. The source is stamped again after the last read, and the target file
 * is replaced only when both stamps agree. An object returned means success, a string means
 * failure.
 */
#include "regions/RegionRead.h"

#include "engine/AudioFormats.h"
#include "foundation/FileReplacement.h"
#include "foundation/Json.h"
#include "regions/PeakFiles.h"
#include "regions/RegionProcess.h"
#include "regions/WavOutput.h"

#include <cmath>
#include <limits>

namespace quillmoor::regionread
{
namespace
{
using regionprocess::blockFrames;
using regionprocess::SourceSlice;

/** One signed amplitude per bucket: per channel the larger-magnitude extreme of the
    bucket, then the largest of the channels (the earlier on a tie). */
class AmplitudeBuckets
{
public:
    // The extremes start at the far ends of the float range so that the first sample of a bucket
    // replaces both.
    AmplitudeBuckets (std::int64_t samplesPerBucket, int firstChannel, int channelCount)
        : bucketSize (samplesPerBucket), first (firstChannel), count (channelCount),
          lows (static_cast<size_t> (channelCount), std::numeric_limits<float>::max()),
          highs (static_cast<size_t> (channelCount), std::numeric_limits<float>::lowest())
    {
    }

    // Cuts the block at bucket ends and keeps the open bucket between calls, so blocks and buckets
    // need not line up. With buckets of 10000 frames, a first block of 16384 is taken as 10000 +
    // 6384, and the next block starts with the missing 3616.
    void add (const juce::AudioBuffer<float>& block, int frames)
    {
        for (int offset = 0; offset < frames;)
        {
            const auto run = static_cast<int> (std::min<std::int64_t> (bucketSize - filled, frames - offset));
            for (int c = 0; c < count; ++c)
            {
                const auto range = juce::FloatVectorOperations::findMinAndMax (block.getReadPointer (first + c, offset), run);
                lows[static_cast<size_t> (c)] = std::min (lows[static_cast<size_t> (c)], range.getStart());
                highs[static_cast<size_t> (c)] = std::max (highs[static_cast<size_t> (c)], range.getEnd());
            }
            offset += run;
            filled += run;
            if (filled == bucketSize)
                finishBucket();
        }
    }

    // Closes a last bucket that is shorter than the others, then moves the list out, so this is
    // called once, after the last add().
    juce::Array<juce::var> finish()
    {
        if (filled > 0)
            finishBucket();
        return std::move (amplitudes);
    }

private:
    void finishBucket()
    {
        float best = 0.0f;
        for (int c = 0; c < count; ++c)
        {
            const auto extreme = signedExtreme (lows[static_cast<size_t> (c)], highs[static_cast<size_t> (c)]);
            // The first channel is taken whatever its value, and the strict comparison keeps the
            // earlier one on a tie: -0.5 on the left and 0.5 on the right give -0.5.
            if (c == 0 || std::abs (extreme) > std::abs (best))
                best = extreme;
            // Without this reset the next bucket would inherit these extremes.
            lows[static_cast<size_t> (c)] = std::numeric_limits<float>::max();
            highs[static_cast<size_t> (c)] = std::numeric_limits<float>::lowest();
        }
        amplitudes.add (static_cast<double> (best));
        filled = 0;
    }

    const std::int64_t bucketSize;
    const int first, count;
    std::vector<float> lows, highs;
    std::int64_t filled = 0;
    juce::Array<juce::var> amplitudes;
};

// Gives the amplitude array, or an error string that the caller recognises by its type; writing
// the file is left to the caller.
juce::var writeWaveform (const RegionReadRequest& request, SourceSlice& slice, const CancelTest& cancelled)
{
    const auto rate = slice.sampleRate();
    const auto wanted = std::floor (request.peakIntervalMs / 1000.0 * rate);
    // 10 ms at 44100 Hz gives 441 frames. An interval under two frames, a negative one or NaN
    // fails the comparison and becomes one frame, so the division below never meets zero; the
    // upper bound keeps the cast within 64 bits.
    const auto samplesPerBucket = wanted >= 2.0 ? static_cast<std::int64_t> (std::min (wanted, 9.0e18)) : std::int64_t { 1 };
    // Rounded up to count the short last bucket: 1000 frames in buckets of 441 make 3, the last
    // with 118 frames.
    const auto bucketCount = (slice.length() + samplesPerBucket - 1) / samplesPerBucket;
    if (bucketCount > peakfiles::maxBucketCount)
        return "error: the waveform would need more than 4000000 values; ask for a longer interval";

    const auto channels = slice.channelCount();
    // "right" on a mono file falls back to its only channel; a name other than "left" or "right"
    // measures all channels together.
    const int first = request.channel == "right" ? (channels >= 2 ? 1 : 0) : 0;
    const int count = request.channel == "left" || request.channel == "right" ? 1 : channels;
    AmplitudeBuckets buckets (samplesPerBucket, first, count);

    juce::AudioBuffer<float> block (channels, blockFrames);
    for (std::int64_t position = 0; position < slice.length(); position += blockFrames)
    {
        regionprocess::blockHook();
        if (cancelled())
            return "error: cancelled";

        const auto n = static_cast<int> (std::min<std::int64_t> (blockFrames, slice.length() - position));
        if (! slice.read (block, position, n))
            return "error: failed to read source audio";
        buckets.add (block, n);
    }

    return buckets.finish();
}
} // namespace

juce::var runRegionRead (const RegionReadRequest& request, const CancelTest& cancelTest)
{
    const auto cancelled = [&] { return request.job.cancelled->load() || (cancelTest != nullptr && cancelTest()); };
    if (cancelled())
        return "error: cancelled";

    juce::AudioFormatManager formats;
    registerQuillmoorAudioFormats (formats);
    const juce::File sourceFile (request.source.sourcePath);
    // Stamped before the slice opens, so a change made between opening and the last read shows up
    // too.
    const auto before = stampOf (sourceFile);

    SourceSlice slice;
    if (! slice.open (request.source, formats))
        return "error: failed to read source audio";

    const auto rate = slice.sampleRate();
    const auto changedText = "error: the region's audio file changed while it was being read; nothing was changed. Try again.";

    if (request.kind == RegionReadRequest::Kind::waveform)
    {
        const auto amplitudes = writeWaveform (request, slice, cancelled);
        // close() drops only the reader; length() and channelCount() still answer for the lines
        // below.
        slice.close();
        if (amplitudes.isString())
            return amplitudes;
        if (stampOf (sourceFile) != before)
            return changedText;
        // The last point where a cancellation counts; beyond it the write goes ahead.
        if (cancelled())
            return "error: cancelled";

        const auto durationMs = static_cast<double> (slice.length()) / rate * 1000.0;
        const auto file = json::object ({ { "amplitudes", amplitudes },
                                          { "intervalMs", request.peakIntervalMs },
                                          { "durationMs", durationMs },
                                          { "sampleRate", rate },
                                          { "channelCount", slice.channelCount() } });

        request.outputFile.getParentDirectory().createDirectory();
        if (request.outputFile.isDirectory() || ! files::replaceFileContent (request.outputFile, json::write (file, json::Layout::multiLine)))
            return "error: failed to write waveform file: " + request.outputPath;

        return json::object ({ { "success", true },
                               { "filePath", request.outputFile.getFullPathName() },
                               { "intervalMs", request.peakIntervalMs },
                               { "durationMs", durationMs },
                               { "sampleRate", rate },
                               { "channelCount", slice.channelCount() } });
    }

    // Export: written whole beside the target, which it replaces only when complete.
    request.outputFile.getParentDirectory().createDirectory();
    const auto staging = hiddenSiblingFor (request.outputFile);
    WavOutput wav;
    if (request.outputFile == juce::File() || request.outputFile.isDirectory() || ! wav.open (staging, rate, slice.channelCount(), 24))
    {
        staging.deleteFile();
        return "error: failed to create output file";
    }

    // Ends a started export. The writer lets go of the staging file before it is deleted, since
    // some platforms refuse to delete an open file.
    const auto abandon = [&] (const char* reason)
    {
        wav.close();
        staging.deleteFile();
        return juce::var (reason);
    };

    juce::AudioBuffer<float> block (slice.channelCount(), blockFrames);
    for (std::int64_t position = 0; position < slice.length(); position += blockFrames)
    {
        regionprocess::blockHook();
        if (cancelled())
            return abandon ("error: cancelled");

        const auto n = static_cast<int> (std::min<std::int64_t> (blockFrames, slice.length() - position));
        if (! slice.read (block, position, n))
            return abandon ("error: failed to read source audio");
        if (! wav.write (block.getArrayOfReadPointers(), n))
            return abandon ("error: failed to write output file");
    }
    slice.close();

    if (stampOf (sourceFile) != before)
        return abandon (changedText);
    if (cancelled())
        return abandon ("error: cancelled");

    // close() comes first and its result counts: if finishing the WAV fails, the move is skipped
    // and an existing target stays as it was.
    if (! wav.close() || ! staging.moveFileTo (request.outputFile))
    {
        staging.deleteFile();
        return "error: failed to write output file";
    }

    return json::object ({ { "success", true },
                           { "filePath", request.outputFile.getFullPathName() },
                           { "contentType", "audio/wav" },
                           { "durationSec", static_cast<double> (slice.length()) / rate } });
}
} // namespace quillmoor::regionread
