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

/** The "recording." start, stop and discard of timeline takes. A refused start answers
    "LOOP_TOO_SHORT", "ENGINE_BUSY", "AUDIO_INPUT_UNAVAILABLE", "SAMPLE_RATE_MISMATCH" or
    "INVALID_STATE" with the recorder's sentence; every other answer is the transport state.
    Nothing for another method, or where the host has no recorder. Message thread. */
std::optional<juce::var> dispatchRecordingCommand (EngineManager&, CommandHost&, const juce::String& method, const juce::var& params);

/** A page's live-peak interval: 20 ms when it is not a number above 0, at most 1000 ms. */
double livePeakIntervalMs (double requested);
} // namespace quillmoor::commands
