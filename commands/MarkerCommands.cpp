// The session's timeline markers, as the page's ruler edits them.
#include "commands/MarkerCommands.h"

#include "bridge/BridgeReply.h"
#include "commands/CommandDispatcher.h"
#include "commands/CommandHost.h"
#include "foundation/Json.h"
#include "mix/MarkerManager.h"

namespace quillmoor::commands
{
namespace
{
const juce::Identifier positionTicksKey { "positionTicks" }, positionMillisKey { "positionMillis" };

bool hasMember (const juce::var& params, const juce::Identifier& key)
{
    const auto* object = params.getDynamicObject();
    return object != nullptr && object->hasProperty (key);
}

/** The position an update asks for: nothing to change, a refused time, or the ticks. A
    given tick count wins over milliseconds, even a count of 0. */
struct UpdatePosition
{
    bool given = false;
    std::optional<double> ticks;
};

UpdatePosition updatePositionOf (const juce::var& params, const EngineManager& engine)
{
    if (hasMember (params, positionTicksKey))
        return { true, ticksFromPayload (json::object ({ { "positionTicks", params[positionTicksKey] } }), positionTicksKey,
                                         positionMillisKey, engine) };

    if (hasMember (params, positionMillisKey))
        return { true, ticksFromPayload (params, positionTicksKey, positionMillisKey, engine) };

    return {};
}

juce::var invalidPosition()
{
    return bridge::bridgeError ("VALIDATION", "Invalid marker position");
}
} // namespace

std::optional<juce::var> dispatchMarkerCommand (MarkerManager& markers, const EngineManager& engine, CommandHost& host,
                                                const juce::String& method, const juce::var& params)
{
    const auto markerId = params.getProperty ("markerId", {}).toString();

    if (method == "markers.getAll")
        return markers.getAllMarkers();

    if (method == "markers.add")
    {
        const auto position = ticksFromPayload (params, positionTicksKey, positionMillisKey, engine);
        if (! position)
            return invalidPosition();

        const auto& added = markers.addMarker (params.getProperty ("name", {}).toString(), *position, markerId);
        auto reply = markers.serializeMarker (added);
        host.pushMarkerListIfChanged();
        return reply;
    }

    if (method == "markers.update")
    {
        const auto position = updatePositionOf (params, engine);
        if (position.given && ! position.ticks)
            return invalidPosition();

        juce::var reply;
        if (auto* marker = markers.findMarker (markerId))
        {
            if (hasMember (params, "name"))
                marker->name = params["name"].toString();
            if (position.given)
                marker->positionTicks = *position.ticks;

            reply = markers.serializeMarker (*marker);
        }

        host.pushMarkerListIfChanged();
        return bridge::orNotFound (reply, "Marker");
    }

    if (method == "markers.delete")
    {
        if (markers.removeMarkers (markerId) == 0)
            return bridge::bridgeError ("NOT_FOUND", "Marker not found");

        host.pushMarkerListIfChanged();
        return json::object ({ { "success", true }, { "markerId", markerId } });
    }

    return std::nullopt;
}
} // namespace quillmoor::commands
