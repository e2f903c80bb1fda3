#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace quillmoor
{
class SendManager;
}

namespace quillmoor::commands
{
class CommandHost;

/** The aux send family: "sends.getAll", "sends.create", "sends.delete" and the send
    setters. Every changing call pushes the send list before its reply is shaped. Nothing
    for any other method (the family's unknown-method answer follows). */
std::optional<juce::var> dispatchSendCommand (SendManager&, CommandHost&, const juce::String& method, const juce::var& params);
} // namespace quillmoor::commands
