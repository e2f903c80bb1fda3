/*
 * Compares the method name with the device queries and actions in turn and replies with what the
 * engine or the device service returns; nullopt tells the caller that the name was not answered
 * here.
 */
#include "commands/DeviceCommands.h"

#include "bridge/BridgeReply.h"
#include "commands/CommandHost.h"
#include "commands/RequestParams.h"
#include "devices/DeviceManager.h"
#include "engine/EngineManager.h"

namespace quillmoor::commands
{
std::optional<juce::var> dispatchDeviceCommand (EngineManager& engine, DeviceManager* devices, CommandHost& host,
                                                const juce::String& method, const juce::var& params)
{
    if (method == "devices.getReadiness")
        return engine.getDeviceSetupReadiness();

    // Readiness needs only the engine, so it is answered before this check; without a service the
    // names below all come back as nullopt.
    if (devices == nullptr)
        return std::nullopt;

    if (method == "devices.getAudio")
        return devices->getAudioDevices();

    if (method == "devices.getMidi")
        return devices->getMidiDevices();

    if (method == "devices.getLatency")
        return devices->getDeviceLatency();

    if (method == "devices.getDriverSettings")
        return devices->getAudioDriverSettings();

    if (method == "devices.setPreferredMidiInput")
    {
        devices->setPreferredMidiInputDevice (RequestParams (params).text ("deviceId"));
        // The reply is the MIDI device list, read after the setter has run.
        return devices->getMidiDevices();
    }

    if (method == "devices.showDriverControlPanel")
    {
        juce::String error;
        const auto settings = devices->showDriverControlPanel (&error);
        // The error text decides failure, not the returned settings; a failed call skips the
        // transport push.
        if (error.isNotEmpty())
            return bridge::bridgeError ("INVALID_STATE", error);

        host.pushTransportStateIfChanged();
        return settings;
    }

    return std::nullopt;
}
} // namespace quillmoor::commands
