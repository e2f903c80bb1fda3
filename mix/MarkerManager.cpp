/*
 * Keeps the markers in one vector and builds their JSON on request, working out the milliseconds
 * each time. Lookup and removal scan the vector by id. Adding or removing may reallocate or shift
 * it, so a reference or pointer handed out earlier must not be kept across such a call.
 */
#include "mix/MarkerManager.h"

#include "engine/EngineManager.h"
#include "foundation/Json.h"

#include <algorithm>

namespace quillmoor
{
juce::var MarkerManager::serializeMarker (const MarkerData& marker) const
{
    return json::object ({
        { "id", marker.id },
        { "name", marker.name },
        { "position", json::object ({ { "ticks", marker.positionTicks },
                                      { "millis", engine.ticksToTime (marker.positionTicks).inSeconds() * 1000.0 } }) },
    });
}

juce::var MarkerManager::getAllMarkers() const
{
    juce::Array<juce::var> list;
    for (const auto& marker : markers)
        list.add (serializeMarker (marker));

    return list;
}

const MarkerManager::MarkerData& MarkerManager::addMarker (const juce::String& name, double positionTicks, const juce::String& id)
{
    auto markerId = id;
    // The counter moves only when an id is made here: a new manager gives "marker-1", then
    // "marker-2".
    if (markerId.isEmpty())
        markerId = "marker-" + juce::String (nextMarkerNumber++);

    return markers.emplace_back (MarkerData { markerId, name, positionTicks });
}

MarkerManager::MarkerData* MarkerManager::findMarker (const juce::String& id)
{
    auto found = std::find_if (markers.begin(), markers.end(), [&id] (const MarkerData& m) { return m.id == id; });
    return found != markers.end() ? &*found : nullptr;
}

int MarkerManager::removeMarkers (const juce::String& id)
{
    const auto before = markers.size();
    // The markers that stay keep their order; 5 markers with 2 matches leave 3, and the caller
    // gets 2.
    markers.erase (std::remove_if (markers.begin(), markers.end(), [&id] (const MarkerData& m) { return m.id == id; }), markers.end());
    return static_cast<int> (before - markers.size());
}
} // namespace quillmoor
