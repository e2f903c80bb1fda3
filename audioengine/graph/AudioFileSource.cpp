#include "audioengine/graph/AudioFileSource.h"

#include <soxr.h>

#include <cmath>
#include <vector>

namespace audioengine::graph
{
namespace
{
    std::unique_ptr<juce::MemoryMappedAudioFormatReader> openMapped (const juce::File& file)
    {
        const auto ext = file.getFileExtension().toLowerCase();
        std::unique_ptr<juce::MemoryMappedAudioFormatReader> reader;

        if (ext == ".wav" || ext == ".bwf")
            reader.reset (juce::WavAudioFormat().createMemoryMappedReader (file));
        else if (ext == ".aif" || ext == ".aiff")
            reader.reset (juce::AiffAudioFormat().createMemoryMappedReader (file));

        if (reader != nullptr && reader->numChannels > 0 && reader->mapEntireFile())
            return reader;

        return {};
    }
}

juce::AudioBuffer<float> resampleBuffer (const juce::AudioBuffer<float>& in, double fromRate, double toRate)
{
    const auto numChannels = in.getNumChannels();
    const auto outLength = (int) std::llround ((double) in.getNumSamples() * toRate / fromRate);

    if (numChannels == 0 || outLength <= 0)
        return juce::AudioBuffer<float> (numChannels, 0);

    std::vector<float> interleavedIn ((size_t) in.getNumSamples() * (size_t) numChannels);
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < in.getNumSamples(); ++i)
            interleavedIn[(size_t) i * (size_t) numChannels + (size_t) c] = in.getSample (c, i);

    std::vector<float> interleavedOut ((size_t) outLength * (size_t) numChannels, 0.0f);
    const auto quality = soxr_quality_spec (SOXR_HQ, 0);
    size_t done = 0;

    if (soxr_oneshot (fromRate, toRate, (unsigned) numChannels,
                      interleavedIn.data(), (size_t) in.getNumSamples(), nullptr,
                      interleavedOut.data(), (size_t) outLength, &done,
                      nullptr, &quality, nullptr) != nullptr)
        return juce::AudioBuffer<float> (numChannels, 0);

    juce::AudioBuffer<float> out (numChannels, outLength);
    out.clear();

    for (int c = 0; c < numChannels; ++c)
        for (size_t i = 0; i < done; ++i)
            out.setSample (c, (int) i, interleavedOut[i * (size_t) numChannels + (size_t) c]);

    return out;
}

std::unique_ptr<juce::AudioFormatReader> createReaderFor (const juce::File& file, juce::AudioFormatManager& formats)
{
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr)
    {
        // The format manager may be empty (nothing registered yet): WAV and AIFF are
        // always readable.
        juce::AudioFormatManager basic;
        basic.registerBasicFormats();
        reader.reset (basic.createReaderFor (file));
    }

    return reader;
}

std::shared_ptr<const AudioFileSource> AudioFileSource::open (const juce::File& file, double sampleRate,
                                                              juce::AudioFormatManager& formats)
{
    if (! file.existsAsFile() || sampleRate <= 0.0)
        return {};

    std::shared_ptr<AudioFileSource> source (new AudioFileSource());

    if (auto mapped = openMapped (file); mapped != nullptr && std::abs (mapped->sampleRate - sampleRate) < 1.0e-6)
    {
        source->numChannels = (int) mapped->numChannels;
        source->lengthInSamples = mapped->lengthInSamples;
        source->mappedReader = std::move (mapped);
        return source;
    }

    auto reader = createReaderFor (file, formats);

    if (reader == nullptr || reader->numChannels == 0 || reader->lengthInSamples > std::numeric_limits<int>::max())
        return {};

    juce::AudioBuffer<float> fileRate ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&fileRate, 0, fileRate.getNumSamples(), 0, true, true);

    source->decoded = std::abs (reader->sampleRate - sampleRate) < 1.0e-6
                          ? std::move (fileRate)
                          : resampleBuffer (fileRate, reader->sampleRate, sampleRate);
    source->numChannels = source->decoded.getNumChannels();
    source->lengthInSamples = source->decoded.getNumSamples();
    return source;
}

AudioFileSource::~AudioFileSource() = default;

void AudioFileSource::read (float* const* dest, int numDestChannels, juce::int64 start, int num) const noexcept
{
    if (num <= 0 || numDestChannels <= 0)
        return;

    for (int c = 0; c < numDestChannels; ++c)
        juce::FloatVectorOperations::clear (dest[c], num);

    const auto first = std::max<juce::int64> (start, 0);
    const auto last = std::min<juce::int64> (start + num, lengthInSamples);

    if (last <= first)
        return;

    const auto offset = (int) (first - start);
    const auto count = (int) (last - first);
    const auto channelsToRead = std::min (numChannels, numDestChannels);

    if (mappedReader != nullptr)
    {
        float* targets[maxReadChannels] {};
        const auto n = std::min (channelsToRead, (int) maxReadChannels);

        for (int c = 0; c < n; ++c)
            targets[c] = dest[c] + offset;

        mappedReader->read (targets, n, first, count);
    }
    else
    {
        for (int c = 0; c < channelsToRead; ++c)
            juce::FloatVectorOperations::copy (dest[c] + offset, decoded.getReadPointer (c, (int) first), count);
    }

    // A mono file plays on every channel.
    if (numChannels == 1)
        for (int c = 1; c < numDestChannels; ++c)
            juce::FloatVectorOperations::copy (dest[c] + offset, dest[0] + offset, count);
}
} // namespace audioengine::graph
