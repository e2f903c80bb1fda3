#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace quillmoor
{
class EngineManager;
}

namespace quillmoor::commands
{
/** The routing rows of the "tracks." family: output routing, input routing and input
    monitoring. Each answers the engine manager's result unchanged (the track JSON, an
    error object, or void for an unknown track's monitoring); nothing for any other method. */
std::optional<juce::var> dispatchTrackRoutingCommand (EngineManager&, const juce::String& method, const juce::var& params);
} // namespace quillmoor::commands
