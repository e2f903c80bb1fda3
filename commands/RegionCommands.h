#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace quillmoor
{
class RegionManager;
}

namespace quillmoor::commands
{
class CommandHost;

/** The "clips." methods: importing, listing and forgetting the audio files regions play.
    Answers {"success", ...} objects (never bridge errors) and an array for the list;
    nothing for a method it does not serve. Message thread. */
std::optional<juce::var> dispatchClipCommand (RegionManager&, const juce::String& method, const juce::var& params);
} // namespace quillmoor::commands
