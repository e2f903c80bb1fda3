// The device rows of the router: the session's own open and rate, the page's changes of
// input, output, driver type, buffer size and low-latency monitoring, and the round-trip
// latency measurement. All are queued on the engine's device action queue, which answers on
// the message thread once the change has run.
#include "jobs/AsyncRouter.h"

#include "bridge/BridgeReply.h"
#include "commands/RequestParams.h"
#include "devices/DeviceManager.h"
#include "devices/LatencyCalibrator.h"
#include "engine/EngineManager.h"
#include "foundation/Json.h"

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

void AsyncRouter::calibrateLatency (const Request& request)
{
    auto& engine = *host.deviceEngine();
    auto& devices = *host.deviceService();
    auto& calibrator = *host.latencyCalibrator();
    const auto reply = request.reply;
    const auto inProgress = [] { return json::object ({ { "error", "Calibration already in progress" } }); };

    if (calibrator.isCalibrating())
    {
        reply (inProgress());
        return;
    }

    const commands::RequestParams p { request.params };
    const auto inputId = p.text ("inputDeviceId"), outputId = p.text ("outputDeviceId");
    const auto router = juce::WeakReference<AsyncRouter> (this);

    // Every step stops without a reply once the router has gone or the quit teardown began.
    const auto live = [router]
    {
        auto* self = router.get();
        return self != nullptr && ! self->host.isTeardownStarted();
    };

    // Its turn in the queue: take the hold, switch the named devices under it, measure.
    auto turn = [=, &engine, &devices, &calibrator] (const juce::var&)
    {
        if (! live())
            return;

        if (engine.isSessionAudioDeferred())
        {
            reply (bridge::bridgeError ("INVALID_STATE", "Open a session before calibrating latency."));
            return;
        }

        if (calibrator.isCalibrating())
        {
            reply (inProgress());
            return;
        }

        // The hold lasts while the devices are being switched and while a measurement runs.
        auto switching = std::make_shared<bool> (true);
        const auto ticket = engine.takeDeviceActionHold ([live, switching, &calibrator] { return live() && (*switching || calibrator.isCalibrating()); });

        auto fail = [=, &engine] (const juce::String& error)
        {
            *switching = false;
            engine.releaseDeviceActions (ticket);
            reply (bridge::bridgeError ("INVALID_STATE", error));
        };

        auto measure = [=, &engine, &calibrator]
        {
            if (! live())
                return;

            *switching = false;
            if (calibrator.isCalibrating())
            {
                engine.releaseDeviceActions (ticket);
                reply (inProgress());
                return;
            }

            // A cancel ends the hold at once, so whatever waits behind the measurement runs.
            calibrator.startCalibration (
                [live, router, ticket, &engine] (const juce::var& result)
                {
                    if (! live())
                        return;

                    engine.releaseDeviceActions (ticket);
                    router->host.pushToJS ("latencyCalibrationResult", result);
                },
                [live, ticket, &engine]
                {
                    if (live())
                        engine.releaseDeviceActions (ticket);
                });
            reply (json::object ({ { "started", true } }));
        };

        // Makes the named device the preferred one under the hold (nothing to do for an
        // empty id), then goes on; a refusal fails the whole job.
        const auto switchThen = [=, &devices] (bool isInput, const juce::String& deviceId, std::function<void()> next)
        {
            if (deviceId.isEmpty())
            {
                next();
                return;
            }

            devices.setPreferredDeviceAsync (isInput, deviceId, [=] (const juce::String& error)
            {
                if (! live())
                    return;
                if (error.isNotEmpty())
                    fail (error);
                else
                    next();
            }, ticket);
        };

        switchThen (true, inputId, [=] { switchThen (false, outputId, measure); });
    };

    // A fresh id in the input slot: two measurements are never merged into one action.
    engine.runDeviceActionAsync ("latencyCalibration", juce::Uuid().toString(), {}, 0.0, nullptr,
                                 [] { return json::object ({ { "success", true } }); }, std::move (turn));
}
} // namespace quillmoor::jobs
