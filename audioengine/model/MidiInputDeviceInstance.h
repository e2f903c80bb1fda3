#pragma once

#include "audioengine/live/MidiListenerList.h"
#include "audioengine/model/InputDevice.h"
#include "audioengine/model/MidiMessageArray.h"

#include <atomic>
#include <memory>
#include <shared_mutex>
#include <vector>

namespace audioengine
{
class AudioTrack;
class Track;

/** One MIDI input as used by one Edit: it plays its messages live on the tracks that hear it
    and records them for its record-enabled destinations.

    Threads. The device delivers on its MIDI thread (two physical ports feeding "all_midi_in"
    deliver on two threads at once). Live playing never allocates or locks there: every
    hearing track has a route in a listener list (an immutable snapshot), and a route pushes
    into the track's live MIDI queue, the one the keyboard shares. Routes follow the
    destinations' flags on the message thread; after a change the monitor mode needs
    updateLiveRoutes().

    Recording keeps one MidiRecordingContext per destination in `recordingContexts` under
    `contextLock`. The MIDI thread appends under the lock held exclusively, for one event;
    the message thread holds it only to start, stop, or copy a context, and does all the work
    on its copies.

    Stamps: a recorded event sits at the unlooped *player* position when it arrived: the
    position of the current block's start plus the time since that block began, from the
    message's timestamp (LiveBlockTimeline). The players run the graph latency ahead of what
    is heard, which getRecordedEventTimeAdjustment() takes off again. Events before the
    punch-in, and anything while the transport is stopped, are not recorded. */
class MidiInputDeviceInstanceBase : public InputDeviceInstance,
                                    private MidiMessageListener,
                                    private juce::ValueTree::Listener
{
public:
    MidiInputDeviceInstanceBase (EditInputDevices&, MidiInputDevice&);
    ~MidiInputDeviceInstanceBase() override;

    MidiInputDevice& getMidiInput() const noexcept { return midiInput; }

    //==============================================================================
    /** Message thread: routes live input to exactly the destinations that hear it now
        (called by itself when the destinations change). */
    void updateLiveRoutes();
    /** Message thread: the tracks that hear this input, in destination order. */
    juce::Array<EditItemID> getLiveRouteTargets() const;

    //==============================================================================
    /** A recording in progress for one destination. */
    struct MidiRecordingContext
    {
        EditItemID targetID;
        juce::MidiMessageSequence recorded;   ///< unlooped player seconds
        double recordingStart = 0.0;          ///< the punch-in, unlooped seconds
        int loopPassesCommitted = 0;          ///< passes 0 .. n-1 have been handed over
        TimeRange committedLoopRange;         ///< the loop they were cut with
        TimeRange loopRange;                  ///< the transport's loop at the start (empty when not looping)
    };

    /** Message thread: starts recording every record-enabled destination from the punch-in
        (a destination already recording starts again). Fails when none is armed. */
    juce::Result startRecording (const RecordingParameters&, juce::StringArray& warnings) override;
    /** Any thread. */
    bool isRecording() const override;
    bool isRecording (EditItemID) const override;

    /** Message thread: ends every recording and puts what was recorded on its track (nothing
        when discarding). Events at or after the end are not kept; a recording that ran past
        the end of the loop it started with becomes loop passes. Returns the clips made. */
    RecordedClips stopRecording (const StopRecordingParameters&) override;
    /** Message thread: the destination's recording ends at once and adds nothing. */
    void abandonRecording (EditItemID) override;

    /** Message thread: whether the track's clips are silent while this input records to it:
        never with keepContentAudibleWhileRecording; otherwise while a recording of the track
        exists and the device does not merge recordings. */
    bool shouldTrackContentsBeMuted (const Track&) const override;

    //==============================================================================
    /** What a pass extraction does with a note-on that has no note-off. */
    enum class HeldNotes
    {
        zeroLength = 0,    ///< the note ends where it starts
        runToPassEnd = 1,  ///< the note runs to the end of the pass
        omit = 2           ///< the note is left out
    };

    /** Pass `pass` of the loop [a, b), that is unlooped seconds [a + pass L, a + (pass + 1) L)
        with L = b - a, out of a sequence in unlooped seconds whose note pairs are matched.
        Times in the result are seconds from the pass start (0 .. L); a note reaching into
        the pass from before starts at 0 and one reaching past its end ends at L. Note-offs
        are made anew (velocity 0); pairs are left unmatched. */
    static juce::MidiMessageSequence extractLoopPass (const juce::MidiMessageSequence&, TimeRange loopRange,
                                                      int pass, HeldNotes);

    RecordedClips commitLoopPasses (EditItemID, TimeRange loopRange, int passCount,
                                                        std::vector<int>& passIndices) override;
    juce::MidiMessageSequence getRecordedLoopPass (EditItemID, TimeRange loopRange, int pass) override;
    /** The device's manual adjustment less the graph latency of the Edit's live playback. */
    double getRecordedEventTimeAdjustment() const override;

    /** Message thread: recorded MIDI made ready to keep (pairs matched, channels rewritten to
        the recording channel, times adjusted). Returns the recording channel (invalid when
        none was chosen). */
    MidiChannel prepareRecordedCopy (juce::MidiMessageSequence&) const;

private:
    MidiInputDevice& midiInput;
    juce::ValueTree editState;

    /** Pushes into one track's live queue; owned by the message thread. */
    struct LiveRoute;
    MidiListenerList liveRoutes;
    std::vector<std::unique_ptr<LiveRoute>> ownedRoutes;   // message thread
    const MidiMessageArray::MPESourceID liveSource;

    mutable std::shared_mutex contextLock;
    std::vector<std::unique_ptr<MidiRecordingContext>> recordingContexts;   // guarded by contextLock
    std::atomic<int> numRecordingContexts { 0 };
    std::atomic<double> adjustmentWhileRecording { 0.0 };   // taken at the start, read by the MIDI threads

    void handleIncomingMidiMessage (const juce::MidiMessage&) override;
    void record (const juce::MidiMessage&);

    MidiRecordingContext* findLastContext (EditItemID) const;
    RecordedClips stopLoopRecording (const MidiRecordingContext&, const juce::MidiMessageSequence&,
                                     TimeRange loopRange, double unloopedEnd, MidiChannel);
    RecordedClips stopPlainRecording (const MidiRecordingContext&, juce::MidiMessageSequence&,
                                      double unloopedEnd, MidiChannel);
    void updateContentMuting() const;

    /** The Edit's input assignments changed: the routes follow (other changes are ignored). */
    static bool isInputAssignment (const juce::ValueTree&);
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override;
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override;

    JUCE_DECLARE_NON_COPYABLE (MidiInputDeviceInstanceBase)
};
} // namespace audioengine
