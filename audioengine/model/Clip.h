#pragma once

#include "audioengine/model/EditItemID.h"
#include "audioengine/model/MidiList.h"
#include "audioengine/model/Selectable.h"
#include "audioengine/model/Time.h"

#include <juce_data_structures/juce_data_structures.h>

#include <memory>
#include <optional>

namespace juce
{
class Colour; // juce_graphics, included by the sources that use colours
}

namespace audioengine
{
class Edit;
class ClipTrack;
class ClipOwner;
class Track;
class PluginList;

/** The fade lengths a clip plays with. */
struct EffectiveFades
{
    TimeDuration in, out;
};

/** Fade rule: with auto-crossfade on, a fade next to an overlapping neighbour takes
    the overlap's length; otherwise the set lengths apply, both scaled down by
    length / (in + out) when together they would not fit in the clip. Negative
    inputs count as 0. */
EffectiveFades computeEffectiveFades (TimeDuration clipLength, TimeDuration fadeIn, TimeDuration fadeOut,
                                      bool autoCrossfade, TimeDuration overlapBefore, TimeDuration overlapAfter) noexcept;

/** Linear fade-in gain at `t` seconds into a fade of `length` (fade-outs use 1 - x):
    paired halves of a crossfade sum to exactly 1. */
inline float linearFadeGain (double t, double length) noexcept
{
    if (length <= 0.0) return 1.0f;
    if (t <= 0.0) return 0.0f;
    if (t >= length) return 1.0f;
    return static_cast<float> (t / length);
}

/** A clip: a view over one AUDIOCLIP or MIDICLIP element of a track. */
class Clip : public juce::ReferenceCountedObject,
             public Selectable,
             protected juce::ValueTree::Listener
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<Clip>;
    using Array = juce::ReferenceCountedArray<Clip>;

    Clip (const juce::ValueTree&, ClipOwner&, EditItemID);
    ~Clip() override;

    Edit& edit;
    juce::ValueTree state;
    const EditItemID itemID;

    ClipOwner* getParent() const { return owner; }
    Track* getTrack() const;
    ClipTrack* getClipTrack() const;

    juce::String getName() const;
    void setName (const juce::String&);
    juce::String getSelectableDescription() override { return getName(); }
    juce::Colour getColour() const;
    void setColour (juce::Colour);
    bool isMuted() const;
    void setMuted (bool);

    /** Exactly what was set, compared exactly. */
    ClipPosition getPosition() const;
    void setPosition (ClipPosition);
    void setStart (TimePosition, bool preserveSync, bool keepLength);
    void setLength (TimeDuration, bool preserveSync);
    void setOffset (TimeDuration);
    TimeRange getEditTimeRange() const { return getPosition().time; }

    /** Moves the element to another owner (its tree moves with everything in it). */
    void moveTo (ClipOwner&);
    void removeFromParent();

    bool isLooping() const;
    void setLoopRange (TimeRange);
    void disableLooping();
    TimePosition getLoopStart() const;
    TimeDuration getLoopLength() const;
    TimeRange getLoopRange() const;

    /** Clip plug-ins are not supported: always empty. */
    PluginList* getPluginList() const { return nullptr; }

    /** No asynchronous clip updates exist, so there is never anything to flush. */
    void applyPendingUpdates() {}

    virtual bool isMidi() const { return false; }
    virtual void flushStateToValueTree() {}

    /** Called by the owner when the element left its tree. */
    void detachFromOwner() { owner = nullptr; }
    void setOwner (ClipOwner& o) { owner = &o; }

protected:
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override {}

private:
    ClipOwner* owner;
    JUCE_DECLARE_NON_COPYABLE (Clip)
};

/** Shared state of audio clips: gain, fades, auto-crossfade, tempo/pitch flags. */
class AudioClipBase : public Clip
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<AudioClipBase>;

    using Clip::Clip;

    float getGainDB() const;
    void setGainDB (float);
    float getGain() const { return juce::Decibels::decibelsToGain (getGainDB(), -100.0f); }

    TimeDuration getFadeIn() const;
    TimeDuration getFadeOut() const;
    bool setFadeIn (TimeDuration);
    bool setFadeOut (TimeDuration);

    bool getAutoCrossfade() const;
    void setAutoCrossfade (bool);

    /** The fades playback uses (see computeEffectiveFades). */
    EffectiveFades getEffectiveFades() const;

    bool getAutoTempo() const;
    void setAutoTempo (bool);
    bool getAutoPitch() const;
    void setAutoPitch (bool);
};

