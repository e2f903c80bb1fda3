// Bus tracks and the order of the tracks, as the page's mixer and arrange view edit them.
#include "commands/BusCommands.h"

#include "bridge/BridgeReply.h"
#include "commands/CommandHost.h"
#include "engine/EngineManager.h"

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
    juce::ignoreUnused (host);

    if (method == "tracks.reorder")
        return engine.reorderTrack (textParam (params, "trackId"), integerParam (params, "newIndex", 0));

    if (method == "tracks.reorderBatch")
    {
        if (const auto ids = params.getProperty ("trackIds", {}); ids.isArray())
            engine.reorderTracksBatch (idsOf (ids));

        return engine.getAllTracks();
    }

    if (method == "buses.getAll")
        return engine.getAllBusTracks();

    if (method == "buses.create")
        return engine.createBusTrack (textParam (params, "name"), textParam (params, "busId"), integerParam (params, "channelCount", 2));

    if (method == "buses.rename")
    {
        auto* bus = engine.findTrackById (textParam (params, "trackId"));
        if (bus == nullptr)
            return bridge::orNotFound ({}, "Bus");

        bus->setName (textParam (params, "name"));
        return engine.serializeTrack (*bus);
    }

    return std::nullopt;
}
} // namespace quillmoor::commands
