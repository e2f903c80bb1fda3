/*
 * Keeps a set of clip objects in step with the clip elements of an owner's state tree, and edits
 * clips by writing that tree. Clip accessors read and write the element directly, so it holds the
 * truth, while the object adds identity, take lists and a playback override. ClipOwner listens to
 * its state: added and removed elements are matched with objects at once, while a changed start or
 * order only marks the list dirty until getClips rebuilds it. The insert and split functions
 * therefore alter the tree and then look up the resulting object. initialiseClipOwner must run
 * before this works, and destroyClipOwner before the owner dies.
 */
#include "audioengine/model/Clip.h"

#include "audioengine/engine/Engine.h"
#include "audioengine/model/Edit.h"
#include "audioengine/model/Identifiers.h"

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace audioengine
{
// An overlap replaces the clip's own fade on that side when auto-crossfade is on, even if the own
// fade is longer. The two results never add up to more than the clip's length.
EffectiveFades computeEffectiveFades (TimeDuration clipLength, TimeDuration fadeIn, TimeDuration fadeOut,
                                      bool autoCrossfade, TimeDuration overlapBefore, TimeDuration overlapAfter) noexcept
{
    auto nonNegative = [] (TimeDuration d) { return d.inSeconds() > 0.0 ? d : TimeDuration(); };

    auto in = nonNegative (fadeIn);
    auto out = nonNegative (fadeOut);
    const auto length = nonNegative (clipLength);

    if (autoCrossfade && overlapBefore.inSeconds() > 0.0)
        in = overlapBefore;

    if (autoCrossfade && overlapAfter.inSeconds() > 0.0)
        out = overlapAfter;

    const auto total = in.inSeconds() + out.inSeconds();

    if (total > length.inSeconds() && total > 0.0)
    {
        // Shrinks both fades by the same factor, which keeps their ratio. With a length of 4 s and
        // fades of 3 s and 5 s the scale is 0.5, giving 1.5 s and 2.5 s; a clip of zero length
        // gets no fades.
        const auto scale = length.inSeconds() / total;
        in = in * scale;
        out = out * scale;
    }

    return { in, out };
}

//==============================================================================
Clip::Clip (const juce::ValueTree& v, ClipOwner& o, EditItemID id)
    : edit (o.getClipOwnerEdit()), state (v), itemID (id), owner (&o)
{
}

Clip::~Clip()
{
    // Derived clips also make this call in their own destructors, because by the time this one
    // runs their part of the object is already gone.
    notifyListenersOfDeletion();
}

Track* Clip::getTrack() const          { return owner != nullptr ? owner->getClipOwnerTrack() : nullptr; }
ClipTrack* Clip::getClipTrack() const  { return dynamic_cast<ClipTrack*> (getTrack()); }

juce::String Clip::getName() const            { return state[IDs::name].toString(); }
void Clip::setName (const juce::String& n)    { state.setProperty (IDs::name, n, nullptr); }

juce::Colour Clip::getColour() const
{
    // The colour is stored as a 64-bit integer because an opaque ARGB value does not fit a signed
    // 32-bit one: 0xffff0000 is 4294901760. A missing property reads as 0, transparent black.
    return juce::Colour (static_cast<juce::uint32> (static_cast<juce::int64> (state[IDs::colour])));
}

void Clip::setColour (juce::Colour c)  { state.setProperty (IDs::colour, static_cast<juce::int64> (c.getARGB()), nullptr); }
bool Clip::isMuted() const             { return state[IDs::mute]; }
void Clip::setMuted (bool m)           { state.setProperty (IDs::mute, m, nullptr); }

ClipPosition Clip::getPosition() const
{
    const auto start = TimePosition::fromSeconds (state[IDs::start]);
    // A negative stored length counts as zero, so the range never ends before it starts.
    const auto length = TimeDuration::fromSeconds (juce::jmax (0.0, static_cast<double> (state[IDs::length])));
    return { TimeRange (start, length), TimeDuration::fromSeconds (state[IDs::offset]) };
}

void Clip::setPosition (ClipPosition pos)
{
    state.setProperty (IDs::start, pos.getStart().inSeconds(), nullptr);
    state.setProperty (IDs::length, pos.getLength().inSeconds(), nullptr);
    state.setProperty (IDs::offset, pos.getOffset().inSeconds(), nullptr);
}

// With preserveSync the offset moves by as much as the start, so the content stays where it was in
// time. A clip at 2..10 s with offset 1 moved to 4 gets offset 3; it then spans 4..12 with
// keepLength and 4..10 without.
void Clip::setStart (TimePosition start, bool preserveSync, bool keepLength)
{
    auto pos = getPosition();
    auto end = pos.getEnd();

    if (preserveSync)
        pos.offset = pos.offset + (start - pos.getStart());

    pos.time = keepLength ? TimeRange (start, pos.getLength()) : TimeRange (start, end);
    setPosition (pos);
}

void Clip::setLength (TimeDuration length, bool)
{
    state.setProperty (IDs::length, juce::jmax (0.0, length.inSeconds()), nullptr);
}

void Clip::setOffset (TimeDuration offset)
{
    state.setProperty (IDs::offset, offset.inSeconds(), nullptr);
}

/** The clip whose element is between two owners during moveTo: the new owner adopts
    this object instead of making a new one, so the clip keeps its identity. */
static Clip* clipInTransit = nullptr;

// Moves the element from one owner's tree to the other's and lets the two listeners do the rest:
// the old owner detaches this object, the new one adopts it.
void Clip::moveTo (ClipOwner& newOwner)
{
    if (&newOwner == owner)
        return;

    // The old owner drops its reference as soon as the element leaves its tree, which could
    // otherwise delete this clip in the middle of the move.
    Clip::Ptr keepAlive (this);
    // Must stay set until the append below returns, since the new owner looks at it inside its
    // child-added callback. The previous value comes back on leaving the scope.
    const juce::ScopedValueSetter<Clip*> transit (clipInTransit, this);

    auto parent = state.getParent();
    if (parent.isValid())
        parent.removeChild (state, nullptr);

    newOwner.getClipOwnerState().appendChild (state, nullptr);
}

void Clip::removeFromParent()
{
    auto parent = state.getParent();
    if (parent.isValid())
        parent.removeChild (state, nullptr);
}

// The loop length alone decides; a loop start without a length does not make the clip loop.
bool Clip::isLooping() const                { return static_cast<double> (state[IDs::loopLength]) > 0.0; }
TimePosition Clip::getLoopStart() const     { return TimePosition::fromSeconds (state[IDs::loopStart]); }
TimeDuration Clip::getLoopLength() const    { return TimeDuration::fromSeconds (juce::jmax (0.0, static_cast<double> (state[IDs::loopLength]))); }
TimeRange Clip::getLoopRange() const        { return { getLoopStart(), getLoopLength() }; }

void Clip::setLoopRange (TimeRange range)
{
    state.setProperty (IDs::loopStart, range.getStart().inSeconds(), nullptr);
    state.setProperty (IDs::loopLength, range.getLength().inSeconds(), nullptr);
}

void Clip::disableLooping()
{
    state.setProperty (IDs::loopStart, 0.0, nullptr);
    state.setProperty (IDs::loopLength, 0.0, nullptr);
}

//==============================================================================
float AudioClipBase::getGainDB() const             { return state.getProperty (IDs::gain, 0.0f); }
void AudioClipBase::setGainDB (float dB)           { state.setProperty (IDs::gain, juce::jlimit (-100.0f, 24.0f, dB), nullptr); }
TimeDuration AudioClipBase::getFadeIn() const      { return TimeDuration::fromSeconds (juce::jmax (0.0, static_cast<double> (state[IDs::fadeIn]))); }
TimeDuration AudioClipBase::getFadeOut() const     { return TimeDuration::fromSeconds (juce::jmax (0.0, static_cast<double> (state[IDs::fadeOut]))); }
bool AudioClipBase::getAutoCrossfade() const       { return state[IDs::autoCrossfade]; }
void AudioClipBase::setAutoCrossfade (bool b)      { state.setProperty (IDs::autoCrossfade, b, nullptr); }
bool AudioClipBase::getAutoTempo() const           { return state[IDs::autoTempo]; }
void AudioClipBase::setAutoTempo (bool b)          { state.setProperty (IDs::autoTempo, b, nullptr); }
bool AudioClipBase::getAutoPitch() const           { return state[IDs::autoPitch]; }
void AudioClipBase::setAutoPitch (bool b)          { state.setProperty (IDs::autoPitch, b, nullptr); }

bool AudioClipBase::setFadeIn (TimeDuration d)
{
    auto value = juce::jmax (0.0, d.inSeconds());
    // Returns whether the value changed, and skips the write if not. A missing fade reads as 0, so
    // setting 0 or a negative value on such a clip returns false and writes nothing.
    if (getFadeIn().inSeconds() == value)
        return false;
    state.setProperty (IDs::fadeIn, value, nullptr);
    return true;
}

bool AudioClipBase::setFadeOut (TimeDuration d)
{
    auto value = juce::jmax (0.0, d.inSeconds());
    if (getFadeOut().inSeconds() == value)
        return false;
    state.setProperty (IDs::fadeOut, value, nullptr);
    return true;
}

// Finds the widest overlap on each side among the owner's other clips, then lets
// computeEffectiveFades combine them with the clip's own fades. Nothing is stored, so the result
// follows neighbours as they move.
EffectiveFades AudioClipBase::getEffectiveFades() const
{
    TimeDuration before, after;
    const auto range = getEditTimeRange();

    if (getAutoCrossfade())
    {
        if (auto* owner = getParent())
        {
            for (auto* other : owner->getClips())
            {
                if (other == this)
                    continue;

                auto otherRange = other->getEditTimeRange();

                // Only a clip that starts strictly earlier counts on this side. For a clip at
                // 4..10 s, a neighbour at 0..6 gives min (6, 10) - 4 = 2 s.
                if (otherRange.getStart() < range.getStart() && otherRange.getEnd() > range.getStart())
                    before = juce::jmax (before, juce::jmin (otherRange.getEnd(), range.getEnd()) - range.getStart());

                // Only a clip that ends strictly later counts here, so one lying wholly inside
                // this clip adds to neither side. One that covers it on both sides, say 0..12 over
                // 4..10, gives 6 s each, which the scaling then cuts to 3 s each.
                if (otherRange.getEnd() > range.getEnd() && otherRange.getStart() < range.getEnd())
                    after = juce::jmax (after, range.getEnd() - juce::jmax (otherRange.getStart(), range.getStart()));
            }
        }
    }

    return computeEffectiveFades (range.getLength(), getFadeIn(), getFadeOut(), getAutoCrossfade(), before, after);
}

//==============================================================================
WaveAudioClip::WaveAudioClip (const juce::ValueTree& v, ClipOwner& o, EditItemID id) : AudioClipBase (v, o, id) {}
WaveAudioClip::~WaveAudioClip() { notifyListenersOfDeletion(); }

juce::String WaveAudioClip::getSourceFileReference() const { return state[IDs::source].toString(); }

juce::File WaveAudioClip::getOriginalFile() const
{
    auto ref = getSourceFileReference();

    if (ref.isEmpty())
        return {};

    // The resolver, when set, gets each non-empty reference, absolute paths included, and its
    // answer is final.
    if (edit.filePathResolver)
        return edit.filePathResolver (ref);

    // A juce::File must be built from an absolute path, so a relative reference with no resolver
    // yields an empty File.
    return juce::File::isAbsolutePath (ref) ? juce::File (ref) : juce::File();
}

void WaveAudioClip::setSourceFile (const juce::File& f)
{
    state.setProperty (IDs::source, f.getFullPathName(), nullptr);
}

TimeDuration WaveAudioClip::getSourceLength() const
{
    auto& formats = edit.engine.getAudioFileFormatManager();
    return TimeDuration::fromSeconds (formats.lengths.getLengthInSeconds (getOriginalFile(), formats.readFormatManager));
}

//==============================================================================
static MidiList& sharedEmptyMidiList()
{
    // Shared by all clips that have no sequence to offer, so it has to stay empty: a note added
    // through one clip would appear in the others.
    static MidiList empty;
    return empty;
}

MidiClip::MidiClip (const juce::ValueTree& v, ClipOwner& o, EditItemID id) : Clip (v, o, id) {}

MidiClip::~MidiClip()
{
    notifyListenersOfDeletion();
}

juce::ValueTree MidiClip::getTakesState() const
{
    return state.getChildWithName (IDs::TAKES);
}

// Brings takeLists in line with the children of TAKES, index for index. Lists of takes that still
// exist are carried over rather than rebuilt, so pointers handed out by getTakeSequence survive
// when other takes are added, removed or reordered.
void MidiClip::syncTakes() const
{
    juce::Array<juce::ValueTree> current;
    for (auto child : getTakesState())
        current.add (child);

    // ValueTree equality compares the underlying element, not its contents, so editing notes
    // inside a take does not cause a rebuild.
    if (current == takeStates)
        return;

    juce::OwnedArray<MidiList> lists;

    for (auto& child : current)
    {
        int existing = takeStates.indexOf (child);

        if (existing >= 0 && takeLists[existing] != nullptr)
        {
            // The list and its state are taken out at the same index, which keeps the two old
            // arrays aligned for the next lookup.
            lists.add (takeLists.removeAndReturn (existing));
            takeStates.remove (existing);
        }
        else
        {
            // A child that is no SEQUENCE still takes up a null entry; otherwise later takes would
            // slip to the wrong index.
            lists.add (child.hasType (IDs::SEQUENCE) ? new MidiList (child) : nullptr);
        }
    }

    // After the swap the local array holds the lists whose takes are gone, and deletes them on
    // return.
    takeLists.swapWith (lists);
    takeStates = current;
}

int MidiClip::getNumTakes (bool) const
{
    return getTakesState().getNumChildren();
}

bool MidiClip::hasAnyTakes() const
{
    return getNumTakes (true) > 1;
}

// Null means there is no take at that index; a take without a sequence of its own gives the shared
// empty list instead.
MidiList* MidiClip::getTakeSequence (int index) const
{
    syncTakes();

    if (! juce::isPositiveAndBelow (index, takeLists.size()))
        return nullptr;

    if (auto* list = takeLists[index])
        return list;

    return &sharedEmptyMidiList();
}

int MidiClip::getCurrentTake() const
{
    // The stored index may be stale after takes were removed, so it is limited on reading: 4 with
    // two takes gives 1. With no takes the upper bound is max (0, -1), and the result is 0.
    return juce::jlimit (0, juce::jmax (0, getNumTakes (true) - 1), static_cast<int> (state[IDs::currentTake]));
}

void MidiClip::setCurrentTake (int index)
{
    if (juce::isPositiveAndBelow (index, getNumTakes (true)))
        state.setProperty (IDs::currentTake, index, nullptr);
}

MidiList& MidiClip::getSequence() const
{
    // Without takes the current index is 0, getTakeSequence returns null for it and the shared
    // empty list is used, so callers always get a valid reference.
    if (auto* list = getTakeSequence (getCurrentTake()))
        return *list;

    return sharedEmptyMidiList();
}

void MidiClip::addTake (juce::MidiMessageSequence& sequence, MidiList::NoteAutomationType)
{
    auto takes = getTakesState();

    if (! takes.isValid())
    {
        takes = juce::ValueTree (IDs::TAKES);
        state.appendChild (takes, nullptr);
    }

    auto seqState = MidiList::createSequenceState();
    takes.appendChild (seqState, nullptr);

    // This list is only a temporary way to write into the element. The element lives on in the
    // tree, and syncTakes makes a lasting list for it on the next access.
    MidiList list (seqState);
    list.importMidiSequence (sequence, &edit, getContentStartTime(), nullptr);
    // Has to come after the append, because setCurrentTake ignores an index that does not exist
    // yet.
    setCurrentTake (takes.getNumChildren() - 1);
}

MidiChannel MidiClip::getMidiChannel() const     { return MidiChannel (static_cast<int> (state.getProperty (IDs::channel, 1))); }
void MidiClip::setMidiChannel (MidiChannel c)   { state.setProperty (IDs::channel, c.getChannelNumber(), nullptr); }
bool MidiClip::getSendProgramChanges() const    { return state.getProperty (IDs::sendProgramChange, true); }
void MidiClip::setSendProgramChanges (bool b)   { state.setProperty (IDs::sendProgramChange, b, nullptr); }

BeatPosition MidiClip::getContentStartBeat() const
{
    return edit.tempoSequence.toBeats (getContentStartTime());
}

// The override replaces the clip's own notes for playback only and leaves the state alone.
// Repeated calls return the same list and restart playback just the first time; the reference
// holds until removePlaybackMidiOverride.
MidiList& MidiClip::installPlaybackMidiOverride()
{
    if (playbackOverride == nullptr)
    {
        playbackOverride = std::make_unique<MidiList>();
        playbackOverride->setMidiChannel (getSequence().getMidiChannel());
        edit.restartPlayback();
    }

    return *playbackOverride;
}

void MidiClip::removePlaybackMidiOverride()
{
    if (playbackOverride != nullptr)
    {
        playbackOverride.reset();
        edit.restartPlayback();
    }
}

MidiList& MidiClip::getPlaybackSequence() const
{
    return playbackOverride != nullptr ? *playbackOverride : getSequence();
}

//==============================================================================
ClipOwner::ClipOwner() = default;

ClipOwner::~ClipOwner()
{
    jassert (! following);   // owners call destroyClipOwner() in their destructor
}

static bool isClipElement (const juce::ValueTree& v)
{
    return v.hasType (IDs::AUDIOCLIP) || v.hasType (IDs::MIDICLIP);
}

void ClipOwner::initialiseClipOwner()
{
    following = true;
    getClipOwnerState().addListener (this);
    // Marks the list dirty so that the refresh makes objects for elements already in the tree,
    // which sent no child-added callback.
    clipsDirty = true;
    refreshClips();
}

void ClipOwner::destroyClipOwner()
{
    if (following)
        getClipOwnerState().removeListener (this);

    following = false;

    // Others may still hold references to these clips, so each one must let go of this owner
    // before the list is emptied.
    for (auto* c : clips)
        c->detachFromOwner();

    clips.clear();
}

const juce::ReferenceCountedArray<Clip>& ClipOwner::getClips() const
{
    refreshClips();
    return clips;
}

// Rebuilds the list from the state: each clip element is matched with its existing object, with a
// clip in transit, or else with a new one, and the result is sorted by start. Reusing objects
// keeps pointers and listeners of unchanged clips valid.
void ClipOwner::refreshClips() const
{
    if (! clipsDirty)
        return;

    // Cleared before the walk, so a nested getClips returns the old list rather than recursing,
    // and a change reported meanwhile marks the list dirty again.
    clipsDirty = false;
    auto& self = const_cast<ClipOwner&> (*this);
    auto& ownerState = self.getClipOwnerState();
    auto& edit = getClipOwnerEdit();

    juce::ReferenceCountedArray<Clip> next;

    // The clips there were, by id: comparing every element with every clip made each change
    // to a track of n clips cost n squared.
    std::unordered_map<std::int64_t, Clip*> byId;
    byId.reserve ((size_t) clips.size());
    for (auto* c : clips)
        byId.emplace (c->itemID.getRawID(), c);

    std::unordered_set<Clip*> kept;

    for (auto child : ownerState)
    {
        if (! isClipElement (child))
            continue;

        Clip::Ptr clip;
        // The element is checked as well as the id, because two elements may carry the same id.
        // The map then keeps the first clip, and the slower search by element finds the other.
        if (const auto found = byId.find (EditItemID::fromID (child).getRawID()); found != byId.end() && found->second->state == child)
            clip = found->second;
        else
            for (auto* c : clips)   // an element whose id was changed
                if (c->state == child)
                    clip = c;

        if (clip == nullptr && clipInTransit != nullptr && clipInTransit->state == child)
            clip = clipInTransit;

        if (clip == nullptr)
        {
            auto id = EditItemID::fromID (child);
            // The new id is written into the element, so the next refresh and a saved state find
            // the same one.
            if (! id.isValid())
            {
                id = edit.createNewItemID();
                id.writeID (child, nullptr);
            }

            if (child.hasType (IDs::AUDIOCLIP))
                clip = new WaveAudioClip (child, self, id);
            else
                clip = new MidiClip (child, self, id);
        }

        clip->setOwner (self);
        kept.insert (clip.get());
        next.add (clip);
    }

    // Clips whose elements have left the tree are detached while the old list still holds them;
    // the last references here go when next is destroyed after the swap.
    for (auto* old : clips)
        if (kept.count (old) == 0)
            old->detachFromOwner();

    // Track order: ascending start, ties keep state order.
    std::stable_sort (next.begin(), next.end(), [] (Clip* a, Clip* b) { return a->getPosition().getStart() < b->getPosition().getStart(); });
    clips.swapWith (next);
}

Clip* ClipOwner::findClipForID (EditItemID id) const
{
    for (auto* c : getClips())
        if (c->itemID == id)
            return c;
    return nullptr;
}

Clip* ClipOwner::findClipForState (const juce::ValueTree& v) const
{
    for (auto* c : getClips())
        if (c->state == v)
            return c;
    return nullptr;
}

void ClipOwner::valueTreePropertyChanged (juce::ValueTree& v, const juce::Identifier& property)
{
    // Listeners also hear about changes deeper in the tree, hence the parent test. The list is
    // only marked, so moving many clips costs one sort at the next getClips.
    if (property == IDs::start && isClipElement (v) && v.getParent() == const_cast<ClipOwner*> (this)->getClipOwnerState())
        clipsDirty = true;
}

void ClipOwner::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child)
{
    if (parent == getClipOwnerState() && isClipElement (child))
    {
        // A clip appended to an owner whose list is current (a session's regions, made one
        // after another) joins the list where the full refresh would put it: the walk and
        // sort of every clip are spared.
        if (! clipsDirty && parent.getChild (parent.getNumChildren() - 1) == child)
        {
            addAppendedClip (child);
            return;
        }

        clipsDirty = true;
        // A child inserted between others, or added while the list is dirty, takes the full walk.
        refreshClips();   // ids are assigned now, synchronously
    }
}

