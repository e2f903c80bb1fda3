#include "engine/AudioFormats.h"

#include "engine/FfmpegAudioFormat.h"

#include "audioengine/graph/LengthBoundedFormats.h"

namespace quillmoor
{
void registerQuillmoorAudioFormats (juce::AudioFormatManager& manager)
{
    // WAV and AIFF readers are never longer than their files, whatever a header claims.
    manager.registerFormat (new audioengine::graph::BoundedWavFormat(), true);
    manager.registerFormat (new audioengine::graph::BoundedAiffFormat(), false);
    manager.registerFormat (new juce::FlacAudioFormat(), false);
    manager.registerFormat (new juce::OggVorbisAudioFormat(), false);
    manager.registerFormat (new FfmpegAudioFormat(), false);
}
} // namespace quillmoor
