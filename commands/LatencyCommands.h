#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace quillmoor
{
class LatencyCalibrator;
}

namespace quillmoor::commands
{
/** The latency commands answered at once: "latency.getInfo", "latency.setManualAdjust",
    "latency.setLegacyCompensation", "latency.setManualRegionShiftEnabled" (each answering the
    latency information) and "latency.cancel". The measurement itself ("latency.calibrate")
    is the router's. Other "latency." methods are left to the caller. */
std::optional<juce::var> dispatchLatencyCommand (LatencyCalibrator&, const juce::String& method, const juce::var& params);
} // namespace quillmoor::commands
