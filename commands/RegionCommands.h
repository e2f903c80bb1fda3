#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace quillmoor
{
class EngineManager;
class RegionManager;
}

namespace quillmoor::bridge
{
class BridgeSnapshotStore;
}

namespace quillmoor::commands
{
class CommandHost;

/** The "clips." methods: importing, listing and forgetting the audio files regions play.
    Answers {"success", ...} objects (never bridge errors) and an array for the list;
    nothing for a method it does not serve. Message thread. */
std::optional<juce::var> dispatchClipCommand (RegionManager&, const juce::String& method, const juce::var& params);

/** The "regions." methods that create and edit regions. Each edit pushes the region list
    before it answers (only when its text changed); unknown ids answer "NOT_FOUND" where
    the page expects it, and a time beyond 0..2^40 answers "VALIDATION" and changes
    nothing. Nothing for a method it does not serve. Message thread. */
std::optional<juce::var> dispatchRegionCommand (RegionManager&, EngineManager&, CommandHost&, bridge::BridgeSnapshotStore&,
                                                const juce::String& method, const juce::var& params);
} // namespace quillmoor::commands
