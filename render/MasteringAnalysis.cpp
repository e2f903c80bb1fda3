#include "render/MasteringAnalysis.h"

#include "engine/AudioFormats.h"
#include "foundation/Json.h"
#include "foundation/UntrustedFile.h"
#include "services/FileWriting.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <future>
#include <memory>
#include <optional>

namespace quillmoor
{
namespace
{
/** Frames read and measured at a time. */
constexpr int chunkFrames = 65536;

juce::var failure (const char* message)
{
    return json::object ({ { "error", message } });
}

/** A decibel figure, or null when it is not finite. */
juce::var decibels (double value)
{
    return std::isfinite (value) ? juce::var (value) : juce::var();
}

/** A libebur128 state, freed with it; null when it could not be made. */
struct LoudnessState
{
    LoudnessState (unsigned channels, unsigned long rate, int mode) : state (ebur128_init (channels, rate, mode)) {}

    ~LoudnessState()
    {
        if (state != nullptr)
            ebur128_destroy (&state);
    }

    ebur128_state* state;
    JUCE_DECLARE_NON_COPYABLE (LoudnessState)
};

std::unique_ptr<juce::AudioFormatReader> readerFor (const juce::File& file)
{
    juce::AudioFormatManager formats;
    registerQuillmoorAudioFormats (formats);
    return std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (file));
}

/** Which of the reader's channels a chunk holds: all of them, or one. */
enum class ChunkChannels
{
    all,
    left,
    right
};

/** Reads `frames` frames of the file chunk by chunk, handing each chunk to `take`; stops
    (false) when `shouldStop` says so, a read fails or `take` answers false. */
bool readInChunks (juce::AudioFormatReader& reader, juce::int64 frames, ChunkChannels channels, const std::function<bool()>& shouldStop,
                   const std::function<bool (const juce::AudioBuffer<float>&, int)>& take)
{
    juce::AudioBuffer<float> chunk (channels == ChunkChannels::all ? static_cast<int> (reader.numChannels) : 1, chunkFrames);
    const auto left = channels != ChunkChannels::right, right = channels != ChunkChannels::left;
    for (juce::int64 start = 0; start < frames; start += chunkFrames)
    {
        const auto count = static_cast<int> (std::min<juce::int64> (chunkFrames, frames - start));
        if (shouldStop() || ! reader.read (&chunk, 0, count, start, left, right) || ! take (chunk, count))
            return false;
    }
    return true;
}

/** The linear true peak of one channel of the file, measured with a reader of its own
    (the oversampling filter costs more than the rest of the analysis together, and the
    channels' filters are independent of each other and of the loudness gating); a
    negative value when it could not be measured or `shouldStop` said so. */
double channelTruePeak (const juce::File& file, int channel, unsigned long rate, juce::int64 frames, const std::function<bool()>& shouldStop)
{
    auto reader = readerFor (file);
    LoudnessState loudness (1, rate, EBUR128_MODE_TRUE_PEAK);
    if (reader == nullptr || loudness.state == nullptr)
        return -1.0;

    // Only this channel is read and converted.
    const auto which = reader->numChannels == 1 ? ChunkChannels::all : channel == 0 ? ChunkChannels::left : ChunkChannels::right;
    const auto measured = readInChunks (*reader, frames, which, shouldStop, [&] (const juce::AudioBuffer<float>& chunk, int count)
    {
        return ebur128_add_frames_float (loudness.state, chunk.getReadPointer (0), static_cast<size_t> (count)) == EBUR128_SUCCESS;
    });

    double peak = 0.0;
    return measured && ebur128_true_peak (loudness.state, 0, &peak) == EBUR128_SUCCESS ? peak : -1.0;
}

struct FileStamp
{
    juce::int64 size = 0, modifiedMs = 0;
    bool operator== (const FileStamp&) const = default;
};

FileStamp stampOf (const juce::File& file)
{
    return { std::max<juce::int64> (0, file.getSize()), file.getLastModificationTime().toMilliseconds() };
}

/** What one pass over the samples finds, or why it stopped. */
struct Measurement
{
    const char* error = nullptr;  ///< null when the figures are complete
    double integrated = 0.0, truePeak = 0.0, sumOfSquares = 0.0;
    float samplePeak = 0.0f;
    juce::int64 clipped = 0, frames = 0;
    double rate = 0.0;
    int channels = 0, bitDepth = 0;
};

/** Measures the file: gated loudness (one state in mode I with histogram) and the sample
    figures here, each channel's true peak on a thread of its own. `shouldStop` is asked
    between chunks, here only; the threads stop when this does. */
Measurement measure (const juce::File& file, const std::function<bool()>& shouldStop)
{
    Measurement m;
    const auto fail = [&m] (const char* error)
    {
        m.error = error;
        return m;
    };

    auto reader = readerFor (file);
    if (reader == nullptr)
        return fail ("Audio file could not be decoded");

    m.channels = static_cast<int> (reader->numChannels);
    if (m.channels != 1 && m.channels != 2)
        return fail ("Mastering analysis supports mono and stereo only; channel layout is unsupported");

    m.rate = reader->sampleRate;
    m.frames = reader->lengthInSamples;
    m.bitDepth = static_cast<int> (reader->bitsPerSample);
    if (m.rate < 8000.0 || m.rate > 192000.0 || m.frames <= 0)
        return fail ("Unsupported audio sample rate or empty file");

    const auto rate = static_cast<unsigned long> (m.rate);
    LoudnessState gated (static_cast<unsigned> (m.channels), rate, EBUR128_MODE_I | EBUR128_MODE_HISTOGRAM);
    if (gated.state == nullptr)
        return fail ("Could not initialise mastering measurement");

    // Set when this thread stops early, so that the true-peak threads stop too.
    std::atomic<bool> stopped { false };
    const auto threadsShouldStop = [&stopped] { return stopped.load(); };
    std::vector<std::future<double>> truePeaks;
    for (int c = 0; c < m.channels; ++c)
        truePeaks.push_back (std::async (std::launch::async, [&file, c, rate, frames = m.frames, threadsShouldStop]
                                         { return channelTruePeak (file, c, rate, frames, threadsShouldStop); }));

    std::vector<float> interleaved (static_cast<size_t> (chunkFrames * m.channels));
    const char* error = nullptr;
    const auto stopHere = [&]
    {
        if (! shouldStop())
            return false;
        error = "Mastering analysis cancelled";
        return true;
    };
    const auto read = readInChunks (*reader, m.frames, ChunkChannels::all, stopHere, [&] (const juce::AudioBuffer<float>& chunk, int count)
    {
        auto* out = interleaved.data();
        for (int i = 0; i < count; ++i)
            for (int c = 0; c < m.channels; ++c)
            {
                const auto sample = chunk.getSample (c, i);
                if (! std::isfinite (sample))
                {
                    error = "Audio contains nonfinite samples";
                    return false;
                }

                *out++ = sample;
                m.sumOfSquares += static_cast<double> (sample) * static_cast<double> (sample);
                const auto magnitude = std::abs (sample);
                m.clipped += magnitude >= 1.0f ? 1 : 0;
                m.samplePeak = std::max (m.samplePeak, magnitude);
            }

        if (ebur128_add_frames_float (gated.state, interleaved.data(), static_cast<size_t> (count)) == EBUR128_SUCCESS)
            return true;
        error = "Mastering measurement failed";
        return false;
    });

    stopped = ! read;
    for (auto& t : truePeaks)
    {
        const auto channelPeak = t.get();
        if (channelPeak < 0.0 && error == nullptr)
            error = "True peak unavailable";
        m.truePeak = std::max (m.truePeak, channelPeak);
    }

    if (! read)
        return fail (error != nullptr ? error : "Audio file read failed");
    if (error != nullptr)
        return fail (error);
    if (ebur128_loudness_global (gated.state, &m.integrated) != EBUR128_SUCCESS)
        return fail ("Integrated loudness unavailable");
    return m;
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

    const auto before = stampOf (file);

    // The first digest is taken beside the measurement; its verdict comes first, and a
    // wrong digest ends the measurement at its next chunk.
    auto firstDigest = std::async (std::launch::async, [file, shouldStop] { return services::filewriting::sha256OfFile (file, shouldStop); });
    std::optional<juce::String> digest;
    const auto digestRefusal = [&]() -> const char*
    {
        if (! digest.has_value())
            digest = firstDigest.get();
        if (cancelled())
            return "Mastering analysis cancelled";
        if (digest->isEmpty())
            return "Audio file read failed";
        if (expectedSha256.isNotEmpty() && *digest != expectedSha256)
            return "Saved audio file changed since export";
        return nullptr;
    };

    const auto measured = measure (file, [&]
    {
        const auto digestKnown = ! digest.has_value() && firstDigest.wait_for (std::chrono::seconds (0)) == std::future_status::ready;
        return cancelled() || (digestKnown && digestRefusal() != nullptr);
    });

    if (const auto* refusal = digestRefusal())
        return failure (refusal);
    if (measured.error != nullptr)
        return failure (measured.error);

    if (afterReading)
        afterReading();

    if (stampOf (file) != before)
        return failure ("Audio file changed during analysis");

    const auto digestAfter = services::filewriting::sha256OfFile (file, shouldStop);
    if (cancelled())
        return failure ("Mastering analysis cancelled");
    if (digestAfter != *digest)
        return failure ("Audio file changed during analysis");

    const auto samples = static_cast<double> (measured.channels) * static_cast<double> (measured.frames);
    return json::object ({ { "sha256", *digest },
                           { "method", "libebur128-1.2.6 / BS.1770 gated integrated loudness / oversampled true peak" },
                           { "integratedLufs", decibels (measured.integrated) },
                           { "truePeakDbtp", measured.truePeak > 0.0 ? decibels (20.0 * std::log10 (measured.truePeak)) : juce::var() },
                           { "samplePeakDbfs", measured.samplePeak > 0.0f ? decibels (20.0 * std::log10 (static_cast<double> (measured.samplePeak))) : juce::var() },
                           { "rmsDbfs", measured.sumOfSquares > 0.0 ? decibels (10.0 * std::log10 (measured.sumOfSquares / samples)) : juce::var() },
                           { "sampleRate", measured.rate },
                           { "channels", measured.channels },
                           { "bitDepth", measured.bitDepth },
                           { "frames", measured.frames },
                           { "durationSeconds", static_cast<double> (measured.frames) / measured.rate },
                           { "clippedSampleCount", measured.clipped } });
}
} // namespace quillmoor
