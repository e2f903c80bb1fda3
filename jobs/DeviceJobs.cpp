// The device rows of the router: the session's own open and rate, and the page's changes of
// input, output, driver type, buffer size and low-latency monitoring. All are queued on the
// engine's device action queue, which answers on the message thread once the change has run.
#include "jobs/AsyncRouter.h"

#include "bridge/BridgeReply.h"
#include "commands/RequestParams.h"
#include "devices/DeviceManager.h"
#include "engine/EngineManager.h"

namespace quillmoor::jobs
{
void AsyncRouter::changeSessionAudio (const Request& request)
{
    auto& engine = *host.deviceEngine();

    // The answer is dropped when the router has gone or the quit teardown has begun.
    auto answer = [router = juce::WeakReference<AsyncRouter> (this), reply = request.reply] (const juce::var& result)
    {
        if (auto* self = router.get(); self != nullptr && ! self->host.isTeardownStarted())
            reply (result);
    };

    const commands::RequestParams p { request.params };
    const auto sampleRate = p.number ("sampleRate", 0.0);

    if (request.method == "devices.prepareSessionAudio")
        engine.prepareSessionAudioDevicesAsync (p.text ("inputDeviceId"), p.text ("outputDeviceId"), sampleRate, std::move (answer));
    else
        engine.setSessionSampleRateAsync (sampleRate, std::move (answer));
}

void AsyncRouter::changeDevices (const Request& request)
{
    auto& devices = *host.deviceService();
    const commands::RequestParams p { request.params };

    // A failure is the bridge error "INVALID_STATE" with its sentence; a success pushes the
    // transport state (a reopen may have stopped or moved it) before the answer. Dropped when
    // the router has gone or the quit teardown has begun.
    auto answer = [router = juce::WeakReference<AsyncRouter> (this), reply = request.reply] (const juce::var& value, const juce::String& error)
    {
        auto* self = router.get();
        if (self == nullptr || self->host.isTeardownStarted())
            return;

        if (error.isNotEmpty())
        {
            reply (bridge::bridgeError ("INVALID_STATE", error));
            return;
        }

        self->host.pushTransportStateIfChanged();
        reply (value);
    };

    if (request.method == "devices.setPreferredInput" || request.method == "devices.setPreferredOutput")
    {
        const bool isInput = request.method == "devices.setPreferredInput";
        devices.setPreferredDeviceAsync (isInput, p.text ("deviceId"), [answer, &devices] (const juce::String& error)
        {
            answer (error.isEmpty() ? devices.getAudioDevices() : juce::var(), error);
        });
    }
    else if (request.method == "devices.setDriverType")
    {
        devices.setAudioDriverTypeAsync (p.text ("driverType"), answer);
    }
    else if (request.method == "devices.setBufferSize")
    {
        devices.setAudioBufferSizeAsync (DeviceManager::bufferSizeFromRequest (p.number ("bufferSize", 0.0)), answer);
    }
    else
    {
        devices.setAutoLowLatencyMonitoringAsync (p.flag ("enabled", true), answer);
    }
}
} // namespace quillmoor::jobs
