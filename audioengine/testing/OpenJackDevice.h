#pragma once

// Opening the engine on a JACK server, for the tests and benchmarks that run on one.

#include "audioengine/engine/DeviceManager.h"
#include "audioengine/engine/Engine.h"
#include "audioengine/engine/PropertyStorage.h"
#include "audioengine/engine/SettingID.h"

#include <juce_events/juce_events.h>

namespace audioengine::testing
{
/** Opens the engine's devices from a saved "DEVICESETUP" naming the JACK type and the server's
    "system" device, with `numInputs` input ports (none: outputs only). Retries for up to
    `timeoutMs` while the server starts, running the message loop in between. */
inline bool openEngineOnJack (Engine& engine, double rate, int blockSize, int numInputs = 0, int timeoutMs = 10000)
{
    juce::XmlElement setup ("DEVICESETUP");
    setup.setAttribute ("deviceType", "JACK");
    setup.setAttribute ("audioOutputDeviceName", "system");
    setup.setAttribute ("audioInputDeviceName", numInputs > 0 ? "system" : "");
    setup.setAttribute ("audioDeviceRate", rate);
    setup.setAttribute ("audioDeviceBufferSize", blockSize);
    engine.getPropertyStorage().setXmlProperty (SettingID::audio_device_setup, setup);

    auto& devices = engine.getDeviceManager();
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    for (;;)
    {
        for (auto* type : devices.deviceManager.getAvailableDeviceTypes())
            if (type->getTypeName() == "JACK")
                type->scanForDevices();

        devices.initialise (numInputs, 2);

        if (auto* device = devices.deviceManager.getCurrentAudioDevice(); device != nullptr && device->getTypeName() == "JACK")
            return true;

        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    }
}
} // namespace audioengine::testing
