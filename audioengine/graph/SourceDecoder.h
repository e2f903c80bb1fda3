#pragma once

#include "audioengine/graph/AudioFileSource.h"

#include <vector>

namespace audioengine::graph
{
/** Decodes a streamed clip file at the graph's rate, wherever it is asked to.

    Consecutive reads go on from where the last one ended. A read anywhere else seeks: a file at
    the graph rate then reads exactly what an uninterrupted read gives; a file at another rate
    restarts libsoxr's high-quality converter a short pre-roll before the position (aligned to
    the rates' common period, so the converter's phase is the one of a conversion from the
    file's start), which primes its filter to within -90 dBFS of the uninterrupted conversion.

    Blocks on the file: used by the live reader thread and by render threads, one thread at a
    time, never by the audio thread. Its memory is a few small blocks whatever the file's
    length. A truncated or corrupt file reads as far as it decodes, then silence. */
class SourceDecoder
{
public:
    SourceDecoder (const AudioFileSource&, std::unique_ptr<juce::AudioFormatReader>);
    ~SourceDecoder();

    /** Fills samples [start, start + num) at the graph rate into `dest`; positions outside the
        file read as silence; a mono file feeds every destination channel. */
    void read (float* const* dest, int numDestChannels, juce::int64 start, int num);

    /** True once the file stopped decoding (a failed read, a converter error). */
    bool hasFailed() const noexcept { return failed; }

    /** Samples decoded ahead of a seek position to prime the converter (graph rate). */
    static constexpr int preRollSamples = 2048;

private:
    struct Converter;

    const AudioFileSource& source;
    std::unique_ptr<juce::AudioFormatReader> reader;
    std::unique_ptr<Converter> converter;   // null at the graph rate
    int numChannels;
    bool failed = false;

    void readDirect (float* const* dest, int numDestChannels, juce::int64 start, int num);
    void readConverted (float* const* dest, int numDestChannels, juce::int64 start, int num);
};
} // namespace audioengine::graph
