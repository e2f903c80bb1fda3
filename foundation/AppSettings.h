#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

namespace quillmoor::settings
{
/** Options of the one application settings file: XML, per user, case-sensitive keys,
    saved 3000 ms after a change, in $XDG_CONFIG_HOME/Quillmoor Pro. */
juce::PropertiesFile::Options appSettingsOptions();

/** Most bytes a settings file may have: 16 MiB. */
inline constexpr size_t maxSettingsFileBytes = 16 << 20;

/** Opens (reads) the settings file; a missing file reads as empty. A file that is not a
    regular file, is larger than maxSettingsFileBytes, or is not well-formed XML of at most
    64 levels is moved aside as "Quillmoor Pro.settings.corrupt" (replacing an older one)
    and the settings start from their defaults, so the user's other keys are kept for
    rescue instead of being overwritten by the next save. */
std::unique_ptr<juce::PropertiesFile> openAppSettings();

/** The same for any properties file of the program: checks `file` as openAppSettings
    does, keeps a bad one aside as `file` + ".corrupt", then opens it with `options`. */
std::unique_ptr<juce::PropertiesFile> openCheckedPropertiesFile (const juce::File& file,
                                                                 const juce::PropertiesFile::Options& options);

/** The settings file name inside `folder`: "Quillmoor Pro.settings". */
juce::File appSettingsFile (const juce::File& folder);

/** The one pattern every writer follows: a void value removes the key, anything else sets
    it; the file is saved when something changed. Returns false when the save failed. */
bool writeValue (juce::PropertiesFile& file, const juce::String& key, const juce::var& value);
} // namespace quillmoor::settings
