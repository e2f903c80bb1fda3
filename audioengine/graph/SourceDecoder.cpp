/*
 * Delivers a file's samples at the graph's rate for whatever range is asked. read() silences the
 * destination, clips the range to the source's length and hands the rest to readDirect() when the
 * rates match, or to readConverted() when they don't. The converter carries its position and
 * unread input from one call to the next, so consecutive ranges continue without a seek, while any
 * other start rebuilds that state. An error sets `failed` for good, after which reads give
 * silence.
 */
#include "audioengine/graph/SourceDecoder.h"

#include <soxr.h>

#include <cmath>
#include <numeric>

namespace audioengine::graph
{
namespace
{
    constexpr int decoderBlock = 4096;

    void copyMonoToAll (float* const* dest, int numDestChannels, int numSourceChannels, int offset, int num)
    {
        if (numSourceChannels == 1)
            for (int c = 1; c < numDestChannels; ++c)
                juce::FloatVectorOperations::copy (dest[c] + offset, dest[0] + offset, num);
    }

    void clearAll (float* const* dest, int numDestChannels, int offset, int num)
    {
        for (int c = 0; c < numDestChannels; ++c)
            juce::FloatVectorOperations::clear (dest[c] + offset, num);
    }
}

/** The streaming rate converter: where the next output sample lies and the blocks it works in. */
struct SourceDecoder::Converter
{
    Converter (double fileRate, double graphRate, int channels)
        : numChannels (channels),
          input ((size_t) decoderBlock * (size_t) channels),
          output ((size_t) decoderBlock * (size_t) channels),
          planar (channels, decoderBlock),
          ratio (fileRate / graphRate)
    {
        const auto quality = soxr_quality_spec (SOXR_HQ, 0);
        soxr_error_t error = nullptr;
        soxr = soxr_create (fileRate, graphRate, (unsigned) channels, &error, nullptr, &quality, nullptr);

        if (error != nullptr)
            soxr = nullptr;

        // A restart lands where a conversion from the file's start has the same phase: on a
        // multiple of the rates' common period.
        const auto from = (juce::int64) std::llround (fileRate), to = (juce::int64) std::llround (graphRate);

        if (std::abs ((double) from - fileRate) < 1.0e-9 && std::abs ((double) to - graphRate) < 1.0e-9)
        {
            // For 44,100 to 48,000 Hz the divisor is 300, so 160 output samples span exactly 147
            // input frames.
            const auto common = std::gcd (from, to);
            outputPeriod = to / common;
            inputPeriod = from / common;
        }
    }

    ~Converter()
    {
        if (soxr != nullptr)
            soxr_delete (soxr);
    }

    int numChannels;
    soxr_t soxr = nullptr;
    std::vector<float> input, output;
    juce::AudioBuffer<float> planar;
    double ratio;
    juce::int64 outputPeriod = 1, inputPeriod = 0;   // inputPeriod 0: no exact common period

