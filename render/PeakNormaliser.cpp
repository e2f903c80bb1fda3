/*
 * Rewrites an audio file so that its largest sample lands on targetPeak. normaliseToPeak() picks a
 * float or an integer route from the reader, and both of its passes share that reader and one set
 * of block buffers. The peak from the first pass sets the gain of the second, so the whole file is
 * read before anything is written. The helpers report a failed read as a negative peak and a
 * failed copy as false; either way the scaled sibling does not take the file's place.
 */
#include "render/PeakNormaliser.h"

#include "engine/AudioFormats.h"
#include "render/TemporaryRenders.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace quillmoor::normaliser
{
namespace
{
// Frames handled per step in both passes. Together with the channel count it bounds the memory:
// two integer channels take 2 * 65536 * 4 bytes, 512 KiB.
constexpr int blockFrames = 65536;

/** A reader chosen by the file's content, not its name: renders are normalised while they
    still have the name of a partial file. */
std::unique_ptr<juce::AudioFormatReader> openReader (const juce::File& file)
{
    juce::AudioFormatManager formats;
    registerQuillmoorAudioFormats (formats);
    // The registered formats are tried on the stream's content, and the result is null when none
    // of them accepts it.
    return std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (file.createInputStream()));
}

/** The largest absolute sample over every channel; negative when a read fails. */
float findPeak (juce::AudioFormatReader& reader, juce::AudioBuffer<float>& block)
{
    float peak = 0.0f;

    for (juce::int64 start = 0; start < reader.lengthInSamples; start += blockFrames)
    {
        // The last block is shorter: 150000 frames are read as 65536, 65536 and 18928. Only that
        // many are examined, because the rest of the buffer still holds the previous block.
        const auto frames = static_cast<int> (std::min<juce::int64> (blockFrames, reader.lengthInSamples - start));
        // A real peak is never below zero, so -1 cannot be mistaken for one.
        if (! reader.read (&block, 0, frames, start, true, true))
            return -1.0f;

        for (int c = 0; c < block.getNumChannels(); ++c)
            peak = std::max (peak, block.getMagnitude (c, 0, frames));
    }

    return peak;
}

/** The largest magnitude of an integer file's samples, read left-justified in 32 bits;
    negative when a read fails. */
double findIntegerPeak (juce::AudioFormatReader& reader, std::vector<std::vector<int>>& samples, std::vector<int*>& pointers)
{
    double peak = 0.0;
    for (juce::int64 start = 0; start < reader.lengthInSamples; start += blockFrames)
    {
        const auto frames = static_cast<int> (std::min<juce::int64> (blockFrames, reader.lengthInSamples - start));
        // This overload takes the start before the frame count, unlike the one that fills an
        // AudioBuffer.
        if (! reader.read (pointers.data(), static_cast<int> (pointers.size()), start, frames, true))
            return -1.0;
        // The conversion to double comes before abs, because the lowest int, -2147483648, has no
        // positive counterpart in an int.
        for (const auto& channel : samples)
            for (int i = 0; i < frames; ++i)
                peak = std::max (peak, std::abs (static_cast<double> (channel[static_cast<size_t> (i)])));
    }
    return peak;
}

/** Integer files are scaled as integers in double precision and rounded once, so every
    written sample lies within half a step of its exact value. */
bool writeScaledIntegers (juce::AudioFormatReader& reader, juce::AudioFormatWriter& writer, std::vector<std::vector<int>>& samples,
                          std::vector<int*>& pointers, double peak, int bits)
{
    // The distance between two neighbouring output values in the 32-bit scale: 65536 for 16 bits,
    // 256 for 24.
    const auto step = std::ldexp (1.0, 32 - bits);
    // Needs a peak above zero. A half-scale peak of 1073741824 gives a gain of about 1.9771.
    const auto gain = targetPeak * std::ldexp (1.0, 31) / peak;

    for (juce::int64 start = 0; start < reader.lengthInSamples; start += blockFrames)
    {
        const auto frames = static_cast<int> (std::min<juce::int64> (blockFrames, reader.lengthInSamples - start));
        if (! reader.read (pointers.data(), static_cast<int> (pointers.size()), start, frames, true))
            return false;

        for (auto& channel : samples)
            for (int i = 0; i < frames; ++i)
            {
                // Rounding to a whole number of steps leaves the bits below the output depth at
                // zero. At 16 bits the peak sample becomes 0.98855311 * 32768 = 32392.9, so 32393
                // steps.
                const auto scaled = std::round (channel[static_cast<size_t> (i)] * gain / step) * step;
                // A double outside the int range must not reach the cast, so it is limited first.
                channel[static_cast<size_t> (i)] = static_cast<int> (std::clamp (scaled, -2147483648.0, 2147483647.0));
            }

        if (! writer.write (const_cast<const int**> (pointers.data()), frames))
            return false;
    }

    return true;
}

// Scales in single precision without rounding to steps or clamping. A peak of 2.0, which a float
// file can hold, gives a gain of about 0.494.
bool writeScaledFloats (juce::AudioFormatReader& reader, juce::AudioFormatWriter& writer, juce::AudioBuffer<float>& block, double peak)
{
    const auto gain = static_cast<float> (targetPeak / peak);

    for (juce::int64 start = 0; start < reader.lengthInSamples; start += blockFrames)
    {
        const auto frames = static_cast<int> (std::min<juce::int64> (blockFrames, reader.lengthInSamples - start));
        if (! reader.read (&block, 0, frames, start, true, true))
            return false;

        block.applyGain (0, frames, gain);
        if (! writer.writeFromAudioSampleBuffer (block, 0, frames))
            return false;
    }

    return true;
}
} // namespace

