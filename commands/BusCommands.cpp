// Bus tracks and the order of the tracks, as the page's mixer and arrange view edit them.
#include "commands/BusCommands.h"

#include "bridge/BridgeReply.h"
#include "commands/CommandHost.h"
#include "commands/RequestParams.h"
#include "engine/EngineManager.h"
#include "foundation/Json.h"
#include "inserts/InsertManager.h"
#include "mix/SendManager.h"

namespace quillmoor::commands
{
std::optional<juce::var> dispatchBusCommand (EngineManager& engine, CommandHost& host, const juce::String& method, const juce::var& params)
{
    const RequestParams p { params };

    if (method == "buses.getAll")
        return engine.getAllBusTracks();

    if (method == "buses.delete")
    {
        // Unlike "tracks.delete", a miss is an error and pushes nothing.
        const auto id = p.text ("trackId");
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
        reply = engine.reorderTrack (p.text ("trackId"), p.integer ("newIndex", 0));
    else if (method == "tracks.reorderBatch")
    {
        if (p.value ("trackIds").isArray())
            engine.reorderTracksBatch (p.texts ("trackIds"));
    }
    else if (method == "buses.create")
        reply = engine.createBusTrack (p.text ("name"), p.text ("busId"), p.integer ("channelCount", 2));
    else if (method == "buses.rename")
        reply = bridge::orNotFound (engine.setTrackName (p.text ("trackId"), p.text ("name")), "Bus");
    else
        return std::nullopt;

    host.pushTrackListIfChanged();

    // The batch answers the whole list in its new order.
    return method == "tracks.reorderBatch" ? engine.getAllTracks() : reply;
}
} // namespace quillmoor::commands
