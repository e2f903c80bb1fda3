/*
 * Renders one slice of a source audio file to a new file, either polarity-inverted or with its
 * length and pitch changed, and can add a peaks file for the result. runRegionProcess drives the
 * job: it opens the slice, streams it block by block into a partial file, checks that the source
 * did not change meanwhile, then moves the partial file to its final name. Audio reaches the
 * writer through a sink callback, so the stretching code knows nothing about files. Cancellation
 * is polled between blocks and between the later steps, and a failure goes through one cleanup
 * path that returns an outcome carrying an error text.
 */
#include "regions/RegionProcess.h"

#include "engine/AudioFormats.h"
#include "regions/PeakFiles.h"
#include "regions/WavOutput.h"

#include <rubberband/RubberBandStretcher.h>

#include <cmath>
#include <limits>

namespace quillmoor::regionprocess
{
namespace
{
// One hook shared by the whole process and held without a lock, so set or clear it only while no
// processing runs.
std::function<void()> testBlockHook;

bool isCancelled (const RegionProcessRequest& request, const CancelTest& cancelTest)
{
    // The job's own flag is read first and must be non-null; the callback is optional.
    return request.job.cancelled->load() || (cancelTest != nullptr && cancelTest());
}

void report (const Progress& progress, double fraction)
{
    if (progress != nullptr)
        progress (fraction);
}

std::vector<const float*> readPointers (const juce::AudioBuffer<float>& block)
{
    // The pointers stay valid only while the block is neither resized nor destroyed. Callers that
    // pass a temporary's data() to a sink also rely on the sink not keeping the array after it
    // returns.
    std::vector<const float*> pointers;
    for (int c = 0; c < block.getNumChannels(); ++c)
        pointers.push_back (block.getReadPointer (c));
    return pointers;
}

/** Hands the stretcher's output to the sink, never beyond `total` frames. */
class StretchedOutput
{
public:
    // Only references to the stretcher and the sink are kept, so both must outlive this object.
    StretchedOutput (RubberBand::RubberBandStretcher& s, int channels, std::int64_t totalFrames, const FrameSink& out)
        : stretcher (s), buffer (channels, blockFrames), total (totalFrames), sink (out)
    {
    }

    bool retrieve()
    {
        // Drains until nothing is ready: available() gives 0 when more input is needed and -1 once
        // the stream has finished, and both end the loop.
        for (int available = stretcher.available(); available > 0; available = stretcher.available())
        {
            const auto n = std::min (available, blockFrames);
            stretcher.retrieve (buffer.getArrayOfWritePointers(), static_cast<size_t> (n));

            // Surplus frames are still taken out of the stretcher but dropped. With total 1000 and
            // 900 written, a chunk of 256 passes on 100 frames; the next chunk has kept = 0 and
            // the sink is not called.
            const auto kept = static_cast<int> (std::min<std::int64_t> (n, total - written));
            if (kept > 0 && ! sink (readPointers (buffer).data(), kept))
                return false;
            written += std::max (kept, 0);
        }

        return true;
    }

