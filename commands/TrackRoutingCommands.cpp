#include "commands/TrackRoutingCommands.h"

#include "commands/RequestParams.h"
#include "engine/EngineManager.h"

namespace quillmoor::commands
{
std::optional<juce::var> dispatchTrackRoutingCommand (EngineManager& engine, const juce::String& method, const juce::var& params)
{
    const RequestParams p { params };
    const auto trackId = p.text ("trackId");

    // A missing "routing" is a void value: the setters take it as "clear the routing".
    if (method == "tracks.setOutputRouting")
        return engine.setTrackOutputRouting (trackId, p.value ("routing"));

    if (method == "tracks.setInputRouting")
        return engine.setTrackInputRouting (trackId, p.value ("routing"));

    if (method == "tracks.setInputMonitor")
        return engine.setTrackInputMonitor (trackId, p.flag ("enabled"));

    return std::nullopt;
}
} // namespace quillmoor::commands
