#include "render/MasteringAnalysis.h"

#include "engine/AudioFormats.h"
#include "foundation/Json.h"
#include "foundation/UntrustedFile.h"
#include "services/FileWriting.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <ebur128.h>

#include <cmath>
#include <memory>

namespace quillmoor
{
namespace
{
constexpr int blockFrames = 4096;

juce::var failure (const char* message)
{
    return json::object ({ { "error", message } });
}

/** A decibel figure, or null when it is not finite. */
juce::var decibels (double value)
{
    return std::isfinite (value) ? juce::var (value) : juce::var();
}

struct LoudnessState
{
    explicit LoudnessState (unsigned channels, unsigned long rate)
        : state (ebur128_init (channels, rate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_HISTOGRAM))
    {
    }

    ~LoudnessState()
    {
        if (state != nullptr)
            ebur128_destroy (&state);
    }

    ebur128_state* state;
    JUCE_DECLARE_NON_COPYABLE (LoudnessState)
};

struct FileStamp
{
    juce::int64 size = 0, modifiedMs = 0;
    bool operator== (const FileStamp&) const = default;
};

FileStamp stampOf (const juce::File& file)
{
    return { std::max<juce::int64> (0, file.getSize()), file.getLastModificationTime().toMilliseconds() };
}
} // namespace

juce::var analyseMasteringFile (const juce::File& file, const std::function<bool()>& shouldStop, const juce::String& expectedSha256)
{
    return analyseMasteringFile (file, shouldStop, expectedSha256, {});
}

juce::var analyseMasteringFile (const juce::File& file, const std::function<bool()>& shouldStop, const juce::String& expectedSha256,
                                const std::function<void()>& afterReading)
{
    const auto cancelled = [&shouldStop] { return shouldStop != nullptr && shouldStop(); };

    // Only a regular file: a device or a FIFO would hash forever or block the lane.
    if (file == juce::File() || untrusted::regularFileStatus (file) != untrusted::FileStatus::ok)
        return failure ("Audio file is missing");

    const auto digest = services::filewriting::sha256OfFile (file, shouldStop);
    if (cancelled())
        return failure ("Mastering analysis cancelled");
    if (digest.isEmpty())
        return failure ("Audio file read failed");
    if (expectedSha256.isNotEmpty() && digest != expectedSha256)
        return failure ("Saved audio file changed since export");

    const auto before = stampOf (file);

    juce::AudioFormatManager formats;
    registerQuillmoorAudioFormats (formats);
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return failure ("Audio file could not be decoded");

    const auto channels = static_cast<int> (reader->numChannels);
    if (channels != 1 && channels != 2)
        return failure ("Mastering analysis supports mono and stereo only; channel layout is unsupported");

    const auto rate = reader->sampleRate;
    const auto frames = reader->lengthInSamples;
    if (rate < 8000.0 || rate > 192000.0 || frames <= 0)
        return failure ("Unsupported audio sample rate or empty file");

    LoudnessState loudness (static_cast<unsigned> (channels), static_cast<unsigned long> (rate));
    if (loudness.state == nullptr)
        return failure ("Could not initialise mastering measurement");

    juce::AudioBuffer<float> block (channels, blockFrames);
    std::vector<float> interleaved (static_cast<size_t> (blockFrames * channels));
    double sumOfSquares = 0.0;
    float samplePeak = 0.0f;
    juce::int64 clipped = 0;

    for (juce::int64 start = 0; start < frames; start += blockFrames)
    {
        if (cancelled())
            return failure ("Mastering analysis cancelled");

        const auto count = static_cast<int> (std::min<juce::int64> (blockFrames, frames - start));
        if (! reader->read (&block, 0, count, start, true, true))
            return failure ("Audio file read failed");

        auto* out = interleaved.data();
        for (int i = 0; i < count; ++i)
            for (int c = 0; c < channels; ++c)
            {
                const auto sample = block.getSample (c, i);
                if (! std::isfinite (sample))
                    return failure ("Audio contains nonfinite samples");

                *out++ = sample;
                sumOfSquares += static_cast<double> (sample) * static_cast<double> (sample);
                const auto magnitude = std::abs (sample);
                clipped += magnitude >= 1.0f ? 1 : 0;
                samplePeak = std::max (samplePeak, magnitude);
            }

        if (ebur128_add_frames_float (loudness.state, interleaved.data(), static_cast<size_t> (count)) != EBUR128_SUCCESS)
            return failure ("Mastering measurement failed");
    }

    const auto bitDepth = static_cast<int> (reader->bitsPerSample);
    reader.reset();

    if (afterReading)
        afterReading();

    if (stampOf (file) != before)
        return failure ("Audio file changed during analysis");

    const auto digestAfter = services::filewriting::sha256OfFile (file, shouldStop);
    if (cancelled())
        return failure ("Mastering analysis cancelled");
    if (digestAfter != digest)
        return failure ("Audio file changed during analysis");

    double integrated = 0.0;
    if (ebur128_loudness_global (loudness.state, &integrated) != EBUR128_SUCCESS)
        return failure ("Integrated loudness unavailable");

    double truePeak = 0.0;
    for (unsigned c = 0; c < static_cast<unsigned> (channels); ++c)
    {
        double channelPeak = 0.0;
        if (ebur128_true_peak (loudness.state, c, &channelPeak) != EBUR128_SUCCESS)
            return failure ("True peak unavailable");
        truePeak = std::max (truePeak, channelPeak);
    }

    const auto samples = static_cast<double> (channels) * static_cast<double> (frames);
    return json::object ({ { "sha256", digest },
                           { "method", "libebur128-1.2.6 / BS.1770 gated integrated loudness / oversampled true peak" },
                           { "integratedLufs", decibels (integrated) },
                           { "truePeakDbtp", truePeak > 0.0 ? decibels (20.0 * std::log10 (truePeak)) : juce::var() },
                           { "samplePeakDbfs", samplePeak > 0.0f ? decibels (20.0 * std::log10 (static_cast<double> (samplePeak))) : juce::var() },
                           { "rmsDbfs", sumOfSquares > 0.0 ? decibels (10.0 * std::log10 (sumOfSquares / samples)) : juce::var() },
                           { "sampleRate", rate },
                           { "channels", channels },
                           { "bitDepth", bitDepth },
                           { "frames", frames },
                           { "durationSeconds", static_cast<double> (frames) / rate },
                           { "clippedSampleCount", clipped } });
}
} // namespace quillmoor
