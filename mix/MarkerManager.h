#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace quillmoor
{
class EngineManager;

/** The session's timeline markers: named positions in bridge ticks (960 a quarter note),
    in the order they were added. They are not part of the Edit; the page's session
    document carries them and restores them one by one. Message thread only. */
class MarkerManager
{
public:
    struct MarkerData
    {
        juce::String id;
        juce::String name;
        double positionTicks = 0;
    };

    explicit MarkerManager (const EngineManager& engine) : engine (engine) {}

    /** {"id", "name", "position": {"ticks", "millis"}}; the milliseconds follow the live
        Edit's tempo (0 without an Edit). */
    juce::var serializeMarker (const MarkerData&) const;
    /** Every marker's JSON, in list order. */
    juce::var getAllMarkers() const;

    /** Appends a marker; an empty id becomes "marker-" and the next marker number. Ids are
        not checked for repeats. Returns the marker as stored. */
    const MarkerData& addMarker (const juce::String& name, double positionTicks, const juce::String& id);
    /** The first marker with the id, or null. */
    MarkerData* findMarker (const juce::String& id);
    /** Removes every marker with the id; returns how many went. */
    int removeMarkers (const juce::String& id);
    /** Empties the list; generated ids keep counting, so none is ever handed out twice. */
    void clearAll() { markers.clear(); }

    const std::vector<MarkerData>& getMarkers() const noexcept { return markers; }

private:
    const EngineManager& engine;
    std::vector<MarkerData> markers;
    int nextMarkerNumber = 1;
};
} // namespace quillmoor
