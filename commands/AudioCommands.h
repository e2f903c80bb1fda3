#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace quillmoor::services
{
class FileSystemManager;
}

namespace quillmoor::commands
{
/** "audio.writePeaksFile": writes the waveform peaks object of a local audio file (a regular
    file, looked at without blocking) to a JSON file the page names, which must be a target
    the file service lets the page write (`files`; without a file service nothing is
    writable). Runs on the "QM Long Jobs" lane: it touches no model state, only its two
    files. Answers {"success": true, "path", "elapsedMs"} or {"success": false, "error"}; a
    refused request writes nothing. Nullopt for any other method. */
std::optional<juce::var> dispatchPeaksFileCommand (const juce::String& method, const juce::var& params,
                                                   const services::FileSystemManager* files);
} // namespace quillmoor::commands
