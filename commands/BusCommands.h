#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace quillmoor
{
class EngineManager;
}

namespace quillmoor::commands
{
class CommandHost;

/** The bus family ("buses.getAll", "buses.create", "buses.rename") and the track order
    commands ("tracks.reorder", "tracks.reorderBatch"). Nothing for any other method. */
std::optional<juce::var> dispatchBusCommand (EngineManager&, CommandHost&, const juce::String& method, const juce::var& params);
} // namespace quillmoor::commands
