#include "render/PeakNormaliser.h"

#include "engine/AudioFormats.h"
#include "render/TemporaryRenders.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace quillmoor::normaliser
{
namespace
{
constexpr int blockFrames = 65536;

std::unique_ptr<juce::AudioFormatReader> openReader (const juce::File& file)
{
    juce::AudioFormatManager formats;
    registerQuillmoorAudioFormats (formats);
    return std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (file));
}

/** The largest absolute sample over every channel; negative when a read fails. */
float findPeak (juce::AudioFormatReader& reader, juce::AudioBuffer<float>& block)
{
    float peak = 0.0f;

    for (juce::int64 start = 0; start < reader.lengthInSamples; start += blockFrames)
    {
        const auto frames = static_cast<int> (std::min<juce::int64> (blockFrames, reader.lengthInSamples - start));
        if (! reader.read (&block, 0, frames, start, true, true))
            return -1.0f;

        for (int c = 0; c < block.getNumChannels(); ++c)
            peak = std::max (peak, block.getMagnitude (c, 0, frames));
    }

    return peak;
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
    juce::AudioBuffer<float> block (channels, blockFrames);

    const auto peak = findPeak (*reader, block);
    if (peak < 0.0f)
        return false;
    if (peak == 0.0f)
        return true;

    const auto gain = static_cast<float> (targetPeak / peak);
    const auto scaled = temprender::partialFileFor (file);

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

        for (juce::int64 start = 0; start < reader->lengthInSamples; start += blockFrames)
        {
            const auto frames = static_cast<int> (std::min<juce::int64> (blockFrames, reader->lengthInSamples - start));
            if (! reader->read (&block, 0, frames, start, true, true))
                return false;

            block.applyGain (0, frames, gain);
            if (! writer->writeFromAudioSampleBuffer (block, 0, frames))
                return false;
        }

        return writer->flush();
    }();

    reader.reset();

    if (ok)
        ok = scaled.moveFileTo (file);

    if (! ok)
        scaled.deleteFile();

    return ok;
}
} // namespace quillmoor::normaliser
