#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace audioengine::graph
{
/** The audio of one file, ready for the audio thread at the graph's sample rate.

    Opened on the message thread (or a render thread before it starts processing):
    - WAV and AIFF files at the graph rate are memory-mapped; reads copy from the mapping;
    - every other file (other formats, other sample rates) is decoded once into memory and,
      when its rate differs, resampled with libsoxr's high-quality converter.
    Either way read() never touches the file system, allocates or locks, and is safe to call
    from several threads at once. */
class AudioFileSource
{
public:
    /** Null when the file is missing or unreadable: the clip then plays silence. */
    static std::shared_ptr<const AudioFileSource> open (const juce::File&, double sampleRate,
                                                        juce::AudioFormatManager&);

    ~AudioFileSource();

    int getNumChannels() const noexcept { return numChannels; }
    juce::int64 getLengthInSamples() const noexcept { return lengthInSamples; }
    bool isMemoryMapped() const noexcept { return mappedReader != nullptr; }

    /** Copies samples [start, start + num) into `dest`. Positions outside the file read as
        silence; a mono file feeds every destination channel. */
    void read (float* const* dest, int numDestChannels, juce::int64 start, int num) const noexcept;

private:
    AudioFileSource() = default;

    static constexpr int maxReadChannels = 8;

    std::unique_ptr<juce::MemoryMappedAudioFormatReader> mappedReader;
    juce::AudioBuffer<float> decoded;
    int numChannels = 0;
    juce::int64 lengthInSamples = 0;
};

/** A reader for a file through the program's formats; WAV and AIFF are readable even when
    nothing is registered yet. Null when the file cannot be read. Message/worker thread. */
std::unique_ptr<juce::AudioFormatReader> createReaderFor (const juce::File&, juce::AudioFormatManager&);

/** Converts a whole buffer from one sample rate to another with libsoxr (high quality); an
    empty buffer when the converter fails. Message/worker thread. */
juce::AudioBuffer<float> resampleBuffer (const juce::AudioBuffer<float>&, double fromRate, double toRate);
} // namespace audioengine::graph
