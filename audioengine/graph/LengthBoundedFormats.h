#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace audioengine::graph
{
/** Caps a PCM reader's length at what `totalBytes` of file can hold (`totalBytes` < 0:
    unknown, left as it is). A header is untrusted: a data chunk or an RF64 size that
    claims more frames than the file holds would otherwise size buffers, peaks and clips
    after the claim, and a mapped reader would touch pages past the end of the file. */
void boundLengthByFileSize (juce::AudioFormatReader& reader, juce::int64 totalBytes);

/** An uncompressed format (WAV, AIFF) whose readers, streamed or memory-mapped, are never
    longer than their file (boundLengthByFileSize). */
template <typename PcmFormat>
class LengthBoundedFormat : public PcmFormat
{
public:
    using PcmFormat::createMemoryMappedReader;

    juce::AudioFormatReader* createReaderFor (juce::InputStream* stream, bool deleteStreamIfOpeningFails) override
    {
        const auto totalBytes = stream != nullptr ? stream->getTotalLength() : -1;
        auto* reader = PcmFormat::createReaderFor (stream, deleteStreamIfOpeningFails);
        if (reader != nullptr)
            boundLengthByFileSize (*reader, totalBytes);
        return reader;
    }

    juce::MemoryMappedAudioFormatReader* createMemoryMappedReader (juce::FileInputStream* stream) override
    {
        const auto totalBytes = stream != nullptr ? stream->getTotalLength() : -1;
        auto* reader = PcmFormat::createMemoryMappedReader (stream);
        if (reader != nullptr)
            boundLengthByFileSize (*reader, totalBytes);
        return reader;
    }
};

using BoundedWavFormat = LengthBoundedFormat<juce::WavAudioFormat>;
using BoundedAiffFormat = LengthBoundedFormat<juce::AiffAudioFormat>;

/** The framework's basic formats with WAV and AIFF bounded: WAV (the default), AIFF, FLAC
    and Ogg-Vorbis. */
void registerBoundedBasicFormats (juce::AudioFormatManager& formats);
} // namespace audioengine::graph
