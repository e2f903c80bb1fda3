#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace quillmoor
{
class MeterManager;
}

namespace quillmoor::commands
{
/** "metering.getLevels" and "metering.setPreFader" ("enabled", default false): both answer
    the levels object. Nothing for any other method, so the other "metering." names fall
    through to the unknown-method answer. Message thread. */
std::optional<juce::var> dispatchMeteringCommand (MeterManager&, const juce::String& method, const juce::var& params);
} // namespace quillmoor::commands
