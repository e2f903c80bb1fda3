#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace quillmoor
{
class EngineManager;
class MarkerManager;
}

namespace quillmoor::commands
{
class CommandHost;

/** The marker family: "markers.getAll", "markers.add", "markers.update" and
    "markers.delete". Every change pushes the marker list. Nothing for any other method. */
std::optional<juce::var> dispatchMarkerCommand (MarkerManager&, const EngineManager&, CommandHost&, const juce::String& method,
                                                const juce::var& params);
} // namespace quillmoor::commands
