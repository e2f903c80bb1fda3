// Bus tracks and the order of the tracks, as the page's mixer and arrange view edit them.
#include "commands/BusCommands.h"

#include "bridge/BridgeReply.h"
#include "commands/CommandHost.h"
#include "engine/EngineManager.h"
#include "foundation/Json.h"
#include "inserts/InsertManager.h"
#include "mix/SendManager.h"

#include <cmath>

namespace quillmoor::commands
{
namespace
{
int integerParam (const juce::var& params, const char* name, int fallback)
{
    const auto value = params.getProperty (name, {});
    if (! (value.isInt() || value.isInt64() || value.isDouble()))
        return fallback;

    const auto number = static_cast<double> (value);
    return std::isfinite (number) ? static_cast<int> (juce::jlimit (-1.0e9, 1.0e9, number)) : fallback;
}

juce::String textParam (const juce::var& params, const char* name)
{
    return params.getProperty (name, {}).toString();
}

juce::StringArray idsOf (const juce::var& list)
{
    juce::StringArray ids;
    for (const auto& id : *list.getArray())
        ids.add (id.toString());

    return ids;
}
} // namespace

std::optional<juce::var> dispatchBusCommand (EngineManager& engine, CommandHost& host, const juce::String& method, const juce::var& params)
{
    if (method == "buses.getAll")
        return engine.getAllBusTracks();

    if (method == "buses.delete")
    {
        // Unlike "tracks.delete", a miss is an error and pushes nothing.
        const auto id = textParam (params, "trackId");
        if (auto* inserts = host.insertManager())
            inserts->closeEditorWindowsForTrack (id);

        if (! engine.deleteTrack (id))
            return bridge::bridgeError ("NOT_FOUND", "Bus not found: " + id);

        if (auto* sends = host.sendManager())
            sends->deleteSendsToTrack (id);

        host.pushSendListIfChanged();
        host.pushTrackListIfChanged();
        host.pushRegionListIfChanged();
        host.pushInsertListIfChanged();
        return json::object ({ { "success", true }, { "trackId", id } });
    }

    juce::var reply;

    if (method == "tracks.reorder")
        reply = engine.reorderTrack (textParam (params, "trackId"), integerParam (params, "newIndex", 0));
    else if (method == "tracks.reorderBatch")
    {
        if (const auto ids = params.getProperty ("trackIds", {}); ids.isArray())
            engine.reorderTracksBatch (idsOf (ids));
    }
    else if (method == "buses.create")
        reply = engine.createBusTrack (textParam (params, "name"), textParam (params, "busId"), integerParam (params, "channelCount", 2));
    else if (method == "buses.rename")
        reply = bridge::orNotFound (engine.setTrackName (textParam (params, "trackId"), textParam (params, "name")), "Bus");
    else
        return std::nullopt;

    host.pushTrackListIfChanged();

    // The batch answers the whole list in its new order.
    return method == "tracks.reorderBatch" ? engine.getAllTracks() : reply;
}
} // namespace quillmoor::commands