    /** Silence for whatever the stretcher did not deliver. */
    bool pad()
    {
        // The buffer still holds the last retrieved audio, which would otherwise be repeated as
        // the tail.
        buffer.clear();
        const auto pointers = readPointers (buffer);
        while (written < total)
        {
            const auto n = static_cast<int> (std::min<std::int64_t> (blockFrames, total - written));
            if (! sink (pointers.data(), n))
                return false;
            written += n;
        }

        return true;
    }

private:
    RubberBand::RubberBandStretcher& stretcher;
    juce::AudioBuffer<float> buffer;
    const std::int64_t total;
    const FrameSink& sink;
    std::int64_t written = 0;
};

/** The slice unchanged, block by block. */
StretchResult copySlice (SourceSlice& slice, const CancelTest& cancelled, const FrameSink& sink)
{
    juce::AudioBuffer<float> block (slice.channelCount(), blockFrames);
    for (std::int64_t position = 0; position < slice.length(); position += blockFrames)
    {
        // The hook runs before the cancel test, so a test can cancel at a chosen block and see it
        // take effect before that block is read.
        blockHook();
        if (cancelled != nullptr && cancelled())
            return StretchResult::cancelled;

        const auto n = static_cast<int> (std::min<std::int64_t> (blockFrames, slice.length() - position));
        if (! slice.read (block, position, n))
            return StretchResult::readFailed;
        if (! sink (readPointers (block).data(), n))
            return StretchResult::writeFailed;
    }

    return StretchResult::done;
}
} // namespace

void setBlockHookForTests (std::function<void()> hook)
{
    testBlockHook = std::move (hook);
}

void blockHook()
{
    if (testBlockHook != nullptr)
        testBlockHook();
}

//==============================================================================
bool SourceSlice::open (const RegionAudioSnapshot& source, juce::AudioFormatManager& formats)
{
    reader.reset (formats.createReaderFor (juce::File (source.sourcePath)));
    // Writing the rate test as a negated comparison also rejects NaN. After a failure the reader
    // is null, which makes read() return false.
    if (reader == nullptr || ! (reader->sampleRate > 0.0) || reader->lengthInSamples < 1)
    {
        reader.reset();
        return false;
    }

    rate = reader->sampleRate;
    channels = std::max (1, static_cast<int> (reader->numChannels));
    floatingPoint = reader->usesFloatingPointData;

    const auto fileLength = static_cast<std::int64_t> (reader->lengthInSamples);
    // The start is rounded down and the length up, so partly covered frames are included: at 44100
    // Hz an offset of 0.00001 s gives frame 0, and a length of 0.50001 s gives 22051 frames.
    firstFrame = std::clamp (static_cast<std::int64_t> (std::floor (source.sourceOffset * rate)), std::int64_t { 0 }, fileLength);
    const auto wanted = std::ceil (source.clipLength * rate);
    // NaN, zero and negative lengths become one frame, and the cap keeps the conversion within 64
    // bits.
    frameCount = ! (wanted >= 1.0) ? 1 : static_cast<std::int64_t> (std::min (wanted, 9.0e18));
    // An offset at or past the end of the file leaves a frameCount of 0, so open() can succeed
    // with an empty slice.
    frameCount = std::min (frameCount, fileLength - firstFrame);
    return true;
}

bool SourceSlice::read (juce::AudioBuffer<float>& block, std::int64_t position, int frames)
{
    // The position counts from the start of the slice, not the file. It is not checked against
    // frameCount, so callers must limit the last block themselves.
    return reader != nullptr && reader->read (&block, 0, frames, firstFrame + position, true, true);
}

//==============================================================================
std::int64_t stretchedLength (std::int64_t inputFrames, double factor)
{
    // With the default rounding mode, 3 frames at factor 1.5 give 4.5 and so 4, while 5 frames
    // give 7.5 and so 8.
    const auto frames = std::nearbyint (factor * static_cast<double> (inputFrames)); // ties to even
    return frames < 1.0 ? 1 : static_cast<std::int64_t> (std::min (frames, 9.0e18));
}

bool changesNothing (double factor, double pitchSemitones)
{
    // runRegionProcess uses this same test to predict the length, so the two must agree. At factor
    // 1.00005 a slice of 1,000,000 frames is copied and stays that long, though stretchedLength
    // would say 1,000,050.
    return std::abs (factor - 1.0) < 0.0001 && std::abs (pitchSemitones) < 0.0001;
}

StretchResult processTimeAndPitch (SourceSlice& slice, double factor, double pitchSemitones, TimeStretchQuality quality,
                                   const CancelTest& cancelled, const Progress& progress, const FrameSink& sink)
{
    if (changesNothing (factor, pitchSemitones))
        return copySlice (slice, cancelled, sink);

    const auto inputFrames = slice.length();
    const auto channels = slice.channelCount();
    const auto outputFrames = stretchedLength (inputFrames, factor);

    // Offline, all channels analysed together, one thread: the lane's own.
    using Stretcher = RubberBand::RubberBandStretcher;
    const Stretcher::Options options = Stretcher::OptionProcessOffline | Stretcher::OptionChannelsTogether | Stretcher::OptionThreadingNever
                                       | (quality == TimeStretchQuality::high ? Stretcher::OptionEngineFiner : Stretcher::OptionEngineFaster);
    const auto rate = static_cast<size_t> (std::max (1.0, std::round (slice.sampleRate())));
    // The pitch scale is a frequency ratio: 12 semitones give 2.0 and -12 give 0.5. It is
    // independent of the time factor.
    Stretcher stretcher (rate, static_cast<size_t> (channels), options, factor, std::pow (2.0, pitchSemitones / 12.0));
    // Both limits must be set before the first study() call, and no later block may exceed the
    // maximum given here.
    stretcher.setExpectedInputDuration (static_cast<size_t> (inputFrames));
    stretcher.setMaxProcessSize (blockFrames);

    juce::AudioBuffer<float> block (channels, blockFrames);
    StretchedOutput output (stretcher, channels, outputFrames, sink);
    const auto length = static_cast<double> (std::max<std::int64_t> (inputFrames, 1));

    // Offline mode needs the entire input twice: a study pass to plan the stretch, then a process
    // pass that yields audio. The slice is therefore read from its start two times.
    for (const bool studying : { true, false })
    {
        for (std::int64_t position = 0; position < inputFrames; position += blockFrames)
        {
            blockHook();
            if (cancelled != nullptr && cancelled())
                return StretchResult::cancelled;

            const auto n = static_cast<int> (std::min<std::int64_t> (blockFrames, inputFrames - position));
            if (! slice.read (block, position, n))
                return StretchResult::readFailed;

            // Marks the last block in each pass; without it the stretcher would keep waiting for
            // input and hold back its tail.
            const bool final = position + n >= inputFrames;
            const auto done = static_cast<double> (position + n) / length;
            if (studying)
            {
                stretcher.study (block.getArrayOfReadPointers(), static_cast<size_t> (n), final);
                // Studying takes the first 15% of the progress range and processing the rest, so
                // halfway through the second pass reports 0.575.
                report (progress, 0.15 * done);
            }
            else
            {
                stretcher.process (block.getArrayOfReadPointers(), static_cast<size_t> (n), final);
                if (! output.retrieve())
                    return StretchResult::writeFailed;
                report (progress, 0.15 + 0.85 * done);
            }
        }
    }

    // Collects the tail still held after the last block. The round limit guarantees an end even if
    // the stretcher never reports that it has finished; pad() then fills what is missing. An empty
    // slice skips this and yields one frame of silence.
    for (int round = 0; round < 64 && inputFrames > 0; ++round)
    {
        const auto available = stretcher.available();
        if (available < 0)
            break;
        if (available == 0)
            stretcher.process (block.getArrayOfReadPointers(), 0, true);
        if (! output.retrieve())
            return StretchResult::writeFailed;
    }

    return output.pad() ? StretchResult::done : StretchResult::writeFailed;
}

//==============================================================================
RegionProcessOutcome runRegionProcess (const RegionProcessRequest& request, const CancelTest& cancelTest, const Progress& progress)
{
    RegionProcessOutcome outcome;
    const bool invert = request.isInvert();
    const auto partial = partialFileFor (request.outputFile);

    const auto fail = [&] (const juce::String& error)
    {
        outcome.error = error;
        // Cleanup comes before the fields are reset. The duration needs resetting because a cancel
        // after the final move arrives when it is already set.
        discardRegionProcess (request, outcome);
        outcome.peaksFile = {};
        outcome.durationSec = 0.0;
        return outcome;
    };
    const auto cancelled = [&] { return isCancelled (request, cancelTest); };
    const char* const writeError = invert ? "error: failed to write inverted audio file" : "error: failed to write stretched audio file";

    if (cancelled())
        return fail ("error: cancelled");

    juce::AudioFormatManager formats;
    registerQuillmoorAudioFormats (formats);
    const juce::File sourceFile (request.source.sourcePath);
    // Taken before the slice is opened, so that a change at any time during reading shows up in
    // the later comparison.
    const auto before = stampOf (sourceFile);

    // Inversion skips this check; a missing source is then reported by the failed open below.
    if (! invert && (request.source.sourcePath.isEmpty() || ! sourceFile.existsAsFile()))
        return fail ("error: source audio file not found");

    SourceSlice slice;
    if (! slice.open (request.source, formats))
        return fail ("error: failed to read source audio");

    // Must match what the chosen path really writes, because the length limit and the reported
    // duration both rest on it.
    const auto outputFrames = invert || changesNothing (request.stretchFactor, request.pitchSemitones)
                                  ? slice.length()
                                  : stretchedLength (slice.length(), request.stretchFactor);
    // Tested before any file is created. At 48000 Hz the limit is about 12.4 hours.
    if (outputFrames > std::numeric_limits<std::int32_t>::max())
        return fail ("error: the stretched audio would be too long");

    if (! invert)
        report (progress, 0.1);

    // The audio goes straight into the partial file as it is made.
    request.outputFile.getParentDirectory().createDirectory();
    partial.deleteFile();
    WavOutput wav;
    const int bits = invert && ! slice.isFloatingPoint() ? 24 : 32;
    if (! wav.open (partial, slice.sampleRate(), slice.channelCount(), bits))
        return fail (invert ? writeError : "error: failed to create stretched audio file");

    StretchResult result;
    if (invert)
    {
        juce::AudioBuffer<float> block (slice.channelCount(), blockFrames);
        result = StretchResult::done;
        for (std::int64_t position = 0; position < slice.length() && result == StretchResult::done; position += blockFrames)
        {
            blockHook();
            const auto n = static_cast<int> (std::min<std::int64_t> (blockFrames, slice.length() - position));
            if (cancelled())
                result = StretchResult::cancelled;
            else if (! slice.read (block, position, n))
                result = StretchResult::readFailed;
            else
            {
                // Negates in place, and only the n frames just read, since a short last block
                // leaves old samples behind them.
                for (int c = 0; c < block.getNumChannels(); ++c)
                    juce::FloatVectorOperations::negate (block.getWritePointer (c), block.getReadPointer (c), n);
                if (! wav.write (block.getArrayOfReadPointers(), n))
                    result = StretchResult::writeFailed;
            }
        }
    }
    else
    {
        // Fits the stretcher's 0 to 1 into 0.1 to 0.9: the end of the study pass, 0.15, becomes
        // 0.22. An unchanged copy reports nothing here and jumps straight to 0.9.
        const auto mapped = [&] (double p) { report (progress, std::clamp (0.1 + 0.8 * p, 0.0, 1.0)); };
        result = processTimeAndPitch (slice, request.stretchFactor, request.pitchSemitones, request.quality, cancelled, mapped,
                                      [&] (const float* const* channels, int frames) { return wav.write (channels, frames); });
    }
    slice.close();

    switch (result)
    {
        case StretchResult::cancelled:   return fail ("error: cancelled");
        case StretchResult::readFailed:  return fail ("error: failed to read source audio");
        case StretchResult::writeFailed: return fail (writeError);
        case StretchResult::done:        break;
    }

    if (stampOf (sourceFile) != before)
        return fail ("error: the region's audio file changed while it was being read; nothing was changed. Try again.");

    if (cancelled())
        return fail ("error: cancelled");
    report (progress, 0.9);

    // The writer must close successfully before the move is tried, so an incomplete file never
    // takes the final name.
    if (! wav.close() || ! partial.moveFileTo (request.outputFile))
        return fail (writeError);
    // Inversion reports 0.0 even on success. Otherwise 48000 frames at factor 1.5 and 48000 Hz
    // give 72000 frames, or 1.5 seconds.
    outcome.durationSec = invert ? 0.0 : static_cast<double> (outputFrames) / slice.sampleRate();

    if (cancelled())
        return fail ("error: cancelled");
    report (progress, 0.97);

    // The peaks are computed from the finished file, so this has to follow the move. An interval
    // of zero or less skips them and leaves peaksFile empty.
    if (request.peakIntervalMs > 0.0)
        outcome.peaksFile = peakfiles::writePeaksSidecar (request.newClipId, peakfiles::generatePeaksForFile (request.outputFile, request.peakIntervalMs));

    report (progress, 1.0);
    return outcome;
}
} // namespace quillmoor::regionprocess
