#include "commands/MixCommands.h"

#include "bridge/BridgeReply.h"
#include "commands/CommandHost.h"
#include "engine/EngineManager.h"
#include "foundation/Json.h"
#include "mix/SendManager.h"

namespace quillmoor::commands
{
namespace
{
/** A numeric parameter, or the fallback when it is absent or not a number. */
double numberParam (const juce::var& params, const char* name, double fallback)
{
    const auto value = params.getProperty (name, {});
    return value.isInt() || value.isInt64() || value.isDouble() ? static_cast<double> (value) : fallback;
}

juce::var setPan (EngineManager& engine, CommandHost& host, const juce::var& params)
{
    const auto channelIndex = static_cast<int> (juce::jlimit (-1.0e6, 1.0e6, numberParam (params, "channelIndex", -1.0)));
    const auto trackId = params.getProperty ("trackId", {}).toString();
    auto reply = engine.setTrackPan (trackId, numberParam (params, "pan", 0.0), channelIndex);

    // Sends that follow the track's pan place their audio anew.
    if (auto* sends = host.sendManager())
        sends->onSourceTrackPanChanged (trackId);

    host.pushTrackListIfChanged();
    host.pushSendListIfChanged();
    return reply;
}

juce::var setPanDepth (EngineManager& engine, CommandHost& host, const juce::var& params)
{
    const auto depthDb = numberParam (params, "depthDb", -3.0);

    if (! engine.setPanDepth (depthDb))
        return bridge::bridgeError ("VALIDATION", "Unknown pan depth: " + juce::String (depthDb) + " dB");

    // The engine manager has re-applied the tracks' pan laws; the sends keep their own.
    if (auto* sends = host.sendManager())
        sends->reapplyAllPanMatrices();

    return json::object ({ { "depthDb", engine.getPanDepth() } });
}
} // namespace

std::optional<juce::var> dispatchMixCommand (EngineManager& engine, CommandHost& host, const juce::String& method, const juce::var& params)
{
    if (method == "tracks.setPan")
        return setPan (engine, host, params);

    if (method == "mix.setPanDepth")
        return setPanDepth (engine, host, params);

    return std::nullopt;
}
} // namespace quillmoor::commands
