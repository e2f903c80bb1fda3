#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace quillmoor
{
class DeviceManager;
class EngineManager;
}

namespace quillmoor::commands
{
class CommandHost;

/** The device commands answered at once: "devices.getReadiness" and, with a device service,
    "devices.getAudio", "devices.getMidi", "devices.getLatency", "devices.getDriverSettings",
    "devices.showDriverControlPanel" and "devices.setPreferredMidiInput". The changes of the
    audio devices are the router's. Other "devices." methods are left to the caller. */
std::optional<juce::var> dispatchDeviceCommand (EngineManager&, DeviceManager*, CommandHost&, const juce::String& method,
                                                const juce::var& params);
} // namespace quillmoor::commands