// Does for one element what refreshClips does for all. It relies on the list being current and on
// the element being the last child, both checked by the caller.
void ClipOwner::addAppendedClip (juce::ValueTree& child)
{
    Clip::Ptr clip;
    if (clipInTransit != nullptr && clipInTransit->state == child)
    {
        clip = clipInTransit;
    }
    else
    {
        auto id = EditItemID::fromID (child);
        if (! id.isValid())
        {
            id = getClipOwnerEdit().createNewItemID();
            id.writeID (child, nullptr);
        }

        if (child.hasType (IDs::AUDIOCLIP))
            clip = new WaveAudioClip (child, *this, id);
        else
            clip = new MidiClip (child, *this, id);
    }

    clip->setOwner (*this);

    // Last in state order: after every clip that starts at or before it.
    const auto start = clip->getPosition().getStart();
    // upper_bound places the clip behind those with an equal start, just as the stable sort would
    // for the last element. With starts 0, 4, 4, 8 a new clip at 4 goes to index 3.
    const auto later = std::upper_bound (clips.begin(), clips.end(), start, [] (TimePosition t, Clip* c) { return t < c->getPosition().getStart(); });
    clips.insert (static_cast<int> (later - clips.begin()), clip.get());
}

void ClipOwner::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int)
{
    if (parent == getClipOwnerState() && isClipElement (child))
    {
        clipsDirty = true;
        // Refreshing at once detaches the removed clip before the removing call returns, which
        // moveTo needs before it appends the element elsewhere.
        refreshClips();
    }
}

