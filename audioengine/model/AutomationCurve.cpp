/*
 * Keeps one parameter's automation points as children of an element in the plug-in's state tree,
 * and evaluates the curve between them. Edits go only to that tree; its listener callbacks then
 * update a vector mirror of the points, publish a fresh snapshot and notify the parameter, so undo
 * and restored states take the same path as direct edits. The mirror must be updated or marked
 * stale before curveChanged runs, because the snapshot is copied from it. Batches hold back
 * publication, not the tree edits, and readers inside one fall back to the mirror.
 */
#include "audioengine/model/AutomationCurve.h"

#include "audioengine/model/AutomatableParameter.h"
#include "audioengine/model/Identifiers.h"

#include <algorithm>
#include <utility>

namespace audioengine
{
namespace curve
{
    // Maps progress x between two points to bent progress. At x = 0.5, curvature 1 gives 0.5^4 =
    // 0.0625 and curvature -1 gives 1 - 0.5^4 = 0.9375.
    double shape (double x, float curvature) noexcept
    {
        x = juce::jlimit (0.0, 1.0, x);
        auto c = juce::jlimit (-1.0, 1.0, static_cast<double> (curvature));

        if (c == 0.0)
            return x;

        // A power bend: exponent 1 + 3c bends towards the later point (slow start)
        // for c > 0, and the mirrored bend for c < 0. Both ends stay fixed.
        if (c > 0.0)
            return std::pow (x, 1.0 + 3.0 * c);

        return 1.0 - std::pow (1.0 - x, 1.0 - 3.0 * c);
    }

