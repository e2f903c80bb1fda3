/*
 * Hands the three clip commands to the region manager and returns nullopt for any other name,
 * which the dispatcher then reports as an unknown regions method.
 */
#include "commands/RegionCommands.h"

#include "commands/RequestParams.h"
#include "regions/RegionManager.h"

namespace quillmoor::commands
{
std::optional<juce::var> dispatchClipCommand (RegionManager& regions, const juce::String& method, const juce::var& params)
{
    const RequestParams p { params };

    if (method == "clips.import")
        return regions.importClip (p.text ("filePath"), p.text ("clipId"));

    if (method == "clips.getAll")
        return regions.getAllClipFiles();

    if (method == "clips.remove")
        return regions.removeClipFiles (p.texts ("clipIds"));

    return std::nullopt;
}
} // namespace quillmoor::commands