void ClipOwner::valueTreeChildOrderChanged (juce::ValueTree& parent, int, int)
{
    if (parent == getClipOwnerState())
        clipsDirty = true;
}

//==============================================================================
static bool ownerIsFull (ClipOwner& owner)
{
    return owner.getClips().size() >= owner.getClipOwnerEdit().engine.getEngineBehaviour().getEditLimits().maxClipsInTrack;
}

WaveAudioClip::Ptr insertWaveClip (ClipOwner& owner, const juce::String& name, const juce::File& file,
                                   ClipPosition position, DeleteExistingClips deleteExisting)
{
    // Walks a copy of the list, since each removal changes the owner's own. It runs before the
    // limit check, so clips removed here make room for the new one.
    if (deleteExisting == DeleteExistingClips::yes)
        for (auto* c : juce::ReferenceCountedArray<Clip> (owner.getClips()))
            if (c->getEditTimeRange().overlaps (position.time))
                c->removeFromParent();

    if (ownerIsFull (owner))
        return {};

    auto& edit = owner.getClipOwnerEdit();
    juce::ValueTree v (IDs::AUDIOCLIP);
    // The element is filled in before it joins the tree, because the append makes the clip object
    // at once and reads id and start to place it.
    edit.createNewItemID().writeID (v, nullptr);
    v.setProperty (IDs::name, name, nullptr);
    v.setProperty (IDs::source, file.getFullPathName(), nullptr);
    v.setProperty (IDs::start, position.getStart().inSeconds(), nullptr);
    v.setProperty (IDs::length, position.getLength().inSeconds(), nullptr);
    v.setProperty (IDs::offset, position.getOffset().inSeconds(), nullptr);
    owner.getClipOwnerState().appendChild (v, nullptr);

    return dynamic_cast<WaveAudioClip*> (owner.findClipForState (v));
}

