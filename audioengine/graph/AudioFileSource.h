#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <span>

namespace audioengine::graph
{
class SourceDecoder;

/** One clip file, described at the graph's sample rate.

    Opened on the message thread (or a render thread before it starts processing):
    - WAV and AIFF files at the graph rate are memory-mapped; read() copies from the mapping
      and never touches the file system, allocates or locks (a page may still fault in: live
      playback has the reader thread touch the pages ahead of the play position);
    - every other file (other formats, other sample rates) is streamed: opening reads only the
      header, and a SourceDecoder made from the source decodes (and converts the rate with
      libsoxr) wherever it is asked to. The live reader thread and render threads run
      decoders; the audio thread never does.
    Either way the source itself is immutable and shared by every graph that plays the file. */
class AudioFileSource
{
public:
    /** Null when the file is missing or unreadable: the clip then plays silence. */
    static std::shared_ptr<const AudioFileSource> open (const juce::File&, double sampleRate,
                                                        juce::AudioFormatManager&);

    ~AudioFileSource();

    int getNumChannels() const noexcept { return numChannels; }
    /** In samples at the graph rate. */
    juce::int64 getLengthInSamples() const noexcept { return lengthInSamples; }
    double getSampleRate() const noexcept { return sampleRate; }
    bool isMemoryMapped() const noexcept { return mappedReader != nullptr; }
    bool isStreamed() const noexcept { return ! isMemoryMapped(); }
    const juce::File& getFile() const noexcept { return file; }

    /** Memory-mapped sources only: copies samples [start, start + num) into `dest`. Positions
        outside the file read as silence; a mono file feeds every destination channel. */
    void read (float* const* dest, int numDestChannels, juce::int64 start, int num) const noexcept;

    /** Memory-mapped sources only (reader thread): touches the pages that hold samples
        [start, start + num), so that the audio thread's read() finds them in memory. */
    void touch (juce::int64 start, int num) const noexcept;

    /** Memory-mapped sources only, never the audio thread (a system call that may wait for the
        process's memory map): lets go of the resident pages of the mapping that hold samples
        [from.getStart(), from.getEnd()), widened to whole 2 MiB blocks (what the page faults of
        reading them may have mapped besides; ahead only when `keep` is empty), except the pages that hold any sample of `keep`
        (sorted by start; the ranges may overlap).
        The file's pages stay in the page cache; a later read faults them in again and reads
        the same samples. */
    void releasePages (juce::Range<juce::int64> from, std::span<const juce::Range<juce::int64>> keep) const noexcept;

    /** Memory-mapped sources only: the bytes one frame of the file takes. */
    int getBytesPerFrame() const noexcept { return bytesPerFrame; }

    /** Streamed sources only: a decoder of this file, or null when the file can no longer be
        opened. Any thread but the audio thread; the decoder is used by one thread at a time. */
    std::unique_ptr<SourceDecoder> createDecoder() const;

private:
    friend class SourceDecoder;
    AudioFileSource() = default;

    static constexpr int maxReadChannels = 8;

    juce::File file;
    juce::AudioFormat* format = nullptr;   // streamed: the format that reads the file
    std::unique_ptr<juce::MemoryMappedAudioFormatReader> mappedReader;
    double sampleRate = 0.0, fileSampleRate = 0.0;
    juce::int64 fileLengthInSamples = 0;
    int numChannels = 0, bytesPerFrame = 0;
    juce::int64 lengthInSamples = 0;
};

/** A reader for a file through the program's formats; WAV and AIFF are readable even when
    nothing is registered yet. Null when the file cannot be read. Message/worker thread. */
std::unique_ptr<juce::AudioFormatReader> createReaderFor (const juce::File&, juce::AudioFormatManager&);

/** Converts a whole buffer from one sample rate to another with libsoxr (high quality); an
    empty buffer when the converter fails. Message/worker thread. */
juce::AudioBuffer<float> resampleBuffer (const juce::AudioBuffer<float>&, double fromRate, double toRate);
} // namespace audioengine::graph
