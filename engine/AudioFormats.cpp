#include "engine/AudioFormats.h"

#include "engine/FfmpegAudioFormat.h"

namespace quillmoor
{
void registerQuillmoorAudioFormats (juce::AudioFormatManager& manager)
{
    manager.registerFormat (new juce::WavAudioFormat(), true);
    manager.registerFormat (new juce::AiffAudioFormat(), false);
    manager.registerFormat (new juce::FlacAudioFormat(), false);
    manager.registerFormat (new juce::OggVorbisAudioFormat(), false);
    manager.registerFormat (new FfmpegAudioFormat(), false);
}
} // namespace quillmoor
