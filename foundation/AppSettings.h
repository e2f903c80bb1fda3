#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

namespace quillmoor::settings
{
/** Options of the one application settings file: XML, per user, case-sensitive keys,
    saved 3000 ms after a change, in $XDG_CONFIG_HOME/Quillmoor Pro. */
juce::PropertiesFile::Options appSettingsOptions();

/** Opens (reads) the settings file; a missing or unreadable file reads as empty. */
std::unique_ptr<juce::PropertiesFile> openAppSettings();

/** The settings file name inside `folder`: "Quillmoor Pro.settings". */
juce::File appSettingsFile (const juce::File& folder);

/** The one pattern every writer follows: a void value removes the key, anything else sets
    it; the file is saved when something changed. Returns false when the save failed. */
bool writeValue (juce::PropertiesFile& file, const juce::String& key, const juce::var& value);
} // namespace quillmoor::settings
