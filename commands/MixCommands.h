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

/** The pan commands of the mix: "tracks.setPan" (a track's main or per-channel pan; the
    track list is pushed after it) and "mix.setPanDepth" (the session's pan law). Nothing
    for any other method. */
std::optional<juce::var> dispatchMixCommand (EngineManager&, CommandHost&, const juce::String& method, const juce::var& params);
} // namespace quillmoor::commands
