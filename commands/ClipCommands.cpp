#include "commands/RegionCommands.h"

#include "regions/RegionManager.h"

namespace quillmoor::commands
{
juce::StringArray textsOfArray (const juce::var& value)
{
    juce::StringArray texts;
    if (const auto* array = value.getArray())
        for (const auto& element : *array)
            texts.add (element.toString());
    return texts;
}

std::optional<juce::var> dispatchClipCommand (RegionManager& regions, const juce::String& method, const juce::var& params)
{
    if (method == "clips.import")
        return regions.importClip (params.getProperty ("filePath", {}).toString(), params.getProperty ("clipId", {}).toString());

    if (method == "clips.getAll")
        return regions.getAllClipFiles();

    if (method == "clips.remove")
        return regions.removeClipFiles (textsOfArray (params.getProperty ("clipIds", {})));

    return std::nullopt;
}
} // namespace quillmoor::commands
