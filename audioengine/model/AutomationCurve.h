#pragma once

#include "audioengine/model/PublishedSnapshot.h"
#include "audioengine/model/Time.h"

#include <juce_data_structures/juce_data_structures.h>

#include <memory>
#include <vector>

namespace audioengine
{
class AutomatableParameter;

/** One point of an automation lane: time in seconds, value in the parameter's own
    units, and a curvature (0 = straight line to the next point). */
struct AutomationPoint
{
    double time = 0.0;
    float value = 0.0f;
    float curve = 0.0f;

    bool operator== (const AutomationPoint& o) const { return time == o.time && value == o.value && curve == o.curve; }
};

/** Curve evaluation as pure functions over points sorted by time (equal times keep
    their insertion order). Used on the message thread and, over an immutable
    snapshot, on the audio and render threads. */
namespace curve
{
    /** The value at `time`: the first value before the first point, the last value
        after the last, the last of several points sharing a time exactly at it, and
        the shaped interpolation between neighbours otherwise. Empty -> `fallback`. */
    float valueAt (const AutomationPoint* points, size_t numPoints, double time, float fallback) noexcept;

    /** The shape of one segment: maps x in [0, 1] to [0, 1]. Curvature 0 is linear;
        positive values bend towards the later point (slow start), negative towards the
        earlier one (fast start); |curvature| is clamped to 1. */
    double shape (double x, float curvature) noexcept;
}

/** An immutable copy of a curve's points, handed to the audio side. */
struct AutomationCurveSnapshot
{
    std::vector<AutomationPoint> points;
    bool bypassed = false;

    float valueAt (double time, float fallback) const noexcept { return curve::valueAt (points.data(), points.size(), time, fallback); }
};

/** The automation lane of one parameter: an AUTOMATIONCURVE {paramID, bypass} child of
    the plug-in's state with POINT {t, v, c} children, kept sorted by time. */
class AutomationCurve : private juce::ValueTree::Listener
{
public:
    AutomationCurve (AutomatableParameter& owner, juce::ValueTree pluginState, const juce::String& paramID);
    ~AutomationCurve() override;

    /** When set, the parameter ignores the curve. */
    juce::CachedValue<bool> bypass;

    int getNumPoints() const;
    AutomationPoint getPoint (int index) const;
    std::vector<AutomationPoint> getPoints() const;

    /** Adds a point, keeping time order; a point at a time already used goes after the
        existing ones. Returns its index. A point at or after the last one is appended
        without a search, so a lane added in time order costs linear time. */
    int addPoint (double time, float value, float curve = 0.0f, juce::UndoManager* = nullptr);
    int addPoint (TimePosition time, float value, float curve = 0.0f, juce::UndoManager* um = nullptr) { return addPoint (time.inSeconds(), value, curve, um); }
    void removePoint (int index, juce::UndoManager* = nullptr);
    void clear (juce::UndoManager* = nullptr);

    /** Replaces every point in one edit: sorted by time (equal times keep their order),
        and published once, however long the lane. */
    void setPoints (std::vector<AutomationPoint>, juce::UndoManager* = nullptr);

    bool isEmpty() const { return getNumPoints() == 0; }

    /** Holds publication while it lives: every change of the curve inside (points, bypass)
        is published once, when the last one ends. For edits made point by point. */
    class ScopedPublicationBatch
    {
    public:
        explicit ScopedPublicationBatch (AutomationCurve&);
        ~ScopedPublicationBatch();

    private:
        AutomationCurve& curve;
        JUCE_DECLARE_NON_COPYABLE (ScopedPublicationBatch)
    };

    /** The curve's value at a time; the parameter's current value when empty. */
    float getValueAt (TimePosition) const;

    /** True when the curve drives its parameter (points present, not bypassed). */
    bool isActive() const;

    /** The current points as an immutable snapshot (message thread). */
    std::shared_ptr<const AutomationCurveSnapshot> getSnapshot() const;

    /** The latest snapshot, republished after every change of the curve (one
        publication per setPoints or clear), so a running graph follows edits without a
        rebuild. Other threads load it once per block inside a SnapshotReadSection. */
    const AutomationCurveSnapshot* getPublishedSnapshot() const noexcept { return published.get(); }

    /** The curve's element, created in the plug-in state on the first write. */
    juce::ValueTree getState() const { return curveState; }

private:
    AutomatableParameter& parameter;
    juce::ValueTree pluginState, curveState;
    const juce::String paramID;
    PublishedSnapshot<AutomationCurveSnapshot> published;

    // While a multi-point edit runs, its changes publish once, at its end.
    int heldPublications = 0;
    bool changedWhileHeld = false;

    // The points of the curve's element in its order, kept in step as points are added and
    // removed, so that publishing or searching a long curve reads no element. Any other
    // change (a point's property, a reorder, another element) asks for a fresh walk.
    mutable std::vector<AutomationPoint> mirroredPoints;
    mutable bool mirrorStale = true;

    const std::vector<AutomationPoint>& currentPoints() const;
    void pointAdded (const juce::ValueTree& child);
    void pointRemoved (const juce::ValueTree& child, int index);

    juce::ValueTree getOrCreateState (juce::UndoManager*);
    void publishSnapshot();
    void curveChanged();

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override;
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override;
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override;

    JUCE_DECLARE_NON_COPYABLE (AutomationCurve)
};
} // namespace audioengine
