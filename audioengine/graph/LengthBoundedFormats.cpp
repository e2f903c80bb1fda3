/*
 * Trims the length a PCM reader reports to the whole frames its file could hold, and registers the
 * WAV and AIFF formats that do so.
 */
#include "audioengine/graph/LengthBoundedFormats.h"

#include <algorithm>

namespace audioengine::graph
{
void boundLengthByFileSize (juce::AudioFormatReader& reader, juce::int64 totalBytes)
{
    const auto bytesPerFrame = static_cast<juce::int64> (reader.numChannels) * static_cast<juce::int64> (reader.bitsPerSample) / 8;
    if (totalBytes < 0 || bytesPerFrame <= 0)
        return;

    // The division drops a partial last frame: 1,002 bytes of 16-bit stereo, at 4 bytes a frame,
    // allow at most 250 frames.
    reader.lengthInSamples = std::clamp<juce::int64> (reader.lengthInSamples, 0, totalBytes / bytesPerFrame);
}

void registerBoundedBasicFormats (juce::AudioFormatManager& formats)
{
    formats.registerFormat (new BoundedWavFormat(), true);
    formats.registerFormat (new BoundedAiffFormat(), false);
    formats.registerFormat (new juce::FlacAudioFormat(), false);
    formats.registerFormat (new juce::OggVorbisAudioFormat(), false);
}
} // namespace audioengine::graph
