// The measurement rows of the router. "audio.analyzeFile" measures a stored audio file on
// the "longJobs" lane (the loudness analysis stops when the program quits) and answers the
// analysis object unchanged. "metering.measureTrackLoudness", "metering.measureTrackSpectrum"
// and "audio.captureListening" hand the tracks and range to the loudness renderer, which
// answers later; the two metering results reach the page as snapshots, with
// "loudnessProgress" pushed meanwhile when the request carries a progress token.
// "metering.cancelMeasurement" stops the running or waiting measurement: its request is
// answered "error: Loudness measurement cancelled", and the kept listening captures stay.
#include "jobs/AsyncRouter.h"

#include "audioengine/model/Edit.h"
#include "engine/EngineManager.h"
#include "foundation/Json.h"
#include "render/LoudnessRenderer.h"
#include "render/MasteringAnalysis.h"

namespace quillmoor::jobs
{
void AsyncRouter::analyzeFile (const Request& request)
{
    const auto path = request.params.getProperty ("filePath", {});
    const auto expected = request.params.getProperty ("expectedSha256", {});
    const auto expectedSha256 = expected.isString() ? expected.toString() : juce::String();

    // Only an absolute path names a file here; anything else is no file at all.
    const auto text = path.isString() ? path.toString() : juce::String();
    const auto file = juce::File::isAbsolutePath (text) && ! text.startsWithChar ('~') ? juce::File (text) : juce::File();

    queueJob (laneNameOf (request.method), [file, expectedSha256, reply = request.reply] (const StopTest& shouldStop) -> Continuation
    {
        auto result = analyseMasteringFile (file, shouldStop, expectedSha256);

        // A quit that stopped the analysis sends nothing.
        if (shouldStop())
            return nullptr;

        return [reply, result = std::move (result)] { reply (result); };
    });
}

namespace
{
double ticksParameter (const juce::var& params, const char* key, double fallback)
{
    const auto value = params.getProperty (key, {});
    return value.isInt() || value.isInt64() || value.isDouble() ? static_cast<double> (value) : fallback;
}

/** The ids of "trackIds", first occurrences only; anything but an array is no ids. */
juce::StringArray trackIdsOf (const juce::var& params)
{
    juce::StringArray ids;
    if (const auto* list = params.getProperty ("trackIds", {}).getArray())
        for (const auto& id : *list)
            ids.addIfNotAlreadyThere (id.toString());
    return ids;
}
} // namespace

void AsyncRouter::measureTracks (const Request& request)
{
    auto* engine = host.sessionEngine();
    auto& renderer = *host.loudnessRenderer();
    const auto& params = request.params;
    auto reply = request.reply;

    if (request.method == "metering.cancelMeasurement")
    {
        const auto pending = renderer.isPending();
        renderer.cancel (false);
        return reply (json::object ({ { "cancelled", pending } }));
    }

    if (request.method == "audio.captureListening")
    {
        const auto start = ticksParameter (params, "startTicks", -1.0), end = ticksParameter (params, "endTicks", -1.0);
        if (! std::isfinite (start) || ! std::isfinite (end) || start < 0.0 || end <= start)
            return reply ("error: Invalid listening beat range");

        const auto id = params.getProperty ("trackId", {});
        renderer.measureAsync ({ id.isString() ? id.toString() : juce::String() }, engine->ticksToTime (start).inSeconds(),
                               engine->ticksToTime (end).inSeconds(), 100.0, std::move (reply), nullptr, true);
        return;
    }

    const auto ids = trackIdsOf (params);
    if (ids.isEmpty())
        return reply ("error: No tracks were given to measure");
    if (engine == nullptr || engine->getEdit() == nullptr)
        return reply ("error: No edit loaded");

    const auto startTicks = ticksParameter (params, "startTicks", 0.0), endTicks = ticksParameter (params, "endTicks", 0.0);
    const auto start = startTicks > 0.0 ? engine->ticksToTime (startTicks).inSeconds() : 0.0;
    const auto end = endTicks > 0.0 ? engine->ticksToTime (endTicks).inSeconds() : engine->getEdit()->getLength().inSeconds();

    LoudnessRenderer::Progress progress;
    if (const auto token = params.getProperty ("progressToken", {}).toString(); token.isNotEmpty())
        progress = [router = juce::WeakReference<AsyncRouter> (this), token, total = std::max (0.0, end - start)] (double fraction)
        {
            if (auto* self = router.get(); self != nullptr && ! self->host.isTeardownStarted())
                self->host.pushToJS ("loudnessProgress", json::object ({ { "token", token }, { "fraction", fraction }, { "totalSeconds", total } }));
        };

    // Result objects reach the page as snapshots; error texts as they are.
    auto answer = [router = juce::WeakReference<AsyncRouter> (this), reply] (const juce::var& result)
    {
        auto* self = router.get();
        if (self != nullptr && result.isObject())
            reply (self->host.storeBridgeSnapshotJson (json::toString (result)));
        else
            reply (result);
    };

    if (request.method == "metering.measureTrackSpectrum")
        renderer.measureSpectrumAsync (ids, start, end, std::move (answer), std::move (progress));
    else
        renderer.measureAsync (ids, start, end, ticksParameter (params, "intervalMs", 100.0), std::move (answer), std::move (progress), false);
}
} // namespace quillmoor::jobs
