/*
 * Builds track objects over the elements of a value tree and keeps the lists of them in step as
 * elements are added, removed or reordered. A TrackList listens to its parent element and
 * refreshes itself, keeping the object of a known element and making one for a new element. A
 * folder owns a further TrackList, which gives the nesting that the recursive searches walk. A
 * track is constructed first and initialised once its list holds it. Mute and solo state is read
 * from the element's properties and combined with parent folders, outputs and signal paths to
 * decide audibility.
 */
#include "audioengine/model/Track.h"

#include "audioengine/model/AuxSendPlugin.h"
#include "audioengine/model/Edit.h"
#include "audioengine/model/Identifiers.h"
#include "audioengine/model/SignalPaths.h"
#include "audioengine/model/VolumeAndPanPlugin.h"

#include <juce_graphics/juce_graphics.h>

namespace audioengine
{
// Returns the ID stored in the element, or takes a new one from the Edit and writes it back, so
// that a later track object for the same element gets the same ID. The tree is passed by value,
// but a ValueTree is a handle to shared data, so the write reaches the original.
static EditItemID ensureTrackID (Edit& edit, juce::ValueTree state)
{
    auto id = EditItemID::fromID (state);

    if (! id.isValid())
    {
        id = edit.createNewItemID();
        id.writeID (state, nullptr);
    }

    return id;
}

Track::Track (Edit& e, const juce::ValueTree& v)
    : edit (e), state (v), itemID (ensureTrackID (e, v)), pluginList (e, this, v.hasType (IDs::MASTERTRACK))
{
}

Track::~Track()
{
    // The derived parts are already destroyed here, so a listener sees a plain Track: virtual
    // calls reach the base versions and a cast to AudioTrack gives null.
    notifyListenersOfDeletion();
}

void Track::initialise()
{
    pluginList.initialise (state);
}

juce::String Track::getName() const          { return state[IDs::name].toString(); }
// The null argument is the undo manager, so a rename is not undoable. The colour, mute, solo and
// isolate setters do the same.
void Track::setName (const juce::String& n)  { state.setProperty (IDs::name, n, nullptr); }

juce::Colour Track::getColour() const
{
    // The value goes through int64 because an opaque colour such as 0xff000000 does not fit a
    // signed 32-bit int. A missing property reads as 0, which is transparent.
    return juce::Colour (static_cast<juce::uint32> (static_cast<juce::int64> (state[IDs::colour])));
}

void Track::setColour (juce::Colour c)
{
    state.setProperty (IDs::colour, static_cast<juce::int64> (c.getARGB()), nullptr);
}

Track* Track::getParentTrack() const
{
    auto parent = state.getParent();
    // A track directly under the Edit has no folder element as parent and gets null. The lookup
    // searches the Edit's tracks recursively, so its cost grows with their number.
    return parent.hasType (IDs::FOLDERTRACK) ? edit.getTrackList().findTrackForState (parent) : nullptr;
}

// Checks the track's own flag, then the tracks its output leads to, then the enclosing folders.
// With false only the own flag counts.
bool Track::isMuted (bool includeMutingByDestination) const
{
    if (state[IDs::mute])
        return true;

    if (! includeMutingByDestination)
        return false;

    // Muted through the output chain (sends do not carry a mute).
    juce::Array<const AudioTrack*> seen;
    // The seen list ends the walk when outputs form a loop: with A into B into A, it stops on
    // meeting A again. Tracks that are not audio tracks skip the loop.
    for (auto* t = dynamic_cast<const AudioTrack*> (this); t != nullptr && ! seen.contains (t);)
    {
        seen.add (t);
        t = t->getOutput().getDestinationTrack();
        if (t != nullptr && static_cast<bool> (t->state[IDs::mute]))
            return true;
    }

    // Passing true makes the parent ask its own parent in turn, so a mute on an outer folder
    // reaches tracks nested further down.
    if (auto* parent = getParentTrack())
        return parent->isMuted (true);

    return false;
}

void Track::setMute (bool m) { state.setProperty (IDs::mute, m, nullptr); }
void Track::setSolo (bool s) { state.setProperty (IDs::solo, s, nullptr); }
void Track::setSoloIsolate (bool s) { state.setProperty (IDs::soloIsolate, s, nullptr); }

bool Track::isSolo (bool includeIndirectSolo) const
{
    if (state[IDs::solo])
        return true;

    if (! includeIndirectSolo)
        return false;

    if (auto* parent = getParentTrack())
        if (parent->isSolo (true))
            return true;

    // Feeding a soloed track, or fed by one, keeps a track in the soloed signal path.
    if (auto* audio = dynamic_cast<const AudioTrack*> (this))
    {
        // Tests the bare property. Calling isSolo (true) here would start a new path search from
        // the other track, which could lead back to this one without end.
        auto soloed = [] (const AudioTrack& t) { return static_cast<bool> (t.state[IDs::solo]); };
        SignalPaths paths (edit);
        return paths.anyConnected (audio, true, soloed) || paths.anyConnected (audio, false, soloed);
    }

    return false;
}

bool Track::isSoloIsolate (bool includeIndirect) const
{
    if (state[IDs::soloIsolate])
        return true;

    if (! includeIndirect)
        return false;

    if (auto* parent = getParentTrack())
        if (parent->isSoloIsolate (true))
            return true;

    // Anything feeding an isolated track is isolated with it.
    if (auto* audio = dynamic_cast<const AudioTrack*> (this))
        return SignalPaths (edit).anyConnected (audio, true, [] (const AudioTrack& t) { return static_cast<bool> (t.state[IDs::soloIsolate]); });

    return false;
}

// Mute wins over solo: a track that is both muted and soloed is silent. The caller supplies
// whether any track is soloed; if so, a track needs solo or isolate, direct or indirect, to be
// heard.
bool Track::isTrackAudible (bool areAnyTracksSolo) const
{
    if (isMuted (true))
        return false;

    if (areAnyTracksSolo)
        return isSolo (true) || isSoloIsolate (true);

    return true;
}

void Track::flushStateToValueTree()
{
    // Covers this track's own list only; the tracks inside a folder are not visited.
    for (auto* p : pluginList)
        p->flushPluginStateToValueTree();
}

//==============================================================================
ClipTrack::ClipTrack (Edit& e, const juce::ValueTree& v) : Track (e, v) {}

ClipTrack::~ClipTrack()
{
    // Must happen in this destructor: ClipOwner reaches the state and the Edit through overrides
    // in this class, and those no longer apply once it has finished.
    destroyClipOwner();
}

void ClipTrack::initialise()
{
    Track::initialise();
    initialiseClipOwner();
}

//==============================================================================
AudioTrack::AudioTrack (Edit& e, const juce::ValueTree& v)
    : ClipTrack (e, v), output (*this),
      waveInputDevice (std::make_shared<WaveInputDevice> (getName(), "trackwave:" + itemID.toString(),
                                                          std::vector<int> { 0, 1 }, InputDevice::trackWaveDevice)),
      midiInputDevice (std::make_shared<MidiInputDevice> (getName(), "trackmidi:" + itemID.toString(),
                                                          InputDevice::trackMidiDevice))
{
}
AudioTrack::~AudioTrack() = default;

VolumeAndPanPlugin* AudioTrack::getVolumePlugin() const
{
    return pluginList.findFirstPluginOfType<VolumeAndPanPlugin>();
}

void AudioTrack::injectLiveMidiMessage (const juce::MidiMessage& m, MidiMessageArray::MPESourceID source) noexcept
{
    liveMidi.push (m, source);
}

void AudioTrack::drainLiveMidiMessages (MidiMessageArray& dest) noexcept
{
    // Empties the queue that injectLiveMidiMessage fills, handing on the source ID along with each
    // message.
    liveMidi.popAll ([&dest] (const MidiMessageArray::MidiMessageWithSource& m) { dest.addMidiMessage (m, 0.0, m.mpeSourceID); });
}

// Picks a target clip, lengthens it if needed and shifts the events to the clip's content start.
// With sequence zero at 10 s and events from 1 s to 3 s, the range is 11 s to 13 s; a clip from 8
// s to 12 s is lengthened to 5 s. If its content also starts at 8 s, the events move by +2 s, so
// the first one, now at 3 s, still means 11 s in the Edit.
bool AudioTrack::mergeInMidiSequence (juce::MidiMessageSequence sequence, TimePosition editTimeOfSequenceZero, MidiClip* preferredClip)
{
    if (sequence.getNumEvents() == 0)
        return false;

    // getStartTime and getEndTime read the first and last event, so the events must be in time
    // order before the range is worked out.
    sequence.sort();
    const auto start = editTimeOfSequenceZero + TimeDuration::fromSeconds (sequence.getStartTime());
    const auto end = editTimeOfSequenceZero + TimeDuration::fromSeconds (sequence.getEndTime());

    MidiClip::Ptr target = preferredClip;

    // A preferred clip skips this search, wherever it lies. There is no break, so among several
    // clips covering the start the last one is used. The inclusive test also accepts a clip that
    // ends exactly at the start.
    if (target == nullptr)
        for (auto* c : getClips())
            if (auto* mc = dynamic_cast<MidiClip*> (c))
                if (mc->getEditTimeRange().containsInclusive (start))
                    target = mc;

    // The end is at least 1 ms after the start, so a sequence whose events share a single time
    // still gets a clip with some length.
    if (target == nullptr)
        target = insertMIDIClip (*this, "MIDI Recording", TimeRange (start, juce::jmax (end, start + TimeDuration::fromSeconds (0.001))));

    if (target == nullptr)
        return false;

    // Grow the clip to cover what was merged.
    if (target->getPosition().getEnd() < end)
        target->setLength (end - target->getPosition().getStart(), false);

    // The list counts from the clip's content origin.
    sequence.addTimeToMessages ((editTimeOfSequenceZero - target->getContentStartTime()).inSeconds());
    target->getSequence().importMidiSequence (sequence, &edit, target->getContentStartTime(), nullptr);
    return true;
}

//==============================================================================
FolderTrack::FolderTrack (Edit& e, const juce::ValueTree& v) : Track (e, v) {}
// Drops the child list before the base destructor tells listeners that this folder is going.
FolderTrack::~FolderTrack() { subTracks.reset(); }

void FolderTrack::initialise()
{
    Track::initialise();
    // The TrackList constructor refreshes at once, so the children are created and initialised
    // within this call, and folders among them do the same for theirs.
    subTracks = std::make_unique<TrackList> (edit, state);
}

//==============================================================================
MasterTrack::MasterTrack (Edit& e, const juce::ValueTree& v) : Track (e, v) {}
MasterTrack::~MasterTrack() = default;

void MasterTrack::initialise()
{
    // The master list lives in MASTERPLUGINS, outside the master track element, so a
    // pruned copy that strips tracks keeps it.
    auto masterPlugins = edit.state.getChildWithName (IDs::MASTERPLUGINS);

    if (! masterPlugins.isValid())
    {
        masterPlugins = juce::ValueTree (IDs::MASTERPLUGINS);
        edit.state.appendChild (masterPlugins, nullptr);
    }

    // Track::initialise is deliberately not called, as it would tie the plug-in list to the
    // track's own element.
    pluginList.initialise (masterPlugins);
}

//==============================================================================
TrackList::TrackList (Edit& e, const juce::ValueTree& p) : edit (e), parent (p)
{
    // Registered on the member because JUCE keeps listeners with the ValueTree object and not with
    // the shared data; on a temporary copy the registration would be lost.
    parent.addListener (this);
    refresh();
}

TrackList::~TrackList()
{
    parent.removeListener (this);
}

bool TrackList::isTrack (const juce::Identifier& type)
{
    return type == IDs::TRACK || type == IDs::FOLDERTRACK || type == IDs::AUTOMATIONTRACK || type == IDs::MASTERTRACK
        || type == IDs::TEMPOTRACK || type == IDs::MARKERTRACK || type == IDs::CHORDTRACK || type == IDs::ARRANGERTRACK;
}

bool TrackList::isTrack (const juce::ValueTree& v) { return isTrack (v.getType()); }

bool TrackList::isFixedTrack (const juce::ValueTree& v)
{
    return v.hasType (IDs::MASTERTRACK) || v.hasType (IDs::TEMPOTRACK) || v.hasType (IDs::MARKERTRACK)
        || v.hasType (IDs::CHORDTRACK) || v.hasType (IDs::ARRANGERTRACK);
}

// Shared by all lists and unguarded, so moves must stay on one thread. Scopes must not be nested,
// since the end of the inner one clears the pointer.
static Track* trackInTransit = nullptr;

// The Ptr member keeps the track alive after the old list has dropped its reference and before the
// new list finds the element.
TrackList::ScopedTransit::ScopedTransit (Track& t) : track (&t)  { trackInTransit = &t; }
TrackList::ScopedTransit::~ScopedTransit()                        { trackInTransit = nullptr; }

static Track::Ptr createTrackFor (Edit& edit, const juce::ValueTree& v)
{
    if (v.hasType (IDs::TRACK))           return new AudioTrack (edit, v);
    if (v.hasType (IDs::FOLDERTRACK))     return new FolderTrack (edit, v);
    if (v.hasType (IDs::AUTOMATIONTRACK)) return new AutomationTrack (edit, v);
    if (v.hasType (IDs::MASTERTRACK))     return new MasterTrack (edit, v);
    return {};   // tempo/marker/chord/arranger tracks are elements only here
}

// Rebuilds the list in tree order, taking the object for each element from the current list, then
// from a track in transit, and creating one only when both fail. Existing objects thus keep their
// identity when tracks are added or reordered.
void TrackList::refresh()
{
    juce::ReferenceCountedArray<Track> next;
    juce::Array<Track*> created;

    for (auto child : parent)
    {
        if (! isTrack (child))
            continue;

        Track::Ptr track;
        // ValueTree equality means the same underlying element, so two tracks with identical
        // contents are not confused.
        for (auto* t : tracks)
            if (t->state == child)
                track = t;

        if (track == nullptr && trackInTransit != nullptr && trackInTransit->state == child)
            track = trackInTransit;

        if (track == nullptr)
        {
            track = createTrackFor (edit, child);
            if (track != nullptr)
                created.add (track.get());
        }

        // Elements without a track class are left out, so an index in this list can differ from
        // the child index in the tree.
        if (track != nullptr)
            next.add (track);
    }

    // The swap comes before the initialise calls, so a new track is already in this list when it
    // initialises. The old array lives until the function returns, and tracks that left the tree
    // lose this list's reference only then.
    tracks.swapWith (next);

    for (auto* t : created)
        t->initialise();
}

Track* TrackList::findTrackForState (const juce::ValueTree& v) const
{
    Track* found = nullptr;
    visitAllRecursive ([&] (Track& t)
    {
        if (t.state == v)
            found = &t;
        // Returning false stops the visit, so the search ends at the first match.
        return found == nullptr;
    });
    return found;
}

// Visits a folder before its children. A false from any depth is passed up, so it ends the whole
// walk and not just the current folder.
bool TrackList::visitAllRecursive (const std::function<bool (Track&)>& f) const
{
    for (auto* t : tracks)
    {
        if (! f (*t))
            return false;

        if (auto* sub = t->getSubTrackList())
            if (! sub->visitAllRecursive (f))
                return false;
    }

    return true;
}

void TrackList::valueTreeChildAdded (juce::ValueTree& p, juce::ValueTree& child)
{
    // JUCE also reports changes from deeper in the tree. The parent test ignores those, as a
    // nested folder has its own TrackList listening.
    if (p == parent && isTrack (child))
        refresh();
}

void TrackList::valueTreeChildRemoved (juce::ValueTree& p, juce::ValueTree& child, int)
{
    if (p == parent && isTrack (child))
        refresh();
}

void TrackList::valueTreeChildOrderChanged (juce::ValueTree& p, int, int)
{
    // The moved child may be something other than a track; the refresh then yields the same
    // objects in the same order.
    if (p == parent)
        refresh();
}

//==============================================================================
TrackInsertPoint::TrackInsertPoint (Track* parent, Track* preceding)
    : parentTrackID (parent != nullptr ? parent->itemID : EditItemID()),
      precedingTrackID (preceding != nullptr ? preceding->itemID : EditItemID())
{
}

// Looks at the top level only, so when the last entry is a folder the point lies after that folder
// and not inside it. Without tracks the preceding ID stays invalid, which means first.
TrackInsertPoint TrackInsertPoint::getEndOfTracks (Edit& edit)
{
    Track* last = nullptr;
    for (auto* t : edit.getTrackList())
        last = t;
    return { nullptr, last };
}

//==============================================================================
juce::Array<Track*> getAllTracks (const Edit& edit)
{
    juce::Array<Track*> result;
    edit.getTrackList().visitAllRecursive ([&] (Track& t) { result.add (&t); return true; });
    return result;
}

juce::Array<AudioTrack*> getAudioTracks (const Edit& edit)
{
    return getTracksOfType<AudioTrack> (edit, true);
}

Track* findTrackForID (const Edit& edit, EditItemID id)
{
    Track* found = nullptr;
    edit.getTrackList().visitAllRecursive ([&] (Track& t)
    {
        if (t.itemID == id)
            found = &t;
        return found == nullptr;
    });
    return found;
}

AudioTrack* findAudioTrackForID (const Edit& edit, EditItemID id)
{
    // Null both when the ID is unknown and when it belongs to a track of another kind.
    return dynamic_cast<AudioTrack*> (findTrackForID (edit, id));
}

Track* getTrackContainingPlugin (const Edit& edit, const Plugin* plugin)
{
    Track* found = nullptr;
    edit.getTrackList().visitAllRecursive ([&] (Track& t)
    {
        if (t.pluginList.contains (plugin))
            found = &t;
        return found == nullptr;
    });

    return found;
}

// Lists plug-ins in track order, then in list order, with the master volume last if there is one.
// The pointers hold no reference, so they must not be kept beyond the life of the plug-ins.
juce::Array<Plugin*> getAllPlugins (const Edit& edit, bool includeMasterVolume)
{
    juce::Array<Plugin*> result;
    edit.getTrackList().visitAllRecursive ([&] (Track& t)
    {
        for (auto* p : t.pluginList)
            result.add (p);
        return true;
    });

    if (includeMasterVolume)
        if (auto mv = edit.getMasterVolumePlugin())
            result.add (mv.get());

    return result;
}
} // namespace audioengine