    // Expects points sorted by time. Before the first point its value holds, after the last point
    // that one's value holds, and `fallback` is used only when there are no points.
    float valueAt (const AutomationPoint* points, size_t numPoints, double time, float fallback) noexcept
    {
        if (numPoints == 0)
            return fallback;

        if (time < points[0].time)
            return points[0].value;

        // The first point after `time`; the point before it is the last one at or
        // before `time`, so of several points sharing a time the last one wins.
        size_t lo = 0, hi = numPoints;
        while (lo < hi)
        {
            auto mid = (lo + hi) / 2;
            if (points[mid].time <= time)
                lo = mid + 1;
            else
                hi = mid;
        }

        // For a time at or after the first point the search ends with lo at least 1, so lo - 1 is
        // a valid index.
        const auto& before = points[lo - 1];

        if (lo == numPoints)
            return before.value;

        const auto& after = points[lo];
        auto span = after.time - before.time;

        if (span <= 0.0)
            return before.value;

        // The bend belongs to the earlier point, so the last point's curvature has no effect. From
        // value 0 at 0 s with curvature 1 to value 1 at 2 s, time 1 gives x = 0.5 and a result of
        // 0.0625.
        auto x = (time - before.time) / span;
        return static_cast<float> (before.value + (after.value - before.value) * shape (x, before.curve));
    }
} // namespace curve

//==============================================================================
AutomationCurve::AutomationCurve (AutomatableParameter& owner, juce::ValueTree plugin, const juce::String& id)
    : parameter (owner), pluginState (plugin), paramID (id)
{
    // The loop runs on after a match, so of several elements with this paramID the last one is
    // used.
    for (auto child : pluginState)
        if (child.hasType (IDs::AUTOMATIONCURVE) && child[IDs::paramID].toString() == paramID)
            curveState = child;

    if (curveState.isValid())
        bypass.referTo (curveState, IDs::bypass, nullptr, false);

    // Publishes directly instead of through curveChanged: the owning parameter is still inside its
    // constructor and does not hold this curve yet.
    publishSnapshot();
    // A ValueTree also reports changes in its descendants, so this one listener hears the points
    // too. It hears the rest of the plug-in's state as well, which is why each callback filters.
    pluginState.addListener (this);
}

AutomationCurve::~AutomationCurve()
{
    pluginState.removeListener (this);
}

juce::ValueTree AutomationCurve::getOrCreateState (juce::UndoManager* um)
{
    if (! curveState.isValid())
    {
        // Assigned before appendChild, whose synchronous callback would otherwise adopt the
        // element as a foreign one and publish. Creating an empty curve thus notifies nobody.
        curveState = juce::ValueTree (IDs::AUTOMATIONCURVE);
        mirrorStale = true;
        curveState.setProperty (IDs::paramID, paramID, nullptr);
        pluginState.appendChild (curveState, um);
        bypass.referTo (curveState, IDs::bypass, nullptr, false);
    }

    return curveState;
}

int AutomationCurve::getNumPoints() const
{
    int n = 0;
    for (auto child : curveState)
        if (child.hasType (IDs::POINT))
            ++n;
    return n;
}

static AutomationPoint pointFromTree (const juce::ValueTree& v)
{
    return { static_cast<double> (v[IDs::t]), static_cast<float> (v[IDs::v]), static_cast<float> (v[IDs::c]) };
}

static juce::ValueTree treeFromPoint (const AutomationPoint& p)
{
    juce::ValueTree point (IDs::POINT);
    point.setProperty (IDs::t, p.time, nullptr);
    point.setProperty (IDs::v, p.value, nullptr);
    point.setProperty (IDs::c, p.curve, nullptr);
    return point;
}

AutomationPoint AutomationCurve::getPoint (int index) const
{
    int n = 0;
    // The && advances n for points only, so `index` counts points, not children. An index out of
    // range yields a default point.
    for (auto child : curveState)
        if (child.hasType (IDs::POINT) && n++ == index)
            return pointFromTree (child);

    return {};
}

std::vector<AutomationPoint> AutomationCurve::getPoints() const
{
    return currentPoints();
}

// The reference is to the live mirror: the next edit of the curve changes it and may invalidate
// iterators into it.
const std::vector<AutomationPoint>& AutomationCurve::currentPoints() const
{
    if (mirrorStale)
    {
        mirroredPoints.clear();
        mirroredPoints.reserve ((size_t) curveState.getNumChildren());
        for (auto child : curveState)
            if (child.hasType (IDs::POINT))
                mirroredPoints.push_back (pointFromTree (child));
        mirrorStale = false;
    }

    return mirroredPoints;
}

void AutomationCurve::pointAdded (const juce::ValueTree& child)
{
    // Followed only while every child is a point, so a child's index is its point's index.
    const auto numChildren = curveState.getNumChildren();
    if (mirrorStale || ! child.hasType (IDs::POINT) || mirroredPoints.size() + 1 != (size_t) numChildren)
    {
        mirrorStale = true;
        return;
    }

    // Appending is the common case in setPoints, so the last child is tried before the linear
    // indexOf.
    const auto index = curveState.getChild (numChildren - 1) == child ? numChildren - 1 : curveState.indexOf (child);
    if (index < 0)
    {
        mirrorStale = true;
        return;
    }

    mirroredPoints.insert (mirroredPoints.begin() + index, pointFromTree (child));
}

void AutomationCurve::pointRemoved (const juce::ValueTree& child, int index)
{
    // The callback comes after the removal, so an intact mirror is exactly one longer than the
    // element; `index` is where the child was.
    if (mirrorStale || ! child.hasType (IDs::POINT) || mirroredPoints.size() != (size_t) curveState.getNumChildren() + 1
        || index < 0 || (size_t) index >= mirroredPoints.size())
    {
        mirrorStale = true;
        return;
    }

    mirroredPoints.erase (mirroredPoints.begin() + index);
}

int AutomationCurve::addPoint (double time, float value, float curvature, juce::UndoManager* um)
{
    auto curveTree = getOrCreateState (um);
    const auto numChildren = curveTree.getNumChildren();

    // At or after the last point: appended. The curve element holds only points, so the
    // child count is the new point's index.
    if (numChildren > 0)
    {
        const auto last = curveTree.getChild (numChildren - 1);
        if (last.hasType (IDs::POINT) && static_cast<double> (last[IDs::t]) <= time)
        {
            curveTree.appendChild (treeFromPoint ({ time, value, curvature }), um);
            return numChildren;
        }
    }

    // After every point at or before `time`: equal times keep their insertion order.
    if (const auto& known = currentPoints(); known.size() == (size_t) numChildren)
    {
        // Every child is a point: the first one later than `time` is found without reading
        // the element.
        const auto later = std::find_if (known.begin(), known.end(), [time] (const auto& p) { return p.time > time; });
        // Taken before addChild, whose callback inserts into the same vector and can invalidate
        // `later`. With points at 0, 1, 1 and 3, a new one at 1 gets index 3.
        const auto index = static_cast<int> (later - known.begin());
        curveTree.addChild (treeFromPoint ({ time, value, curvature }), index, um);
        return index;
    }

    // With other children among the points the two indices differ. For a point at 0, a non-point
    // and a point at 2, adding time 1 inserts at child 2 but returns point index 1. Without a
    // later point, childIndex stays at the end.
    int childIndex = curveTree.getNumChildren();
    int pointIndex = 0;

    for (int i = 0; i < curveTree.getNumChildren(); ++i)
    {
        auto child = curveTree.getChild (i);
        if (! child.hasType (IDs::POINT))
            continue;

        if (static_cast<double> (child[IDs::t]) > time)
        {
            childIndex = i;
            break;
        }

        ++pointIndex;
    }

    curveTree.addChild (treeFromPoint ({ time, value, curvature }), childIndex, um);
    return pointIndex;
}

void AutomationCurve::removePoint (int index, juce::UndoManager* um)
{
    int n = 0;
    for (auto child : curveState)
    {
        if (child.hasType (IDs::POINT) && n++ == index)
        {
            // The loop must end here, since the removal changes the children being iterated.
            curveState.removeChild (child, um);
            return;
        }
    }
}

AutomationCurve::ScopedPublicationBatch::ScopedPublicationBatch (AutomationCurve& c) : curve (c)
{
    ++curve.heldPublications;
}

AutomationCurve::ScopedPublicationBatch::~ScopedPublicationBatch()
{
    // Batches nest: only the outermost one publishes, once, and only if something changed
    // meanwhile.
    if (--curve.heldPublications == 0 && std::exchange (curve.changedWhileHeld, false))
        curve.curveChanged();
}

void AutomationCurve::setPoints (std::vector<AutomationPoint> points, juce::UndoManager* um)
{
    const ScopedPublicationBatch batch (*this);
    clear (um);

    // Stable, so points sharing a time keep the caller's order and the last of them decides the
    // value from that time on.
    std::stable_sort (points.begin(), points.end(), [] (const auto& a, const auto& b) { return a.time < b.time; });
    auto curveTree = getOrCreateState (um);

    for (const auto& p : points)
        curveTree.appendChild (treeFromPoint (p), um);
}

void AutomationCurve::clear (juce::UndoManager* um)
{
    const ScopedPublicationBatch batch (*this);

    // Backwards, so a removal does not shift the children still to be visited.
    for (int i = curveState.getNumChildren(); --i >= 0;)
        if (curveState.getChild (i).hasType (IDs::POINT))
            curveState.removeChild (i, um);
}

float AutomationCurve::getValueAt (TimePosition time) const
{
    // Outside a batch every change has been published: the snapshot holds the points, and
    // a long curve's element need not be walked.
    if (heldPublications == 0)
        if (const auto& snapshot = published.getShared())
            return snapshot->valueAt (time.inSeconds(), parameter.getCurrentValue());

    const auto& points = currentPoints();
    return curve::valueAt (points.data(), points.size(), time.inSeconds(), parameter.getCurrentValue());
}

bool AutomationCurve::isActive() const
{
    // Validity comes first: after the element is removed, `bypass` still refers to the old one.
    if (! curveState.isValid() || bypass.get())
        return false;

    // Any point will do: no count over a long curve.
    for (const auto& child : curveState)
        if (child.hasType (IDs::POINT))
            return true;

    return false;
}

std::shared_ptr<const AutomationCurveSnapshot> AutomationCurve::getSnapshot() const
{
    // During a batch this is still the snapshot from before it.
    return published.getShared();
}

void AutomationCurve::publishSnapshot()
{
    auto s = std::make_shared<AutomationCurveSnapshot>();
    // A copy, so later edits of the mirror do not reach a published snapshot.
    s->points = getPoints();
    s->bypassed = curveState.isValid() && bypass.get();
    published.publish (std::move (s));
}

void AutomationCurve::curveChanged()
{
    if (heldPublications > 0)
    {
        changedWhileHeld = true;
        return;
    }

    // Published before the parameter's listeners run, so one that evaluates the curve in its
    // callback gets the new points.
    publishSnapshot();
    parameter.curveChanged();
}

static bool isInCurve (const juce::ValueTree& tree, const juce::ValueTree& curveState)
{
    // Without the validity test, a parentless tree would match a missing curve, as two invalid
    // trees compare equal.
    return curveState.isValid() && (tree == curveState || tree.getParent() == curveState);
}

void AutomationCurve::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier&)
{
    if (isInCurve (tree, curveState))
    {
        if (tree != curveState)
            mirrorStale = true;   // a point's time, value or shape

        curveChanged();
    }
}

void AutomationCurve::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child)
{
    // Adopts an element added from elsewhere, such as by a redo or a restored state, but only
    // while there is none.
    if (parent == pluginState && ! curveState.isValid() && child.hasType (IDs::AUTOMATIONCURVE)
         && child[IDs::paramID].toString() == paramID)
    {
        curveState = child;
        mirrorStale = true;
        bypass.referTo (curveState, IDs::bypass, nullptr, false);
        curveChanged();
        return;
    }

    if (parent == curveState)
    {
        pointAdded (child);
        curveChanged();
    }
}

void AutomationCurve::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int index)
{
    if (parent == pluginState && child == curveState)
    {
        // The curve becomes empty and inactive; the next addPoint or setPoints creates a new
        // element.
        curveState = {};
        mirrorStale = true;
        curveChanged();
        return;
    }

    if (parent == curveState)
    {
        pointRemoved (child, index);
        curveChanged();
    }
}

void AutomationCurve::valueTreeChildOrderChanged (juce::ValueTree& parent, int, int)
{
    if (parent == curveState)
    {
        // A move is not followed in the mirror; the points are read again in their new order.
        mirrorStale = true;
        curveChanged();
    }
}
} // namespace audioengine
