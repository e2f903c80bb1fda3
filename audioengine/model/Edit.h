#pragma once

#include "audioengine/model/AutomatableParameter.h"
#include "audioengine/model/EditItemID.h"
#include "audioengine/model/Identifiers.h"
#include "audioengine/model/PluginCache.h"
#include "audioengine/model/TempoSequence.h"
#include "audioengine/model/Track.h"
#include "audioengine/model/TransportControl.h"
#include "audioengine/model/VolumeAndPanPlugin.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

namespace audioengine
{
class Engine;
class EditInputDevices;
class SelectionManager;

/** Turns reading and writing of automation on and off for an Edit. */
class AutomationRecordManager : public juce::ChangeBroadcaster
{
public:
    bool isReadingAutomation() const noexcept { return reading.load(); }
    void setReadingAutomation (bool);
    bool isWritingAutomation() const noexcept { return writing.load(); }
    void setWritingAutomation (bool);

private:
    std::atomic<bool> reading { true }, writing { false };
};

/** Told of every notified parameter change. Keeps the last one for whoever asks. */
class ParameterChangeHandler
{
public:
    void parameterChanged (AutomatableParameter&, bool fromAutomation);

    AutomatableParameter::Ptr getLastChangedParameter() const { return lastParameter; }
    std::int64_t getNumChanges() const { return numChanges; }

    /** Drops any reference to the plug-in's parameters (the plug-in is going away). */
    void forgetParametersOf (const Plugin&);

private:
    AutomatableParameter::Ptr lastParameter;
    std::int64_t numChanges = 0;
};

/** An Edit: one juce::ValueTree (EDIT) with thin typed views that follow it
    synchronously. Everything here runs on the message thread. */
class Edit : private juce::ValueTree::Listener
{
public:
    enum EditRole
    {
        forEditing = 0,
        forRendering = 1
    };

    /** Progress of a load; not used by this engine beyond being accepted. */
    struct LoadContext
    {
        std::atomic<float> progress { 0.0f };
        std::atomic<bool> completed { false }, shouldExit { false };
    };

    struct Options
    {
        Engine& engine;
        juce::ValueTree editState;
        ProjectItemID editProjectItemID;
        EditRole role = forEditing;
        int numUndoLevelsToStore = 30;
        std::function<juce::File()> editFileRetriever;
        std::function<juce::File (const juce::String&)> filePathResolver;
        LoadContext* loadContext = nullptr;
    };

    /** A new Edit over the given tree (an empty one when invalid); null when the tree
        is not an EDIT element. */
    static std::unique_ptr<Edit> createEdit (Options);

    /** The tree of a new, empty Edit: one 120 bpm tempo, one 4/4 signature, the
        master track, master plug-ins and master volume at 0 dB. */
    static juce::ValueTree createEmptyEditState (ProjectItemID);

    explicit Edit (Options);
    ~Edit() override;

    Engine& engine;
    juce::ValueTree state;
    TempoSequence tempoSequence;
    std::function<juce::File()> editFileRetriever;
    std::function<juce::File (const juce::String&)> filePathResolver;

    EditRole getEditRole() const { return role; }
    bool shouldPlay() const { return role == forEditing; }
    ProjectItemID getProjectItemID() const { return projectItemID; }
    juce::File getEditFile() const { return editFileRetriever ? editFileRetriever() : juce::File(); }

    juce::UndoManager& getUndoManager() { return undoManager; }
    /** Null when the Edit keeps no undo history. */
    juce::UndoManager* getUndoManagerIfEnabled() { return numUndoLevels > 0 ? &undoManager : nullptr; }

    TransportControl& getTransport() const { return *transportControl; }
    PluginCache& getPluginCache() { return *pluginCache; }
    bool hasPluginCache() const noexcept { return pluginCache != nullptr; }
    AutomationRecordManager& getAutomationRecordManager() { return automationRecordManager; }
    ParameterChangeHandler& getParameterChangeHandler() { return parameterChangeHandler; }
    /** The Edit's use of input devices (state under INPUTDEVICES, made on first use). */
    EditInputDevices& getEditInputDevices();

    //==============================================================================
    TrackList& getTrackList() const { return *trackList; }
    MasterTrack* getMasterTrack() const;
    PluginList& getMasterPluginList() const;
    VolumeAndPanPlugin::Ptr getMasterVolumePlugin() const { return masterVolumePlugin; }

    /** Unique within this Edit (a new Edit may reuse numbers). */
    EditItemID createNewItemID();
    /** True when an element of the Edit or a live plug-in carries this id. */
    bool isItemIDInUse (EditItemID) const;

    /** Adds an audio track with the default plug-ins "volume" then "level". Null when
        the track limit is reached. */
    AudioTrack::Ptr insertNewAudioTrack (TrackInsertPoint, SelectionManager*);
    Track::Ptr insertTrack (const juce::ValueTree& trackState, TrackInsertPoint);
    void moveTrack (Track::Ptr, TrackInsertPoint);
    /** Removes the track (and anything routed to it is routed to the default output). */
    void deleteTrack (Track*);