/** An audio clip playing a file. */
class WaveAudioClip : public AudioClipBase
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<WaveAudioClip>;

    WaveAudioClip (const juce::ValueTree&, ClipOwner&, EditItemID);
    ~WaveAudioClip() override;

    juce::File getOriginalFile() const;
    /** The same file: the engine makes no proxies. */
    juce::File getAudioFile() const { return getOriginalFile(); }
    juce::String getSourceFileReference() const;
    void setSourceFile (const juce::File&);

    /** Length of the source file as it is now (0 for a missing or unreadable file). */
    TimeDuration getSourceLength() const;
};

/** A MIDI clip: takes of MIDI lists (SEQUENCE elements under TAKES), the current
    take, a MIDI channel and an optional playback-only replacement list. */
class MidiClip : public Clip
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<MidiClip>;

    MidiClip (const juce::ValueTree&, ClipOwner&, EditItemID);
    ~MidiClip() override;

    bool isMidi() const override { return true; }

    /** The current take's list, or a shared empty list when there is none. */
    MidiList& getSequence() const;
    /** True when the clip holds more than one take. */
    bool hasAnyTakes() const;
    int getNumTakes (bool includeComps) const;
    /** The list of take `index` (an empty list for an empty slot). */
    MidiList* getTakeSequence (int index) const;
    int getCurrentTake() const;
    void setCurrentTake (int);
    /** Appends a take made from a sequence in clip-relative seconds and makes it current. */
    void addTake (juce::MidiMessageSequence&, MidiList::NoteAutomationType);

    MidiChannel getMidiChannel() const;
    void setMidiChannel (MidiChannel);

    /** Whether program changes of the track are sent ("send program changes from track"). */
    bool getSendProgramChanges() const;
    void setSendProgramChanges (bool);

    /** No selection is kept by the engine. */
    void* getSelectedEvents() const { return nullptr; }
    /** Groove templates are not supported. */
    juce::String getGrooveTemplate() const { return {}; }

    /** The edit time of list beat 0: the clip start minus its offset. */
    TimePosition getContentStartTime() const { return getPosition().getStart() - getPosition().getOffset(); }
    BeatPosition getContentStartBeat() const;

    /** A playback-only list that replaces the current take while installed; not saved.
        Installing takes over the current take's MIDI channel. Both ask for a rebuild. */
    MidiList& installPlaybackMidiOverride();
    void removePlaybackMidiOverride();
    bool hasPlaybackMidiOverride() const { return playbackOverride != nullptr; }
    /** The list playback uses: the override when installed, else the current take. */
    MidiList& getPlaybackSequence() const;

private:
    juce::ValueTree getTakesState() const;
    mutable juce::OwnedArray<MidiList> takeLists;
    mutable juce::Array<juce::ValueTree> takeStates;
    std::unique_ptr<MidiList> playbackOverride;

    void syncTakes() const;
};

/** Something that holds clips (audio tracks). */
class ClipOwner : private juce::ValueTree::Listener
{
public:
    ClipOwner();
    ~ClipOwner() override;

    /** Clips in track order: ascending start, ties in state order. */
    const juce::ReferenceCountedArray<Clip>& getClips() const;
    virtual juce::ValueTree& getClipOwnerState() = 0;
    virtual Edit& getClipOwnerEdit() const = 0;
    virtual Track* getClipOwnerTrack() = 0;

    Clip* findClipForID (EditItemID) const;
    Clip* findClipForState (const juce::ValueTree&) const;

protected:
    /** Starts following the owner's tree; call once the state exists. */
    void initialiseClipOwner();
    void destroyClipOwner();

private:
    mutable juce::ReferenceCountedArray<Clip> clips;
    mutable bool clipsDirty = true;
    bool following = false;

    void refreshClips() const;
    void addAppendedClip (juce::ValueTree& child);
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override;
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override;
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override;
};

enum class DeleteExistingClips { no, yes };

/** Adds a wave clip (a missing or empty file is allowed: it plays silence). With
    DeleteExistingClips::no, overlapping clips are left alone. Null on failure (the
    track is full). */
WaveAudioClip::Ptr insertWaveClip (ClipOwner&, const juce::String& name, const juce::File&, ClipPosition, DeleteExistingClips);

/** Adds an empty MIDI clip with one take over the range. */
MidiClip::Ptr insertMIDIClip (ClipOwner&, const juce::String& name, TimeRange);

/** Splits a MIDI clip at `time` (strictly inside it): the clip ends there and a new
    clip takes the rest, with the notes starting at or after the split moved over
    (trees copied with their ids). Null when not split. */
MidiClip::Ptr split (Clip&, TimePosition);

/** Removes `range` from a clip: removes it, trims its head or tail, or splits it in
    two. Returns the clips created (the right piece of a middle cut). */
juce::ReferenceCountedArray<Clip> deleteRegion (Clip&, TimeRange);
} // namespace audioengine