    // Starts passed to readConverted() are never negative, so -1 matches none and the first read
    // goes through the restart.
    juce::int64 nextOutput = -1;   // graph-rate position of the next output sample; -1: not started
    juce::int64 nextInput = 0;     // file position of the next input frame
    // Frames of `input` the converter hasn't taken yet, and the frame where they begin.
    size_t pendingInput = 0, inputOffset = 0;
    bool endOfInput = false;
};

// The channel count is taken from the member `reader`, as `r` is already moved from; this needs
// `reader` declared before `numChannels`, and a reader that isn't null.
SourceDecoder::SourceDecoder (const AudioFileSource& s, std::unique_ptr<juce::AudioFormatReader> r)
    : source (s), reader (std::move (r)), numChannels (std::min ((int) reader->numChannels, source.getNumChannels()))
{
    if (std::abs (source.fileSampleRate - source.sampleRate) >= 1.0e-6)
    {
        converter = std::make_unique<Converter> (source.fileSampleRate, source.sampleRate, numChannels);
        failed = converter->soxr == nullptr;
    }
}

// Defined here because the unique_ptr can only delete Converter where its type is complete.
SourceDecoder::~SourceDecoder() = default;

void SourceDecoder::read (float* const* dest, int numDestChannels, juce::int64 start, int num)
{
    if (num <= 0 || numDestChannels <= 0)
        return;

    // Clearing first lets the early returns, the parts outside the file and channels the file
    // lacks all end up silent.
    clearAll (dest, numDestChannels, 0, num);

    const auto first = std::max<juce::int64> (start, 0);
    const auto last = std::min<juce::int64> (start + num, source.getLengthInSamples());

    if (last <= first || failed)
        return;

    // For start -100 and num 512, `first` is 0 and `last` 412, so 412 samples land from offset 100
    // on.
    const auto offset = (int) (first - start);
    float* targets[AudioFileSource::maxReadChannels] {};
    const auto n = std::min (numDestChannels, (int) AudioFileSource::maxReadChannels);

    for (int c = 0; c < n; ++c)
        targets[c] = dest[c] + offset;

    if (converter != nullptr)
        readConverted (targets, n, first, (int) (last - first));
    else
        readDirect (targets, n, first, (int) (last - first));

    copyMonoToAll (dest, numDestChannels, numChannels, offset, (int) (last - first));
}

void SourceDecoder::readDirect (float* const* dest, int numDestChannels, juce::int64 start, int num)
{
    // Channels beyond the file's own are not requested; a mono file's are filled by read()
    // afterwards.
    if (! reader->read (dest, std::min (numDestChannels, numChannels), start, num))
    {
        failed = true;
        clearAll (dest, numDestChannels, 0, num);
    }
}

void SourceDecoder::readConverted (float* const* dest, int numDestChannels, juce::int64 start, int num)
{
    auto& cv = *converter;
    const auto channels = cv.numChannels;

    if (start != cv.nextOutput)
    {
        // Restart a pre-roll ahead, on the rates' common period (from the file's start when
        // the pre-roll reaches back that far, which is then exactly the uninterrupted case).
        auto restart = std::max<juce::int64> (0, start - preRollSamples);
        // For 44,100 to 48,000 Hz, a read at 100,000 goes back to 97,952 and then down to 97,920,
        // which is 612 periods of 160. The input then starts at 612 * 147 = 89,964.
        restart -= restart % cv.outputPeriod;

        // Drops the filter's history and any end-of-input state, so the converter accepts a fresh
        // signal from the new place.
        soxr_clear (cv.soxr);
        cv.nextOutput = restart;
        cv.nextInput = cv.inputPeriod > 0 ? restart / cv.outputPeriod * cv.inputPeriod
                                          : (juce::int64) std::floor ((double) restart * cv.ratio);
        cv.pendingInput = cv.inputOffset = 0;
        cv.endOfInput = false;
    }

    // Produces `count` output samples into dest at `destOffset`, or discards them (null dest).
    auto produce = [&] (float* const* target, int destOffset, int count)
    {
        int done = 0;

        while (done < count)
        {
            // The next block is read only when the last is used up, since it overwrites `input`
            // from the beginning.
            if (cv.pendingInput == 0 && ! cv.endOfInput)
            {
                const auto frames = (int) std::min<juce::int64> (decoderBlock, source.fileLengthInSamples - cv.nextInput);

                if (frames <= 0)
                {
                    cv.endOfInput = true;
                }
                else
                {
                    if (! reader->read (cv.planar.getArrayOfWritePointers(), channels, cv.nextInput, frames))
                    {
                        failed = true;
                        return false;
                    }

                    // soxr is created with its default format, interleaved floats, while the
                    // reader delivers separate channels.
                    for (int c = 0; c < channels; ++c)
                        for (int i = 0; i < frames; ++i)
                            cv.input[(size_t) i * (size_t) channels + (size_t) c] = cv.planar.getSample (c, i);

                    cv.nextInput += frames;
                    cv.pendingInput = (size_t) frames;
                    cv.inputOffset = 0;
                }
            }

            size_t used = 0, made = 0;
            const auto wanted = (size_t) std::min (count - done, decoderBlock);
            // A null input tells soxr that no more will come, which makes it flush the samples its
            // filter still holds.
            const auto* in = cv.endOfInput ? nullptr : cv.input.data() + cv.inputOffset * (size_t) channels;

            if (soxr_process (cv.soxr, in, cv.endOfInput ? 0 : cv.pendingInput, &used,
                              cv.output.data(), wanted, &made) != nullptr)
            {
                failed = true;
                return false;
            }

            // soxr may take only part of what it is offered; the remainder is offered again on the
            // next pass.
            cv.pendingInput -= used;
            cv.inputOffset += used;

            if (target != nullptr)
                for (int c = 0; c < numDestChannels && c < channels; ++c)
                    for (size_t i = 0; i < made; ++i)
                        target[c][destOffset + done + (int) i] = cv.output[i * (size_t) channels + (size_t) c];

            done += (int) made;
            // Counts discarded samples too, which is how the pre-roll advances towards `start`.
            cv.nextOutput += (juce::int64) made;

            // Making nothing is normal while the filter fills, so only after the end of input does
            // it mean finished; without this exit the loop would never end.
            if (made == 0 && cv.endOfInput)
                return false;   // drained: the rest stays silent
        }

        return true;
    };

    // Runs the pre-roll through the converter and throws it away: 2,080 samples in the example of
    // 100,000 and 97,920. If the input drains or fails first, nextOutput stays short of `start`
    // and nothing is written below.
    while (cv.nextOutput < start)
        if (! produce (nullptr, 0, (int) std::min<juce::int64> (decoderBlock, start - cv.nextOutput)))
            break;

    if (cv.nextOutput == start)
        produce (dest, 0, num);

    // An error may come after some blocks were already written, so the whole range is silenced
    // rather than left cut off midway.
    if (failed)
        clearAll (dest, numDestChannels, 0, num);
}
} // namespace audioengine::graph
