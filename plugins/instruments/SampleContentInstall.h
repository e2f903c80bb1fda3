#pragma once

#include <juce_core/juce_core.h>

namespace quillmoor::instruments::install
{
/** The most zones an install definition may have, and the most bytes one zone file may. */
inline constexpr int maxZones = 128;
inline constexpr juce::int64 maxZoneBytes = juce::int64 (256) << 20;

/** h = 101 × h + c over the text's code points, wrapping in 64 bits. */
juce::uint64 textHash (const juce::String& text);

/** The zone file's extension from its address: "wav", "aif", "aiff", "flac", "ogg" or
    "mp3" when the path ends so (any case, before "?" and "#"), else "wav". */
juce::String extensionOf (const juce::String& url);

/** "zone-<note>-<index>-<16 hex digits of the token's hash>.<extension>". */
juce::String zoneFileName (int note, int index, const juce::String& token, const juce::String& url);
} // namespace quillmoor::instruments::install
