#pragma once

#include <juce_core/juce_core.h>

/** Readers of the page's automation lane objects. A lane that is not an object, or a key
    that is absent or of another type, reads as the "absent" value named on each. */
namespace quillmoor::lanes
{
/** The text under `name` of a lane or target object; empty when absent or not text. */
inline juce::String textProperty (const juce::var& object, const char* name)
{
    const auto value = object.getProperty (name, {});
    return value.isString() ? value.toString() : juce::String();
}

/** True when "bypassed" is not true and "points" is an array with at least one element:
    the lane drives its control. */
inline bool laneHasPointsAndPlays (const juce::var& lane)
{
    const auto bypassed = lane.getProperty ("bypassed", false);
    const auto points = lane.getProperty ("points", {});
    return ! (bypassed.isBool() && static_cast<bool> (bypassed)) && points.isArray() && points.size() > 0;
}

/** True when the lane's target has the given "type" ("TRACK" or "SEND") and drives its
    "mute" parameter. */
inline bool laneIsMuteOf (const juce::var& lane, const juce::String& kind)
{
    const auto target = lane.getProperty ("target", {});
    if (! target.isObject())
        return false;

    const auto type = target.getProperty ("type", {});
    const auto parameter = target.getProperty ("parameterId", {});
    return type.isString() && type.toString() == kind && parameter.isString() && parameter.toString() == "mute";
}

/** The "id" text of a lane; empty when absent or not text. */
inline juce::String getLaneId (const juce::var& lane)
{
    return textProperty (lane, "id");
}

/** The target's "sendId" text; empty when absent or not text. */
inline juce::String getLaneSendId (const juce::var& lane)
{
    return textProperty (lane.getProperty ("target", {}), "sendId");
}

/** The "trackId" text of a lane; empty when absent or not text. */
inline juce::String getLaneTrackId (const juce::var& lane)
{
    return textProperty (lane, "trackId");
}
} // namespace quillmoor::lanes
