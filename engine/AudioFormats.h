#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace quillmoor
{
/** Fills `manager` with the formats every reader and writer of the program uses, always in
    this order, WAV being the default: WAV (".wav .bwf"), AIFF, FLAC, Ogg-Vorbis, and the
    FFmpeg reader for compressed files. */
void registerQuillmoorAudioFormats (juce::AudioFormatManager& manager);
} // namespace quillmoor
