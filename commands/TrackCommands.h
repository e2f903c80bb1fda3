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

/** The "tracks." methods that read, create, delete and set the live Edit's tracks. Each
    change pushes the track list after it (only when its text changed). Returns nothing
    for a method served elsewhere (or by no one: the family's unknown-method text then
    answers). Message thread. */
std::optional<juce::var> dispatchTrackCommand (EngineManager&, CommandHost&, const juce::String& method, const juce::var& params);
} // namespace quillmoor::commands