bool normaliseToPeak (const juce::File& file)
{
    if (! file.existsAsFile())
        return false;

    auto reader = openReader (file);
    if (reader == nullptr || reader->lengthInSamples <= 0 || reader->sampleRate <= 0.0)
        return false;

    const auto channels = reader->numChannels >= 2 ? static_cast<int> (reader->numChannels) : 1;
    const auto bits = reader->bitsPerSample > 16 ? static_cast<int> (reader->bitsPerSample) : 16;
    const auto floats = reader->usesFloatingPointData;

    // Only the chosen route's buffers get memory. The pointers below lead into the sample vectors,
    // so these must not be resized afterwards.
    juce::AudioBuffer<float> block (floats ? channels : 0, floats ? blockFrames : 0);
    std::vector<std::vector<int>> samples (floats ? 0 : static_cast<size_t> (channels), std::vector<int> (blockFrames));
    std::vector<int*> pointers;
    for (auto& channel : samples)
        pointers.push_back (channel.data());

    // First pass: the peak. A silent file stays as it is.
    const auto peak = floats ? static_cast<double> (findPeak (*reader, block)) : findIntegerPeak (*reader, samples, pointers);
    // Tested before silence: a failed read must not pass for a finished file.
    if (peak < 0.0)
        return false;
    // Leaving here also keeps zero out of the gain's division.
    if (peak == 0.0)
        return true;

    // Second pass: the scaled copy, which then replaces the file.
    const auto scaled = temprender::partialFileFor (file);

    // The writer and its stream end with the lambda, so the sibling is closed before it is moved.
    auto ok = [&]
    {
        auto stream = std::make_unique<juce::FileOutputStream> (scaled, 32768);
        if (stream->failedToOpen())
            return false;

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), reader->sampleRate, static_cast<unsigned> (channels),
                                                                              bits, {}, 0));
        if (writer == nullptr)
            return false;
        stream.release(); // the writer owns it now

        const auto written = floats ? writeScaledFloats (*reader, *writer, block, peak)
                                    : writeScaledIntegers (*reader, *writer, samples, pointers, peak, bits);
        // A copy whose writer cannot flush counts as failed and must not replace the file.
        return written && writer->flush();
    }();

    // The reader still holds the source open, so it goes before the file is replaced.
    reader.reset();

    if (ok)
        ok = scaled.moveFileTo (file);

    // Covers a failed write and a failed move alike, so no partial sibling stays behind.
    if (! ok)
        scaled.deleteFile();

    return ok;
}
} // namespace quillmoor::normaliser
