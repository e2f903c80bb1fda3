#pragma once

#include <juce_core/juce_core.h>

#include <unistd.h>

namespace quillmoor::testing
{
/** A 16-bit WAV of `numSamples` frames of silence whose data is a hole in a sparse file: an
    hour of audio costs no disk and no time to make, for tests and benchmarks of what a
    long file does. Header-only, so benchmarks can use it without the test main. False
    when the file cannot be written. */
inline bool writeSparseSilentWav (const juce::File& file, juce::int64 numSamples, int sampleRate = 48000, int numChannels = 1)
{
    const auto frameBytes = 2 * numChannels;
    const auto dataBytes = static_cast<juce::uint32> (numSamples * frameBytes);
    juce::MemoryOutputStream header;
    header.write ("RIFF", 4);
    header.writeInt (static_cast<int> (36 + dataBytes));
    header.write ("WAVEfmt ", 8);
    header.writeInt (16);
    header.writeShort (1); // PCM
    header.writeShort (static_cast<short> (numChannels));
    header.writeInt (sampleRate);
    header.writeInt (sampleRate * frameBytes); // bytes per second
    header.writeShort (static_cast<short> (frameBytes));
    header.writeShort (16);
    header.write ("data", 4);
    header.writeInt (static_cast<int> (dataBytes));

    return file.replaceWithData (header.getData(), header.getDataSize())
           && ::truncate (file.getFullPathName().toRawUTF8(), static_cast<off_t> (44 + static_cast<juce::int64> (dataBytes))) == 0;
}
} // namespace quillmoor::testing
