#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace quillmoor::commands
{
/** "audio.writePeaksFile": writes the waveform peaks object of any local audio file to a
    JSON file the page names. Runs on the "QM Long Jobs" lane: it touches no model state,
    only its two files. Answers {"success": true, "path", "elapsedMs"} or
    {"success": false, "error"}. Nullopt for any other method. */
std::optional<juce::var> dispatchPeaksFileCommand (const juce::String& method, const juce::var& params);
} // namespace quillmoor::commands
