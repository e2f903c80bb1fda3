#pragma once

#include "audioengine/model/AutomationCurve.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

/** Turning the page's automation lanes into the points of an engine curve: point
    conversion, step expansion and the smallest rewrite of a curve. Pure functions apart
    from `writeByDifference`, which edits the curve it is given. */
namespace quillmoor::lanes
{
/** How one lane's points become curve values. */
struct PointConversion
{
    /** Timeline seconds of a position given in bridge ticks (960 a quarter note). */
    std::function<double (double ticks)> secondsOfTicks;

    /** The values are decibels that become fader positions (track volume, send level). */
    bool decibels = false;

    /** Every value is limited to this range before it enters the curve. */
    juce::Range<float> valueRange { -1.0e30f, 1.0e30f };
};

/** One point of a lane as the page gave it, before conversion: its "position"."millis"
    when that is a number, else its "ticks" (absent: 0), and its "value" (absent: 0). */
struct LanePoint
{
    double millis = 0.0, ticks = 0.0, value = 0.0;
    bool hasMillis = false;
};

/** The lane's "points" read once into plain numbers, in their order (none for a value that
    is not an array). */
std::vector<LanePoint> lanePointsOf (const juce::var& points);

/** The points as curve points (curvature 0), stable-sorted by time: the millisecond time
    when given, else the ticks converted; the value converted and limited. Points whose
    time is not finite, or whose value is not a number, are dropped. */
std::vector<audioengine::AutomationPoint> curvePointsOf (const std::vector<LanePoint>&, const PointConversion&);

/** The same for a lane's "points" as the page sends them. */
std::vector<audioengine::AutomationPoint> curvePointsOf (const juce::var& points, const PointConversion&);

/** Makes the curve hold each value until the next point: before every point whose value
    differs from the previous one, a point at its time with the previous value. */
std::vector<audioengine::AutomationPoint> expandSteps (const std::vector<audioengine::AutomationPoint>&);

/** The points of a curve that a rewrite keeps: `prefix` leading and `suffix` trailing
    points equal in both lists (same time, same value, curvature 0 on the curve). The
    suffix is shortened until the last new point before it lies strictly before the first
    kept one, so points added between land in front of the kept tail. */
struct CurveDifference
{
    size_t prefix = 0, suffix = 0;
};

CurveDifference differenceOf (const std::vector<audioengine::AutomationPoint>& current,
                              const std::vector<audioengine::AutomationPoint>& wanted);

/** Brings the curve, whose points are `current`, in line with `wanted` (sorted by time) by
    removing and adding only the points between the kept prefix and suffix, without undo.
    The caller holds the curve's publication. */
void writeByDifference (audioengine::AutomationCurve&, const std::vector<audioengine::AutomationPoint>& current,
                        const std::vector<audioengine::AutomationPoint>& wanted);

/** An independent copy of a lane, by a JSON text round trip. */
juce::var copyOfLane (const juce::var& lane);
} // namespace quillmoor::lanes
