#pragma once

#include "audioengine/live/EditPlaybackContext.h"
#include "audioengine/live/LiveBlockTimeline.h"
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

/** The transport of an Edit: play/stop/record state, position and loop, the playback
    context, and the accounting of graph rebuilds.

    Rebuild requests (editHasChanged) are coalesced to at most one per message-loop
    turn. While a ReallocationInhibitor lives, they are only remembered; when the last
    inhibitor goes, one rebuild runs if anything was requested or the
    reallocation-due mark is set. */
class TransportControl : public juce::ChangeBroadcaster,
                         private juce::AsyncUpdater,
                         private juce::ValueTree::Listener
{
public:
    TransportControl (Edit&, const juce::ValueTree& transportState);
    ~TransportControl() override;

    Edit& edit;
    juce::ValueTree state;

    //==============================================================================
    /** Starts playback at the next device block (change message on start). */
    void play (bool justSendMMCIfEnabled);
    /** Stops at the next device block; MIDI clips end the notes they hold (change message).
        A recording ends before this returns: its takes are closed and added as clips, or
        deleted when discardRecordings is true. */
    void stop (bool discardRecordings, bool clearDevices, bool canSendMMCStop = true);
    /** Starts recording on every live input that has a record-enabled destination; true
        when recording started (isRecording() is then true at once). With no such input, or
        none that could start, nothing changes and the user is warned, unless
        allowRecordingIfNoInputsArmed rolls in record state with nothing captured. While
        playing, recording punches in at the current position. At rest the take starts at
        the position; with count-in beats the transport first pre-rolls from half a beat
        before them (which may lie before 0), and the count-in clicks sound even with the
        metronome off. */
    bool record (bool justSendMMCIfEnabled, bool allowRecordingIfNoInputsArmed = false);
    /** Where the current (or last) recording started, on the unlooped timeline. */
    TimePosition getRecordStart() const noexcept { return TimePosition::fromSeconds (recordStart); }
    bool isPlaying() const noexcept { return playing.load(); }
    bool isRecording() const noexcept { return recording.load(); }

    /** The output-aligned playhead (any thread): what the device plays now, through the loop. */
    TimePosition getPosition() const noexcept { return TimePosition::fromSeconds (position.load()); }
    /** Clamped to >= 0; read back at once; playback moves there at the next device block. */
    void setPosition (TimePosition);

    juce::CachedValue<bool> looping;
    /** The loop points, in either order. */
    void setLoopRange (TimeRange);
    TimeRange getLoopRange() const;

    /** Where the players stood when the current device block began (written by the device
        thread, read by the MIDI inputs to stamp what they record). */
    LiveBlockTimeline blockTimeline;

    /** Stops every live transport of the engine; renders are not touched. */
    static void stopAllTransports (Engine&, bool discardRecordings, bool clearDevices);

    //==============================================================================
    /** Allocates the playback context (building the first graph) unless the Edit is
        rendering; with alwaysReallocate, an existing context is rebuilt. While an
        inhibitor lives the build waits for its release. */
    void ensureContextAllocated (bool alwaysReallocate = false);
    EditPlaybackContext* getCurrentPlaybackContext() const { return playbackContext.get(); }
    /** Stops and drops the context and its graph; returns once the device thread has left it. */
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
    /** Waits (bounded) until the live graph's read-ahead is ready to play from here. */
    void waitUntilReadyToPlay();

    friend class EditPlaybackContext;   // reads the flags below on the audio thread

    std::atomic<bool> playing { false }, recording { false };
    std::atomic<double> position { 0.0 };          // written by setPosition and the audio thread
    std::atomic<double> countInEnd { noCountIn };  // the punch-in of a count-in, in seconds
    static constexpr double noCountIn = -1.0e300;
    double recordStart = 0.0;
    std::atomic<std::uint32_t> seekCount { 0 };    // one more per setPosition
    std::atomic<std::uint32_t> startCount { 0 };   // one more per start of playback
    SeqLockedValue<LoopSettings> loopSettings;     // published on every loop change
    std::unique_ptr<EditPlaybackContext> playbackContext;
    int numInhibitors = 0;
    bool changedWhileInhibited = false;
    bool reallocationDue = false;

    void publishLoopSettings();
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void inhibitorReleased();
    void rebuildNow();
    void handleAsyncUpdate() override;

    JUCE_DECLARE_NON_COPYABLE (TransportControl)
};
} // namespace audioengine
