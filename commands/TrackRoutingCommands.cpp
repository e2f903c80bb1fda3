#include "commands/TrackRoutingCommands.h"

#include "engine/EngineManager.h"

namespace quillmoor::commands
{
std::optional<juce::var> dispatchTrackRoutingCommand (EngineManager& engine, const juce::String& method, const juce::var& params)
{
    const auto trackId = params.getProperty ("trackId", {}).toString();

    // A missing "routing" is a void value: the setters take it as "clear the routing".
    if (method == "tracks.setOutputRouting")
        return engine.setTrackOutputRouting (trackId, params.getProperty ("routing", {}));

    if (method == "tracks.setInputRouting")
        return engine.setTrackInputRouting (trackId, params.getProperty ("routing", {}));

    if (method == "tracks.setInputMonitor")
        return engine.setTrackInputMonitor (trackId, static_cast<bool> (params.getProperty ("enabled", false)));

    return std::nullopt;
}
} // namespace quillmoor::commands
