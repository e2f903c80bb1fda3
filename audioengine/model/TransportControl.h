#pragma once

#include "audioengine/model/GraphBuilder.h"
#include "audioengine/model/Time.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace audioengine
{
class Edit;
class Engine;
class TransportControl;

/** The live playback context of an Edit: the current graph and the count of graph
    (re)builds. Exists while allocated by the transport. */
class EditPlaybackContext
{
public:
    EditPlaybackContext (TransportControl&, GraphBuilder&);
    ~EditPlaybackContext();

    Edit& edit;
    TransportControl& transport;

    /** Builds a new graph now (message thread) and installs it. */
    void rebuildGraph();

    /** One more per graph (re)build. */
    std::int64_t getGraphRebuildCount() const noexcept { return rebuildCount.load(); }

    PlaybackGraph* getCurrentGraph() const { return graph.get(); }
    int getLatencySamples() const { return graph != nullptr ? graph->getLatencySamples() : 0; }

    double getSampleRate() const { return options.sampleRate; }
    int getBlockSize() const { return options.blockSize; }
    /** Returns true when either value changed. */
    bool setSampleRateAndBlockSize (double sampleRate, int blockSize);

    /** The playhead without loop wrapping, in seconds (audio side publishes it). */
    double getUnloopedPosition() const noexcept;
    void setUnloopedPosition (double seconds) noexcept;

    /** External controller devices are not supported: nothing to update. */
    void updateExternalControllerDevices() {}

private:
    GraphBuilder& builder;
    GraphBuildOptions options;
    std::unique_ptr<PlaybackGraph> graph;
    std::atomic<std::int64_t> rebuildCount { 0 };
    std::atomic<std::uint32_t> positionSequence { 0 };
    std::atomic<double> unloopedPosition { 0.0 };
};

/** The transport of an Edit: play/stop/record state, position and loop, the playback
    context, and the accounting of graph rebuilds.

    Rebuild requests (editHasChanged) are coalesced to at most one per message-loop
    turn. While a ReallocationInhibitor lives, they are only remembered; when the last
    inhibitor goes, one rebuild runs if anything was requested or the
    reallocation-due mark is set. */
class TransportControl : public juce::ChangeBroadcaster,
                         private juce::AsyncUpdater
{
public:
    TransportControl (Edit&, const juce::ValueTree& transportState);
    ~TransportControl() override;

    Edit& edit;
    juce::ValueTree state;

    //==============================================================================
    void play (bool justSendMMCIfEnabled);
    void stop (bool discardRecordings, bool clearDevices, bool canSendMMCStop = true);
    /** Starts recording; the recording path decides whether it is allowed. Returns
        true when recording started. */
    bool record (bool justSendMMCIfEnabled, bool allowRecordingIfNoInputsArmed = false);
    bool isPlaying() const noexcept { return playing.load(); }
    bool isRecording() const noexcept { return recording.load(); }

    TimePosition getPosition() const noexcept { return TimePosition::fromSeconds (position.load()); }
    /** Clamped to >= 0; read back at once. */
    void setPosition (TimePosition);

    juce::CachedValue<bool> looping;
    void setLoopRange (TimeRange);
    TimeRange getLoopRange() const;

    /** Stops every live transport of the engine; renders are not touched. */
    static void stopAllTransports (Engine&, bool discardRecordings, bool clearDevices);

    //==============================================================================
    /** Allocates the playback context (building the first graph) unless the Edit is
        rendering; with alwaysReallocate, an existing context is rebuilt. While an
        inhibitor lives the build waits for its release. */
    void ensureContextAllocated (bool alwaysReallocate = false);
    EditPlaybackContext* getCurrentPlaybackContext() const { return playbackContext.get(); }
    /** Stops and drops the context and its graph. */
    void freePlaybackContext();

    /** -1 without a context. */
    std::int64_t getGraphRebuildCount() const;

    //==============================================================================
    /** A rebuild request. */
    void editHasChanged();

    /** Defers every rebuild while it lives. */
    class ReallocationInhibitor
    {
    public:
        explicit ReallocationInhibitor (TransportControl&);
        ~ReallocationInhibitor();

    private:
        TransportControl& transport;
        JUCE_DECLARE_NON_COPYABLE (ReallocationInhibitor)
    };

    bool isAllowedToReallocate() const { return numInhibitors == 0; }
    int getNumReallocationInhibitors() const { return numInhibitors; }

    /** When set, releasing the last inhibitor rebuilds even without requests. */
    void setReallocationDue (bool due) { reallocationDue = due; }
    bool isReallocationDue() const { return reallocationDue; }

    /** Runs a coalesced rebuild now if one is pending (tests, shutdown). */
    void dispatchPendingRebuild() { handleUpdateNowIfNeeded(); }

private:
    std::atomic<bool> playing { false }, recording { false };
    std::atomic<double> position { 0.0 };
    std::unique_ptr<EditPlaybackContext> playbackContext;
    int numInhibitors = 0;
    bool changedWhileInhibited = false;
    bool reallocationDue = false;

    void inhibitorReleased();
    void rebuildNow();
    void handleAsyncUpdate() override;

    JUCE_DECLARE_NON_COPYABLE (TransportControl)
};
} // namespace audioengine
