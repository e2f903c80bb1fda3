// The session audio rows of the router: "devices.prepareSessionAudio" and
// "devices.setSessionSampleRate" are queued on the engine's device action queue, which
// answers on the message thread once the change has run.
#include "jobs/AsyncRouter.h"

#include "commands/RequestParams.h"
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
} // namespace quillmoor::jobs