MidiClip::Ptr insertMIDIClip (ClipOwner& owner, const juce::String& name, TimeRange range)
{
    if (ownerIsFull (owner))
        return {};

    auto& edit = owner.getClipOwnerEdit();
    juce::ValueTree v (IDs::MIDICLIP);
    edit.createNewItemID().writeID (v, nullptr);
    v.setProperty (IDs::name, name, nullptr);
    v.setProperty (IDs::start, range.getStart().inSeconds(), nullptr);
    v.setProperty (IDs::length, range.getLength().inSeconds(), nullptr);
    v.setProperty (IDs::offset, 0.0, nullptr);
    v.setProperty (IDs::currentTake, 0, nullptr);

    // A new clip starts with one empty take, so getSequence has a real list to edit instead of the
    // shared empty one.
    juce::ValueTree takes (IDs::TAKES);
    takes.appendChild (MidiList::createSequenceState(), nullptr);
    v.appendChild (takes, nullptr);
    owner.getClipOwnerState().appendChild (v, nullptr);

    return dynamic_cast<MidiClip*> (owner.findClipForState (v));
}

// Cuts a MIDI clip in two and returns the right half; the given clip stays as the left half.
// Returns null for other clips, for a clip without an owner and for a time that is not strictly
// inside, as either half would then be empty.
MidiClip::Ptr split (Clip& clip, TimePosition time)
{
    auto* midiClip = dynamic_cast<MidiClip*> (&clip);
    auto* owner = clip.getParent();
    auto pos = clip.getPosition();

    if (midiClip == nullptr || owner == nullptr || ! (time > pos.getStart() && time < pos.getEnd()))
        return {};

    auto& edit = clip.edit;

    // The right clip is a copy of the whole element (program properties included)
    // with its own id; both keep the same content origin, so notes keep their times.
    auto rightState = clip.state.createCopy();
    edit.createNewItemID().writeID (rightState, nullptr);
    // For a clip at 2..10 s with offset 1 split at 5, the right half gets start 5, length 5 and
    // offset 1 + 3 = 4, and the left keeps its start and offset with length 3.
    rightState.setProperty (IDs::start, time.inSeconds(), nullptr);
    rightState.setProperty (IDs::length, (pos.getEnd() - time).inSeconds(), nullptr);
    rightState.setProperty (IDs::offset, (pos.getOffset() + (time - pos.getStart())).inSeconds(), nullptr);

    // Event positions are compared as beats from the content start, so the split time is converted
    // to the same scale.
    const auto splitBeat = (edit.tempoSequence.toBeats (time) - midiClip->getContentStartBeat()).inBeats();

    // Each note lives in exactly one of the two clips: before the split on the left,
    // from the split on in the right.
    auto leftTakes = clip.state.getChildWithName (IDs::TAKES);
    auto rightTakes = rightState.getChildWithName (IDs::TAKES);

    for (int t = 0; t < leftTakes.getNumChildren(); ++t)
    {
        auto left = leftTakes.getChild (t);
        auto right = rightTakes.getChild (t);

        // Both takes begin as identical copies, so index i means the same event in each. Going
        // backwards keeps that true, since a removal shifts only the higher indices already dealt
        // with.
        for (int i = left.getNumChildren(); --i >= 0;)
        {
            auto event = left.getChild (i);
            // Other kinds of children are not divided and stay in both halves.
            if (! event.hasType (IDs::NOTE) && ! event.hasType (IDs::CONTROL))
                continue;

            const bool onRight = static_cast<double> (event[IDs::b]) >= splitBeat;
            (onRight ? left : right).removeChild (i, nullptr);
        }
    }

    clip.state.setProperty (IDs::length, (time - pos.getStart()).inSeconds(), nullptr);
    // Placed right behind the left half in state order. The owner makes the clip object during
    // this call, so the lookup below finds it.
    owner->getClipOwnerState().addChild (rightState, owner->getClipOwnerState().indexOf (clip.state) + 1, nullptr);
    return dynamic_cast<MidiClip*> (owner->findClipForState (rightState));
}

