// The session's timeline markers, as the page's ruler edits them.
#include "commands/MarkerCommands.h"

#include "bridge/BridgeReply.h"
#include "commands/CommandDispatcher.h"
#include "commands/CommandHost.h"
#include "commands/RequestParams.h"
#include "foundation/Json.h"
#include "mix/MarkerManager.h"

namespace quillmoor::commands
{
namespace
{
/** The position an update asks for: nothing to change, a refused time, or the ticks. A
    given tick count wins over milliseconds, even a count of 0. */
struct UpdatePosition
{
    // Kept apart from the ticks so that an absent position and a refused one differ: false leaves
    // the marker where it is, while true with empty ticks is an error.
    bool given = false;
    std::optional<double> ticks;
};

UpdatePosition updatePositionOf (const RequestParams& p, const EngineManager& engine)
{
    // A parameter set with the tick count alone keeps the milliseconds out of the conversion. A
    // request with "positionTicks" 0 and "positionMillis" 500 therefore cannot end up at 500 ms.
    if (p.has ("positionTicks"))
        return { true, RequestParams (json::object ({ { "positionTicks", p.value ("positionTicks") } }))
                           .ticks ("positionTicks", "positionMillis", engine) };

    if (p.has ("positionMillis"))
        return { true, p.ticks ("positionTicks", "positionMillis", engine) };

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
    const RequestParams p { params };
    const auto markerId = p.text ("markerId");

    if (method == "markers.getAll")
        return markers.getAllMarkers();

    if (method == "markers.add")
    {
        const auto position = p.ticks ("positionTicks", "positionMillis", engine);
        // A new marker needs a position, so an absent one is refused here, unlike in an update.
        if (! position)
            return invalidPosition();

        const auto& added = markers.addMarker (p.text ("name"), *position, markerId);
        auto reply = markers.serializeMarker (added);
        host.pushMarkerListIfChanged();
        return reply;
    }

    if (method == "markers.update")
    {
        const auto position = updatePositionOf (p, engine);
        // Checked before the marker is looked up or touched, so a refused time leaves the name
        // unchanged too, and an unknown id with a bad time answers "VALIDATION".
        if (position.given && ! position.ticks)
            return invalidPosition();

        // Stays void when no marker has the id, which becomes the "NOT_FOUND" reply at the end.
        juce::var reply;
        if (auto* marker = markers.findMarker (markerId))
        {
            // Presence decides, not content: an update without "name" keeps the old one, while a
            // given empty name is written.
            if (p.has ("name"))
                marker->name = p.text ("name");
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
