#pragma once

#include "audioengine/model/Clip.h"
#include "audioengine/model/EditItemID.h"
#include "audioengine/model/InputDevice.h"
#include "audioengine/model/LiveMidiQueue.h"
#include "audioengine/model/MidiControllerSet.h"
#include "audioengine/model/MidiMessageArray.h"
#include "audioengine/model/PluginList.h"
#include "audioengine/model/Selectable.h"
#include "audioengine/model/TrackOutput.h"

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <memory>

namespace audioengine
{
class Edit;
class VolumeAndPanPlugin;
class TrackList;

/** A track: a view over one track element (TRACK, FOLDERTRACK, AUTOMATIONTRACK,
    MASTERTRACK). Mute, solo and isolate are plain properties the audio side reads as
    flags; they never rebuild the graph. */
class Track : public juce::ReferenceCountedObject,
              public Selectable
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<Track>;
    using Array = juce::ReferenceCountedArray<Track>;

    Track (Edit&, const juce::ValueTree&);
    ~Track() override;

    Edit& edit;
    juce::ValueTree state;
    const EditItemID itemID;
    PluginList pluginList;

    juce::String getName() const;
    void setName (const juce::String&);
    juce::String getSelectableDescription() override { return getName(); }
    /** 32-bit ARGB; alpha 0 means none. */
    juce::Colour getColour() const;
    void setColour (juce::Colour);

    virtual bool isMasterTrack() const { return false; }
    virtual bool isAudioTrack() const { return false; }
    virtual bool isFolderTrack() const { return false; }
    virtual bool isAutomationTrack() const { return false; }
    bool isPartOfSubmix() const { return false; }

    /** The track folder this track sits in, or null. */
    Track* getParentTrack() const;
    /** Child tracks of a folder. */
    TrackList* getSubTrackList() const { return subTracks.get(); }

    bool isMuted (bool includeMutingByDestination) const;
    void setMute (bool);
    bool isSolo (bool includeIndirectSolo) const;
    void setSolo (bool);
    bool isSoloIsolate (bool includeIndirectSoloIsolate) const;
    void setSoloIsolate (bool);
    /** Audibility under the mute/solo rules (see the design note). */
    bool isTrackAudible (bool areAnyTracksSolo) const;

    /** The audibility the audio side reads (updated by Edit::updateMuteSoloStatuses). */
    bool isAudibleForPlayback() const noexcept { return audibleFlag.load (std::memory_order_relaxed); }
    void setAudibleForPlayback (bool a) noexcept { audibleFlag.store (a, std::memory_order_relaxed); }

    juce::ReferenceCountedArray<Plugin> getAllPlugins() const { return pluginList.getPlugins(); }
    void flushStateToValueTree();

    /** Called once the track is in its Edit's list (lists follow the tree from here on). */
    virtual void initialise();

    /** Set by the transport while a recording to this track silences its own content (the
        live graph reads it every block; no rebuild). */
    std::atomic<bool> contentsMutedWhileRecording { false };

protected:
    std::unique_ptr<TrackList> subTracks;

private:
    std::atomic<bool> audibleFlag { true };
};

/** A track that holds clips. */
class ClipTrack : public Track, public ClipOwner
{
public:
    ClipTrack (Edit&, const juce::ValueTree&);
    ~ClipTrack() override;

    juce::ValueTree& getClipOwnerState() override { return state; }
    Edit& getClipOwnerEdit() const override { return edit; }
    Track* getClipOwnerTrack() override { return this; }

    void initialise() override;
};

/** An audio track (also used as a bus): clips, a plug-in list and an output. */
class AudioTrack : public ClipTrack
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<AudioTrack>;

    AudioTrack (Edit&, const juce::ValueTree&);
    ~AudioTrack() override;

    bool isAudioTrack() const override { return true; }

    /** The first volume plug-in of the list, or null. */
    VolumeAndPanPlugin* getVolumePlugin() const;
    TrackOutput& getOutput() { return output; }
    const TrackOutput& getOutput() const { return output; }

    /** The track's own inputs, which other tracks can take: its final output as a stereo
        audio input (device id "trackwave:<item id>") and a MIDI input ("trackmidi:<item id>").
        No route carries MIDI between tracks, so the MIDI one can be targeted but stays silent.
        Shared so that a live instance can keep its device past the track's deletion. */
    const std::shared_ptr<WaveInputDevice>& getWaveInputDevice() const noexcept { return waveInputDevice; }
    const std::shared_ptr<MidiInputDevice>& getMidiInputDevice() const noexcept { return midiInputDevice; }

    /** Queues a message for the track's plug-ins at the next block. Any thread (the
        keyboard on the message thread, MIDI inputs on theirs); never allocates or locks. A
        full queue drops the message and counts it. */
    void injectLiveMidiMessage (const juce::MidiMessage&, MidiMessageArray::MPESourceID) noexcept;
    /** Any thread: live messages dropped so far. */
    std::int64_t getNumDroppedLiveMidiMessages() const noexcept { return liveMidi.getNumDropped(); }
    /** Audio side: moves the queued messages into `dest` (timestamp 0). */
    void drainLiveMidiMessages (MidiMessageArray& dest) noexcept;

    /** Merges a sequence (edit seconds) into the MIDI clip under its start, or a new
        clip over the sequence's range. Returns false when nothing was merged. */
    bool mergeInMidiSequence (juce::MidiMessageSequence, TimePosition editTimeOfSequenceZero, MidiClip* preferredClip);

    /** Message thread: the channels and controllers the track's MIDI clips have played in
        any graph built so far (the graph builder adds to it), so a controller whose events
        were removed since is still reset when playback starts. */
    MidiControllerSet midiControllersPlayed;

