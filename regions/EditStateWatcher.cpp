/*
 * Turns property, child and order callbacks from one watched ValueTree into counters that a reader
 * compares with the values it saw last. Each callback first discards plug-in and transport
 * changes, then looks upwards for the nearest enclosing clip. A hit advances the overall counter
 * and that clip's own. Tempo changes and a few track properties advance the global counter
 * instead. Nothing is queued or rebuilt here, and counters only rise.
 */
#include "regions/EditStateWatcher.h"

#include "audioengine/model/Identifiers.h"
#include "audioengine/model/Track.h"

namespace quillmoor
{
namespace
{
namespace IDs = audioengine::IDs;

using Watcher = EditStateWatcher;

bool isClipElement (const juce::ValueTree& tree)
{
    return Watcher::isClipElement (tree);
}

bool isTrackElement (const juce::ValueTree& tree)
{
    return tree.hasType (IDs::TRACK) || tree.hasType (IDs::FOLDERTRACK) || tree.hasType (IDs::AUTOMATIONTRACK)
           || audioengine::TrackList::isFixedTrack (tree);
}

/** The tree, or its nearest ancestor, that satisfies `test`; invalid when none does. */
template <typename Test>
juce::ValueTree selfOrAncestor (juce::ValueTree tree, Test test)
{
    // Starts with the tree itself and climbs by getParent, which returns an invalid tree above the
    // root and so ends the loop.
    for (; tree.isValid(); tree = tree.getParent())
        if (test (tree))
            return tree;
    return {};
}

bool outsideRegionInputs (const juce::ValueTree& tree)
{
    return selfOrAncestor (tree, [] (const juce::ValueTree& t) { return t.hasType (IDs::PLUGIN) || t.hasType (IDs::TRANSPORT); }).isValid();
}

bool inTempoSubtree (const juce::ValueTree& tree)
{
    return selfOrAncestor (tree, [] (const juce::ValueTree& t) { return t.hasType (IDs::TEMPOSEQUENCE); }).isValid();
}

juce::ValueTree clipContaining (const juce::ValueTree& tree)
{
    return selfOrAncestor (tree, isClipElement);
}

// An element without an id property reads as 0, so all such elements would share one counter.
std::uint64_t clipItemIdOf (const juce::ValueTree& clipElement)
{
    return static_cast<std::uint64_t> (static_cast<juce::int64> (clipElement.getProperty (IDs::id)));
}

std::uint64_t lookUp (const std::unordered_map<std::uint64_t, std::uint64_t>& counters, std::uint64_t id)
{
    // Uses find instead of the index operator, so asking about an unknown clip adds no entry. The
    // answer 0 means no change has been counted for that id.
    const auto found = counters.find (id);
    return found != counters.end() ? found->second : 0;
}
} // namespace

bool EditStateWatcher::isClipElement (const juce::ValueTree& tree)
{
    static const juce::Identifier others[] = { "MARKERCLIP", "STEPCLIP", "CHORDCLIP", "ARRANGERCLIP", "EDITCLIP", "CONTAINERCLIP" };
    if (tree.hasType (IDs::AUDIOCLIP) || tree.hasType (IDs::MIDICLIP))
        return true;
    for (const auto& type : others)
        if (tree.hasType (type))
            return true;
    return false;
}

// Watching an invalid tree unregisters the listener, so the tree can't call back into a destroyed
// object.
EditStateWatcher::~EditStateWatcher()
{
    watch ({});
}

void EditStateWatcher::watch (const juce::ValueTree& editState)
{
    // ValueTree equality compares the shared node, not the content, so another tree with identical
    // content still counts as a change. Global and per-clip counters carry over to the new tree;
    // only generation shows the switch.
    if (watchedState == editState)
        return;

    // Unregistering before the assignment matters: reassigning a ValueTree that still has
    // listeners triggers valueTreeRedirected, which would also advance the global counter.
    if (watchedState.isValid())
        watchedState.removeListener (this);
    watchedState = editState;
    if (watchedState.isValid())
        watchedState.addListener (this);
    ++generation;
}

std::uint64_t EditStateWatcher::getClipGeneration (std::uint64_t clipItemId) const
{
    return lookUp (clipGenerations, clipItemId);
}

std::uint64_t EditStateWatcher::getContentGeneration (std::uint64_t clipItemId) const
{
    return lookUp (contentGenerations, clipItemId);
}

void EditStateWatcher::markClipChanged (const juce::ValueTree& clipElement)
{
    ++generation;
    bumpClip (clipElement, false);
}

void EditStateWatcher::bumpGlobal()
{
    ++generation;
    ++globalGeneration;
}

// Leaves the overall counter alone; callers advance it themselves, once per event, even when
// several clips are affected.
void EditStateWatcher::bumpClip (const juce::ValueTree& clipElement, bool content)
{
    const auto id = clipItemIdOf (clipElement);
    ++clipGenerations[id];
    if (content)
        ++contentGenerations[id];
}

void EditStateWatcher::bumpClipsWithin (const juce::ValueTree& tree)
{
    for (const auto& child : tree)
    {
        // Stops at the outermost clip on each branch, so clips nested inside another clip are not
        // counted separately. Other elements, such as tracks within a folder, are searched further
        // down.
        if (isClipElement (child))
            bumpClip (child, true);
        else
            bumpClipsWithin (child);
    }
}

void EditStateWatcher::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (property == IDs::lastSignificantChange || outsideRegionInputs (tree))
        return;

