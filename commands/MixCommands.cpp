/*
 * Changes a track's pan or the session's pan depth and then brings the sends into line. The engine
 * is changed first, because the sends are updated from the state it leaves; a host without a send
 * manager skips that step.
 */
#include "commands/MixCommands.h"

#include "bridge/BridgeReply.h"
#include "commands/CommandHost.h"
#include "commands/RequestParams.h"
#include "engine/EngineManager.h"
#include "foundation/Json.h"
#include "mix/SendManager.h"

namespace quillmoor::commands
{
namespace
{
juce::var setPan (EngineManager& engine, CommandHost& host, const RequestParams& p)
{
    const auto trackId = p.text ("trackId");
    auto reply = engine.setTrackPan (trackId, p.number ("pan", 0.0), p.integer ("channelIndex", -1));

    // Sends that follow the track's pan place their audio anew.
    if (auto* sends = host.sendManager())
        sends->onSourceTrackPanChanged (trackId);

    // Both lists are pushed after the sends were updated, so the send list can show their new
    // placement.
    host.pushTrackListIfChanged();
    host.pushSendListIfChanged();
    return reply;
}

juce::var setPanDepth (EngineManager& engine, CommandHost& host, const RequestParams& p)
{
    const auto depthDb = p.number ("depthDb", -3.0);

    // An unknown depth is refused before the sends are touched. A request without "depthDb" asks
    // for -3.0.
    if (! engine.setPanDepth (depthDb))
        return bridge::bridgeError ("VALIDATION", "Unknown pan depth: " + juce::String (depthDb) + " dB");

    // The engine manager has re-applied the tracks' pan laws; the sends keep their own.
    if (auto* sends = host.sendManager())
        sends->reapplyAllPanMatrices();

    // Read back from the engine instead of echoing the request, so the page gets the depth in
    // force.
    return json::object ({ { "depthDb", engine.getPanDepth() } });
}
} // namespace

std::optional<juce::var> dispatchMixCommand (EngineManager& engine, CommandHost& host, const juce::String& method, const juce::var& params)
{
    if (method == "tracks.setPan")
        return setPan (engine, host, RequestParams { params });

    if (method == "mix.setPanDepth")
        return setPanDepth (engine, host, RequestParams { params });

    return std::nullopt;
}
} // namespace quillmoor::commands