    void visitAllTracksRecursive (const std::function<bool (Track&)>&) const;

    //==============================================================================
    bool isRendering() const noexcept { return renderCount.load() > 0; }

    /** Marks the Edit as rendering while it lives (counted). */
    struct ScopedRenderStatus
    {
        explicit ScopedRenderStatus (Edit&);
        ~ScopedRenderStatus();
        Edit& edit;
        JUCE_DECLARE_NON_COPYABLE (ScopedRenderStatus)
    };

    /** End of the last clip. */
    TimeDuration getLength() const;

    /** Writes every plug-in's and track's cached state into the tree. */
    void flushState();

    /** A rebuild request. */
    void restartPlayback() { getTransport().editHasChanged(); }

    /** Recomputes every track's audibility flag from mute, solo and isolate. */
    void updateMuteSoloStatuses();
    bool areAnyTracksSolo() const;

    void setLowLatencyMonitoring (bool enabled, const juce::Array<EditItemID>& pluginsToBypass);
    bool getLowLatencyMonitoring() const { return lowLatencyMonitoring; }
    const juce::Array<EditItemID>& getLowLatencyDisabledPlugins() const { return lowLatencyDisabledPlugins; }

    //==============================================================================
    /** The marker renewed on every significant change: a 64-bit hexadecimal text. */
    juce::String getLastSignificantChange() const { return state[IDs::lastSignificantChange].toString(); }
    /** Renews the marker now (also called by Plugin::changed). */
    void markAsChanged();

    /** Groups the changes of one command (thousands of notes, say): while one lives, the
        change marker is renewed once, when the outermost batch ends, and the playback graph
        is asked for at most once. Reads of the marker inside a batch may see the old value.
        Message thread; batches nest. */
    class ChangeBatch
    {
    public:
        explicit ChangeBatch (Edit&);
        ~ChangeBatch();

    private:
        Edit& edit;
        JUCE_DECLARE_NON_COPYABLE (ChangeBatch)
    };

    //==============================================================================
    juce::CachedValue<bool> clickTrackEnabled, clickTrackEmphasiseBars;
    /** Linear gain of the click, 0..1 (default 0.7). */
    juce::CachedValue<float> clickTrackGain;
    bool isClickTrackEnabled() const { return clickTrackEnabled.get(); }
    void setClickTrackEnabled (bool e) { clickTrackEnabled = e; }
    float getClickTrackVolume() const { return clickTrackGain.get(); }
    void setClickTrackVolume (float gain);

    enum class CountIn { none = 0, oneBar = 1 };
    /** Read from and written to the engine's settings; the Edit keeps no copy. */
    CountIn getCountInMode() const;
    void setCountInMode (CountIn);
    /** The first time signature's numerator for one bar, else 0. */
    int getNumCountInBeats() const;

    //==============================================================================
    /** Called by views when their elements change in ways the graph depends on. */
    void treeChangeNeedsRebuild()
    {
        if (changeBatchDepth > 0)
            rebuildAskedInBatch = true;
        getTransport().editHasChanged();
    }

private:
    EditRole role;
    ProjectItemID projectItemID;
    int numUndoLevels;
    juce::UndoManager undoManager;
    std::unique_ptr<PluginCache> pluginCache;
    std::unique_ptr<TransportControl> transportControl;
    std::unique_ptr<TrackList> trackList;
    VolumeAndPanPlugin::Ptr masterVolumePlugin;
    AutomationRecordManager automationRecordManager;
    ParameterChangeHandler parameterChangeHandler;
    std::unique_ptr<EditInputDevices> editInputDevices;
    std::atomic<int> renderCount { 0 };
    std::int64_t nextItemID = 1;
    std::uint64_t changeCounter = 0;
    bool writingChangeMarker = false;
    int changeBatchDepth = 0;
    bool changedInBatch = false, rebuildAskedInBatch = false;
    bool lowLatencyMonitoring = false;
    juce::Array<EditItemID> lowLatencyDisabledPlugins;

    void initialiseState();
    void noteItemIDsIn (const juce::ValueTree&);
    void treeChanged (const juce::ValueTree& changed, const juce::Identifier* property);

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override;
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override;
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override;

    JUCE_DECLARE_NON_COPYABLE (Edit)
};

/** A new empty Edit for editing with 30 undo levels. */
std::unique_ptr<Edit> createEmptyEdit (Engine&, const juce::File& editFile);

template <typename TrackType>
juce::Array<TrackType*> getTracksOfType (const Edit& edit, bool recursive)
{
    juce::Array<TrackType*> result;
    auto& list = edit.getTrackList();

    if (recursive)
    {
        list.visitAllRecursive ([&] (Track& t)
        {
            if (auto* typed = dynamic_cast<TrackType*> (&t))
                result.add (typed);
            return true;
        });
    }
    else
    {
        for (auto* t : list)
            if (auto* typed = dynamic_cast<TrackType*> (t))
                result.add (typed);
    }

    return result;
}
} // namespace audioengine
