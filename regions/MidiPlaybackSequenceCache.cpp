/*
 * Keeps built playback sequences in a map with one entry per clip id and one slot per time base.
 * sequenceFor fills a slot on first use and copies from it afterwards, while calls that mayServe
 * turns down are built directly and leave the map alone. The listener callbacks on the live Edit's
 * state tree keep the map right: a change is traced upwards to its clip and that entry is erased,
 * or the whole map is cleared when the change concerns no single clip. setLiveEdit moves the
 * listener from one tree to the next, and the destructor uses it to detach.
 */
#include "regions/MidiPlaybackSequenceCache.h"

#include "audioengine/model/Clip.h"
#include "audioengine/model/Edit.h"
#include "audioengine/model/Identifiers.h"
#include "regions/EditStateWatcher.h"

namespace quillmoor
{
namespace
{
namespace IDs = audioengine::IDs;

bool isClipElementTree (const juce::ValueTree& tree)
{
    return EditStateWatcher::isClipElement (tree);
}

// The key has to equal the item id under which sequenceFor files the clip, otherwise forgetClip
// would miss the entry.
std::uint64_t clipKey (const juce::ValueTree& clipElement)
{
    return static_cast<std::uint64_t> (static_cast<juce::int64> (clipElement.getProperty (IDs::id)));
}

size_t slotOf (audioengine::MidiList::TimeBase timeBase)
{
    const auto value = static_cast<int> (timeBase);
    // Values 0 and 1 are used as they are and any other lands in slot 2, so the index stays within
    // the three slots of an Entry.
    return value == 0 || value == 1 ? static_cast<size_t> (value) : 2;
}

bool holdsProgramChange (const audioengine::MidiList& list)
{
    for (auto* event : list.getControllerEvents())
        if (event->getType() == audioengine::MidiControllerEvent::programChangeType)
            return true;
    return false;
}
} // namespace

MidiPlaybackSequenceCache::~MidiPlaybackSequenceCache()
{
    setLiveEdit (nullptr);
}

void MidiPlaybackSequenceCache::setLiveEdit (audioengine::Edit* edit)
{
    if (liveEditState.isValid())
        liveEditState.removeListener (this);

    entries.clear();
    liveEditState = edit != nullptr ? edit->state : juce::ValueTree();

    if (liveEditState.isValid())
        liveEditState.addListener (this);
}

bool MidiPlaybackSequenceCache::mayServe (const audioengine::MidiList& list, audioengine::MidiClip& clip, bool generateMPE) const
{
    // Asking without creating keeps this query from making a message manager where none exists;
    // such a call is simply not served.
    auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    return liveEditState.isValid() && liveEditState == clip.edit.state && messages != nullptr && messages->isThisTheMessageThread()
           && ! generateMPE && &list == &clip.getSequence() && clip.getSelectedEvents() == nullptr && clip.getGrooveTemplate().isEmpty()
           && ! (clip.getSendProgramChanges() && holdsProgramChange (list));
}

juce::MidiMessageSequence MidiPlaybackSequenceCache::sequenceFor (const audioengine::MidiList& list, audioengine::MidiClip& clip,
                                                                  audioengine::MidiList::TimeBase timeBase, bool generateMPE)
{
    if (! mayServe (list, clip, generateMPE))
        return audioengine::MidiList::createDefaultPlaybackMidiSequence (list, clip, timeBase, generateMPE);

    // The subscript makes an entry with unbuilt slots for a clip seen for the first time.
    auto& slot = entries[static_cast<std::uint64_t> (clip.itemID.getRawID())][slotOf (timeBase)];
    if (! slot.built)
    {
        slot.sequence = audioengine::MidiList::createDefaultPlaybackMidiSequence (list, clip, timeBase, false);
        slot.built = true;
        ++buildCount;
    }
    return slot.sequence;
}

void MidiPlaybackSequenceCache::forgetClip (const juce::ValueTree& clipElement)
{
    entries.erase (clipKey (clipElement));
}

void MidiPlaybackSequenceCache::changedAt (const juce::ValueTree& tree)
{
    if (entries.empty())
        return;

    for (auto t = tree; t.isValid(); t = t.getParent())
        if (isClipElementTree (t))
        {
            forgetClip (t);
            return;
        }

    // This second walk runs only when no clip lies above the change, so a plug-in held inside a
    // clip still drops that clip's sequences.
    for (auto t = tree; t.isValid(); t = t.getParent())
        if (t.hasType (IDs::PLUGIN) || t.hasType (IDs::TRANSPORT))
            return;

    entries.clear();
}

void MidiPlaybackSequenceCache::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier&)
{
    if (tree != liveEditState)
        changedAt (tree);
}

void MidiPlaybackSequenceCache::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child)
{
    // A clip that comes or goes costs only its own entry; passing its track to changedAt would
    // clear the whole map.
    if (isClipElementTree (child))
        forgetClip (child);
    else if (! child.hasType (IDs::PLUGIN))
        changedAt (parent);
}

void MidiPlaybackSequenceCache::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int)
{
    valueTreeChildAdded (parent, child);
}

void MidiPlaybackSequenceCache::valueTreeChildOrderChanged (juce::ValueTree& parent, int, int)
{
    changedAt (parent);
}

void MidiPlaybackSequenceCache::valueTreeParentChanged (juce::ValueTree&)
{
    entries.clear();
}

void MidiPlaybackSequenceCache::valueTreeRedirected (juce::ValueTree&)
{
    entries.clear();
}
} // namespace quillmoor