private:
    TrackOutput output;
    const std::shared_ptr<WaveInputDevice> waveInputDevice;
    const std::shared_ptr<MidiInputDevice> midiInputDevice;

    LiveMidiQueue liveMidi;
};

/** A container of tracks (no audio of its own here). */
class FolderTrack : public Track
{
public:
    FolderTrack (Edit&, const juce::ValueTree&);
    ~FolderTrack() override;
    bool isFolderTrack() const override { return true; }
    void initialise() override;
};

/** An automation track: an element only. */
class AutomationTrack : public Track
{
public:
    using Track::Track;
    bool isAutomationTrack() const override { return true; }
};

/** The master track; its plug-in list is MASTERPLUGINS. */
class MasterTrack : public Track
{
public:
    MasterTrack (Edit&, const juce::ValueTree&);
    ~MasterTrack() override;
    bool isMasterTrack() const override { return true; }
    void initialise() override;
};

/** The tracks under one parent element (the Edit or a folder), in tree order. */
class TrackList : private juce::ValueTree::Listener
{
public:
    TrackList (Edit&, const juce::ValueTree& parent);
    ~TrackList() override;

    static bool isTrack (const juce::ValueTree&);
    static bool isTrack (const juce::Identifier&);
    /** MASTERTRACK, TEMPOTRACK, MARKERTRACK, CHORDTRACK and ARRANGERTRACK. */
    static bool isFixedTrack (const juce::ValueTree&);

    int size() const { return tracks.size(); }
    Track* operator[] (int i) const { return tracks[i].get(); }
    Track* const* begin() const { return tracks.begin(); }
    Track* const* end() const { return tracks.end(); }
    const juce::ReferenceCountedArray<Track>& getTracks() const { return tracks; }

    Track* findTrackForState (const juce::ValueTree&) const;

    /** Depth-first visit; stop by returning false. */
    bool visitAllRecursive (const std::function<bool (Track&)>&) const;

    void refresh();

    /** While it lives, a list that finds the track's element adopts the track object
        instead of making a new one (a move between parents keeps the track's identity). */
    struct ScopedTransit
    {
        explicit ScopedTransit (Track&);
        ~ScopedTransit();
        Track::Ptr track;
    };

private:
    Edit& edit;
    juce::ValueTree parent;
    juce::ReferenceCountedArray<Track> tracks;

    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override;
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override;
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override;
};

/** Where a new or moved track goes: under `parent` (the Edit when invalid), after
    `preceding` (first when invalid). */
struct TrackInsertPoint
{
    TrackInsertPoint (EditItemID parentTrack, EditItemID precedingTrack) : parentTrackID (parentTrack), precedingTrackID (precedingTrack) {}
    TrackInsertPoint (Track* parent, Track* preceding);

    static TrackInsertPoint getEndOfTracks (Edit&);

    EditItemID parentTrackID, precedingTrackID;
};

//==============================================================================
/** Every track, depth-first in tree order (the index of render track masks). */
juce::Array<Track*> getAllTracks (const Edit&);
/** Audio tracks, recursively, in Edit order. */
juce::Array<AudioTrack*> getAudioTracks (const Edit&);
Track* findTrackForID (const Edit&, EditItemID);
AudioTrack* findAudioTrackForID (const Edit&, EditItemID);
Track* getTrackContainingPlugin (const Edit&, const Plugin*);
/** Every plug-in in a list of the Edit (master list included), plus the master
    volume plug-in when asked. */
juce::Array<Plugin*> getAllPlugins (const Edit&, bool includeMasterVolume);

template <typename TrackType>
juce::Array<TrackType*> getTracksOfType (const Edit& edit, bool recursive);
} // namespace audioengine
