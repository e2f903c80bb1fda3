#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace quillmoor::measurementguard
{
/** One external plug-in as the measurement guard, the crash attribution and the scanner's
    start-up evidence name it. Entries are compared by `identifier` alone, exactly. */
struct PluginEntry
{
    juce::String identifier;   ///< bundle path, LV2 URI, or a text beginning "AudioUnit:"
    juce::String name;         ///< may be empty
    juce::String format;       ///< "AU", "VST3", "VST", "LV2" or "Unknown"

    bool operator== (const PluginEntry&) const = default;
};

/** What a measurement marker file ("plugin-measurement-pedal.json") says. */
struct MarkerContents
{
    bool present = false;                  ///< the file existed and was not a folder
    bool perPlugin = false;                ///< "mode" was exactly "perPlugin"
    std::vector<PluginEntry> plugins;      ///< "plugins"
    std::optional<PluginEntry> loading;    ///< "loading", read only in per-plug-in mode
    juce::String phase;                    ///< "load", "render", "teardown", "grace" or empty
};

/** The format a plug-in identifier implies, ignoring case: "AudioUnit:…" is "AU", a
    ".vst3" path "VST3", a ".vst" or ".dll" path "VST", a ".lv2" path or a "file:" or
    "http…" URI "LV2", anything else "Unknown". */
juce::String formatFromIdentifier (const juce::String& identifier);

/** The entry's name, or when it has none the identifier's last path element without its
    extension ("\" counts as "/"); the identifier itself when that leaves nothing. */
juce::String displayName (const PluginEntry& entry);

/** "Alpha (VST3), Beta, Gamma (LV2)": each entry's display name with its format in
    brackets unless the format is empty or "Unknown"; repeated items are listed once. */
juce::String describe (const std::vector<PluginEntry>& entries);

/** One entry object {"identifier", "name", "format"}; nothing when the trimmed identifier
    is empty. A missing or empty format is taken from the identifier. */
std::optional<PluginEntry> entryFromVar (const juce::var& value);

/** An array of entry objects; anything else gives an empty list, invalid entries are skipped. */
std::vector<PluginEntry> fromVar (const juce::var& value);

/** The entry object, keys in the order "identifier", "name", "format". */
juce::var toVar (const PluginEntry& entry);

/** An array of entry objects, in order. */
juce::var toVar (const std::vector<PluginEntry>& entries);

/** Reads a measurement marker. A missing file or a folder gives `present` false; an empty,
    oversized, unreadable or malformed file is present but names nothing (whole-list mode,
    no plug-ins, empty phase). Any thread; touches nothing but the file. */
MarkerContents readMarker (const juce::File& marker);
} // namespace quillmoor::measurementguard
