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

/** The "automation." family: the page's lanes stored, listed, bypassed, deleted and
    suspended. The changing calls (apart from a write pass's) end with the host's
    automation hand-back follow-up; an unknown method answers its family's text. Nothing
    for a method outside the family. */
std::optional<juce::var> dispatchAutomationCommand (EngineManager&, CommandHost&, const juce::String& method, const juce::var& params);
} // namespace quillmoor::commands