juce::ReferenceCountedArray<Clip> deleteRegion (Clip& clip, TimeRange range)
{
    juce::ReferenceCountedArray<Clip> created;
    auto pos = clip.getPosition();

    if (! range.overlaps (pos.time))
        return created;

    const bool coversStart = range.getStart() <= pos.getStart();
    const bool coversEnd = range.getEnd() >= pos.getEnd();

    if (coversStart && coversEnd)
    {
        // The owner lets go of the clip here, so it may no longer exist afterwards; nothing below
        // touches it.
        clip.removeFromParent();
    }
    else if (coversStart)
    {
        clip.setStart (range.getEnd(), true, false);
    }
    else if (coversEnd)
    {
        clip.setLength (range.getStart() - pos.getStart(), true);
    }
    else
    {
        Clip::Ptr right;

        if (clip.isMidi())
        {
            // Splits at the end of the range, which leaves the deleted stretch at the tail of the
            // left clip; setLength below then trims it off.
            right = split (clip, range.getEnd()).get();
        }
        else if (auto* owner = clip.getParent())
        {
            // Audio needs no events divided: a copy of the element with a later start and a larger
            // offset plays the rest of the same source.
            auto rightState = clip.state.createCopy();
            clip.edit.createNewItemID().writeID (rightState, nullptr);
            rightState.setProperty (IDs::start, range.getEnd().inSeconds(), nullptr);
            rightState.setProperty (IDs::length, (pos.getEnd() - range.getEnd()).inSeconds(), nullptr);
            rightState.setProperty (IDs::offset, (pos.getOffset() + (range.getEnd() - pos.getStart())).inSeconds(), nullptr);
            owner->getClipOwnerState().addChild (rightState, owner->getClipOwnerState().indexOf (clip.state) + 1, nullptr);
            right = owner->findClipForState (rightState);
        }

        // Uses the position read at the top, whose start is still right because neither branch
        // moves the left clip's start.
        clip.setLength (range.getStart() - pos.getStart(), true);

        if (right != nullptr)
            created.add (right);
    }

    return created;
}
} // namespace audioengine
