// The bounce rows of the router: "bounce.mix", "bounce.tracks" and "bounce.trackRegion"
// hand the render to the bounce manager, which replies once it has finished (or refuses at
// once); "bounce.cancel" stops the running render and "session.prepareReplacement" stops it
// and holds new bounces off while the page opens another session. Everything runs on the
// message thread; no lane job is queued.
#include "jobs/AsyncRouter.h"

#include "bridge/BridgeReply.h"
#include "foundation/Json.h"
#include "render/BounceManager.h"

namespace quillmoor::jobs
{
namespace
{
/** A missing or unreadable parameter reads as its default. */
double number (const juce::var& params, const char* key, double fallback)
{
    const auto value = params.getProperty (key, {});
    // A missing key gives a void value, which fails every type test here and yields the fallback.
    // Text that looks like a number is not parsed, while a boolean is accepted and reads as 0 or
    // 1.
    return value.isInt() || value.isInt64() || value.isDouble() || value.isBool() ? static_cast<double> (value) : fallback;
}

int integer (const juce::var& params, const char* key, int fallback)
{
    const auto value = number (params, key, fallback);
    // The clamp comes before the cast because casting a double outside the int range is undefined
    // in C++. So 1e12 becomes 2147483647, 44100.7 is cut to 44100, and NaN or infinity gives the
    // fallback.
    return std::isfinite (value) ? static_cast<int> (juce::jlimit (-2147483648.0, 2147483647.0, value)) : fallback;
}

bool flag (const juce::var& params, const char* key, bool fallback)
{
    const auto value = params.getProperty (key, {});
    // Numbers count as flags, 0 being false and others true, but the text "false" gives the
    // fallback.
    return value.isBool() || value.isInt() || value.isInt64() || value.isDouble() ? static_cast<bool> (value) : fallback;
}

juce::String text (const juce::var& params, const char* key, const juce::String& fallback = {})
{
    const auto value = params.getProperty (key, {});
    // The type test keeps a number from being turned into text by toString().
    return value.isString() ? value.toString() : fallback;
}
} // namespace

void AsyncRouter::bounce (const Request& request)
{
    auto& bounces = *host.bounceManager();
    const auto& p = request.params;
    const auto& method = request.method;
    auto reply = request.reply;

    if (method == "bounce.mix")
    {
        bounces.bounceMixAsync (number (p, "startTicks", 0), number (p, "endTicks", 0), integer (p, "sampleRate", 44100), integer (p, "bitDepth", 24),
                                text (p, "format", "wav"), flag (p, "normalize", false), number (p, "tailSeconds", 5.0),
                                text (p, "outputDirectory"), std::move (reply));
    }
    else if (method == "bounce.tracks")
    {
        // The render can outlast the router, so progress goes through a weak reference and is
        // dropped once teardown begins.
        auto progress = [router = juce::WeakReference<AsyncRouter> (this)] (int index, int total, const juce::String& name)
        {
            if (auto* self = router.get(); self != nullptr && ! self->host.isTeardownStarted())
                self->host.pushToJS ("bounceProgress", json::object ({ { "currentTrackIndex", index }, { "totalTracks", total }, { "currentTrackName", name } }));
        };

        // "targetTrackIds" must arrive as one string; a JSON array would read as empty text.
        bounces.bounceTracksAsync (number (p, "startTicks", 0), number (p, "endTicks", 0), integer (p, "sampleRate", 44100), integer (p, "bitDepth", 24),
                                   text (p, "format", "wav"), flag (p, "normalize", false), number (p, "tailSeconds", 5.0),
                                   flag (p, "includeMasterEffects", true), flag (p, "bakeInAuxSends", false), flag (p, "includeTrackEffects", true),
                                   text (p, "targetTrackIds"), text (p, "outputDirectory"), std::move (reply), std::move (progress));
    }
    else if (method == "bounce.trackRegion")
    {
        // Master effects are off by default here, unlike for "bounce.tracks", and no format, tail
        // or output folder is passed on.
        bounces.bounceTrackRegionAsync (number (p, "startTicks", 0), number (p, "endTicks", 0), integer (p, "sampleRate", 44100),
                                        integer (p, "bitDepth", 24), flag (p, "normalize", false), flag (p, "includeTrackEffects", true),
                                        flag (p, "includeMasterEffects", false), text (p, "trackId"), std::move (reply));
    }
    else if (method == "bounce.cancel")
    {
        bounces.cancelActiveRenderAsync();
        // The cancel above is only a request, so the reply waits for word of the render worker.
        // "cancelled" is true either way; "stopped" tells whether the worker has really ended.
        bounces.whenRenderWorkerGone ([reply] (bool gone) { reply (json::object ({ { "cancelled", true }, { "stopped", gone } })); });
    }
    else if (method == "session.prepareReplacement")
    {
        // The hold comes before the cancel, so no new bounce can slip in while the old one is
        // stopping.
        bounces.holdForSessionReplacement();
        bounces.cancelActiveRenderAsync();
        bounces.whenRenderWorkerGone ([router = juce::WeakReference<AsyncRouter> (this), reply] (bool gone)
        {
            auto* self = router.get();

            // On success the hold stays in force, and the committed session is forgotten before
            // the page hears that it may go on.
            if (gone)
            {
                // Nothing keyed to the outgoing session may act on the Edit any more.
                if (self != nullptr)
                    self->host.forgetCommittedSession();
                reply (json::object ({ { "ready", true } }));
                return;
            }

            // The replacement is not going ahead, so the hold is given back; otherwise later
            // bounces would stay held off. A new attempt takes its own hold.
            if (self != nullptr)
                self->host.bounceManager()->endSessionReplacementHold();
            reply (bridge::bridgeError ("ENGINE_BUSY", "A bounce you cancelled is still stopping. Wait a moment, then open the session again."));
        });
    }
}
} // namespace quillmoor::jobs
