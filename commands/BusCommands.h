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

/** The bus family ("buses.getAll", "buses.create", "buses.delete", "buses.rename") and the
    track order commands ("tracks.reorder", "tracks.reorderBatch"). Every change pushes the
    track list. Nothing for any other method. */
std::optional<juce::var> dispatchBusCommand (EngineManager&, CommandHost&, const juce::String& method, const juce::var& params);
} // namespace quillmoor::commands