    if (const auto clip = clipContaining (tree); clip.isValid())
    {
        ++generation;
        // A property of the clip element itself leaves the content counter alone. A property below
        // it, such as a note's pitch, advances both counters.
        bumpClip (clip, clip != tree);
        return;
    }

    if (inTempoSubtree (tree) || (isTrackElement (tree) && (property == IDs::colour || property == juce::Identifier ("qmAppTrackId"))))
        bumpGlobal();
}

void EditStateWatcher::childAddedOrRemoved (juce::ValueTree& parent, juce::ValueTree& child)
{
    // Tests the parent because a removed child is already detached and has no ancestors left to
    // search.
    if (outsideRegionInputs (parent))
        return;

    if (isClipElement (child))
    {
        ++generation;
        bumpClip (child, true);
    }
    else if (const auto clip = clipContaining (parent); clip.isValid())
    {
        ++generation;
        bumpClip (clip, true);
    }
    else if (isTrackElement (child))
    {
        ++generation;
        // A track arrives or leaves with its clips in a single event, so each clip found inside
        // must be counted here.
        bumpClipsWithin (child);
    }
    else if (inTempoSubtree (parent))
        bumpGlobal();
}

void EditStateWatcher::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child)
{
    childAddedOrRemoved (parent, child);
}

void EditStateWatcher::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int)
{
    childAddedOrRemoved (parent, child);
}

void EditStateWatcher::valueTreeChildOrderChanged (juce::ValueTree& parent, int, int)
{
    if (outsideRegionInputs (parent))
        return;

    if (const auto clip = clipContaining (parent); clip.isValid())
    {
        ++generation;
        bumpClip (clip, true);
        return;
    }

    // Reordering clips or tracks changes no single clip, so only the overall counter moves and
    // per-clip values remain valid.
    const auto holdsClipsOrTracks = [&parent]
    {
        for (const auto& child : parent)
            if (isClipElement (child) || isTrackElement (child))
                return true;
        return false;
    };

    if (parent.hasType (IDs::EDIT) || holdsClipsOrTracks())
        ++generation;
    else if (inTempoSubtree (parent))
        bumpGlobal();
}

// The callback doesn't tell which clips are affected, so everything is treated as changed.
void EditStateWatcher::valueTreeParentChanged (juce::ValueTree&)
{
    bumpGlobal();
}

void EditStateWatcher::valueTreeRedirected (juce::ValueTree&)
{
    bumpGlobal();
}
} // namespace quillmoor
