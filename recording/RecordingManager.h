#pragma once

#include "audioengine/model/Time.h"
#include "engine/MidiInputTap.h"
#include "foundation/Clock.h"
#include "recording/AuxiliaryInputCapture.h"
#include "recording/LivePeakCollector.h"
#include "recording/MidiLoopPasses.h"

#include <juce_events/juce_events.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace audioengine
{
class AudioTrack;
class InputDeviceInstance;
} // namespace audioengine

namespace quillmoor
{
class EngineManager;
class RegionManager;

/** A message-thread timer that runs a callable. */
class CallbackTimer final : private juce::Timer
{
public:
    explicit CallbackTimer (std::function<void()> body) : callback (std::move (body)) {}
    ~CallbackTimer() override { stopTimer(); }

    void start (int intervalMs) { startTimer (intervalMs); }
    void stop() { stopTimer(); }
    bool isRunning() const noexcept { return isTimerRunning(); }
    /** Runs the body now (tests call it between pumped blocks). */
    void fire() { callback(); }

private:
    std::function<void()> callback;
    void timerCallback() override { callback(); }
};

/** Timeline recording: starts a take with its refusals, count-in and wait for the first note,
    snapshots the armed tracks, runs the engine's transport recording with a live peak
    collector per recording audio track, and stops or discards it. Finalising the take into
    regions is the main window's (it runs over several attempts).

    Refusals are not reply values: a refusing start stores its sentence as the engine
    manager's record-start problem, sets at most one refusal-kind flag and answers false.
    Message thread only; the collectors' audio side is theirs. */
class RecordingManager
{
public:
    RecordingManager (EngineManager&, const Clock&);
    ~RecordingManager();

    /** One recording track's live peaks, with the input instance its collector listens to. */
    struct TrackPeakSource
    {
        std::unique_ptr<LivePeakCollector> collector;
        audioengine::InputDeviceInstance* attached = nullptr;   // compared only, never used once replaced
        double alignmentLatencyMs = 0.0;
    };

    /** The live peaks of one track as doubles; the right pair stays empty for a mono input. */
    struct LivePeaks
    {
        juce::Array<juce::var> minimums, maximums, minimumsRight, maximumsRight;
    };

    //==============================================================================
    /** Starts a take (or arms a wait for the first note); false with a stored refusal. */
    bool startRecording (double peakIntervalMs);
    /** Starts the engine's transport recording; false (the take ends) when it refuses. */
    bool beginTransportRecording (double peakIntervalMs, bool allowCountIn);
    /** Stops the transport recording, keeping or discarding what the engine recorded. */
    void stopRecording (bool discard);

    static juce::String loopTooShortReason (audioengine::TimeDuration minimum);

    //==============================================================================
    bool isTakeActive() const noexcept { return takeActive; }
    bool isWaitingForNote() const noexcept { return waitingForNote; }
    bool wasTakeDiscarded() const noexcept { return takeDiscarded; }
    bool refusedLoopTooShort() const noexcept { return loopTooShort; }
    bool refusedEngineBusy() const noexcept { return engineBusy; }
    bool refusedInputUnavailable() const noexcept { return inputUnavailable; }
    double getPeakIntervalMs() const noexcept { return peakIntervalMs; }
    audioengine::TimePosition getRecordStart() const noexcept { return recordStart; }
    audioengine::TimePosition getRecordStop() const noexcept { return recordStop; }
    const std::vector<std::int64_t>& getArmedTracks() const noexcept { return armedTracks; }
    const std::map<std::int64_t, std::set<std::uint64_t>>& getPreExistingClips() const noexcept { return preExistingClips; }
    const MidiLoopRecording& getLoopRecord() const noexcept { return loopRecord; }

    //==============================================================================
    // Live peaks

    void attachLivePeakSources();
    void detachLivePeakSources();
    /** Leading buckets of the pre-roll and the device latency that the page never sees. */
    int getPeakAlignmentSkipBuckets (std::int64_t trackKey) const;
    void trimLeadingAlignmentPeaks (std::int64_t trackKey, juce::Array<juce::var>& minimums, juce::Array<juce::var>& maximums) const;
    /** The track's collector, or null. */
    const LivePeakCollector* findCollector (std::int64_t trackKey) const;
    /** Copies of the published buckets of the track, trimmed of the alignment buckets. */
    LivePeaks readLivePeaks (std::int64_t trackKey) const;
    /** Ticks since the record start, never negative; follows the clock between the
        transport's position updates while playing. */
    double currentRelativeRecordingTicks();

    //==============================================================================
    // Live MIDI notes: the on-screen keyboard's notes, which the engine does not record, and
    // the note that started a take waiting for its first note

    /** A finished keyboard note: ticks from the record start; unlooped play times in seconds
        (-1 when unknown). */
    struct MidiNote
    {
        int pitch = 60;
        double startTicks = 0.0, durationTicks = 0.0;
        int velocity = 100, channel = 0;
        double unloopedStartSeconds = -1.0, unloopedEndSeconds = -1.0;
    };

    /** The track records and is a MIDI track. */
    bool isRecordingMidiTrack (std::int64_t trackKey) const;
    /** The track's live notes as bridge objects: the finished ones, the held ones when asked
        (growing up to now), and the start note. */
    juce::Array<juce::var> getLiveMidiNotes (std::int64_t trackKey, bool includeHeld);

    /** The keyboard's side of a take: a note-on starts a take waiting for its first note (the
        note then starts at tick 0) and is held on every recording MIDI track; true when it
        started the take. Off ends the held notes of that pitch. */
    bool virtualMidiNoteOn (int pitch, int velocity);
    void virtualMidiNoteOff (int pitch);
    void virtualMidiAllNotesOff();

    /** A hardware note-on while the take waits for its first note: the transport starts
        recording here, and the note is kept as the take's start note. False when the take
        could not start. */
    bool startWaitingTakeWithNote (int pitch, int velocity, int channel);
    /** A hardware note-off: ends the start note when it is that note. */
    void releaseStartNote (int pitch, int channel);

    /** The count-in watch (every 2 ms while it runs; tests call it directly). */
    void countInTick();
    bool isCountInWatching() const noexcept { return countInWaiting; }

    //==============================================================================
    // Retrospective capture: MIDI played while the transport plays without recording,
    // kept for 30 seconds and composed into a track on request

    /** The transport plays without recording and a MIDI track is armed (or a MIDI thru
        track is chosen). */
    bool isRetrospectiveListening() const;
    /** Keeps one event at a timeline position, unless the input filter drops it; at most
        100,000 events (the oldest go first) of the last 30 seconds. */
    void bufferRetrospective (const MidiInputTap::Event&, double ticks);
    /** The timeline position in ticks of an event `ageMs` old (now, smoothed, while playing). */
    double retrospectivePositionTicks (double ageMs);
    /** Empties the buffer into the track's regions: {"createdRegionIds", "changedRegionIds"},
        or {"empty": true} when nothing was kept. */
    juce::var applyRetrospective (const juce::String& trackId, RegionManager&);
    size_t getRetrospectiveEventCount() const noexcept { return retrospective.size(); }

    static constexpr size_t maxRetrospectiveEvents = 100000;
    static constexpr std::int64_t retrospectiveWindowMs = 30000;

    //==============================================================================
    // MIDI loop recording merged pass by pass: every 10 ms while a merge take loops, the
    // finished passes go into the regions and the pass being played is rewritten

    /** Where the passes go, and what runs when the regions changed (a list push). */
    void setLoopPassTarget (RegionManager*, std::function<void()> regionsChanged);
    /** One tick of the loop-pass timer (tests call it between pumped blocks). */
    void loopPassTick();
    bool isLoopPassTimerRunning() const noexcept { return loopPassTimer.isRunning(); }

    //==============================================================================
    // The native input capture beside the timeline (the two exclude each other)

    /** Starts a capture; false with the refusal in `error`. */
    bool beginAuxiliaryInputCapture (juce::String& error);
    AuxiliaryInputCapture& getAuxiliaryCapture() noexcept { return auxiliaryCapture; }

private:
    EngineManager& engine;
    const Clock& clock;
    AuxiliaryInputCapture auxiliaryCapture;

    bool loopTooShort = false, engineBusy = false, inputUnavailable = false;
    double peakIntervalMs = 20.0;
    bool takeActive = false, takeDiscarded = false;
    MidiLoopRecording loopRecord;
    audioengine::TimePosition recordStart, recordStop, preRollStart;
    double alignmentLatencyMs = 0.0;
    std::vector<std::int64_t> armedTracks;
    std::map<std::int64_t, std::set<std::uint64_t>> preExistingClips;
    bool waitingForNote = false;
    std::map<std::int64_t, TrackPeakSource> trackPeakSources;

    // Keyboard notes per recording MIDI track, and the start note.
    struct HeldNote
    {
        double startTicks = 0.0;
        int velocity = 100, channel = 0;
        double unloopedStartSeconds = -1.0;
    };
    std::map<std::int64_t, std::vector<MidiNote>> finishedNotes;
    std::map<std::int64_t, std::map<int, HeldNote>> heldNotes;
    struct StartNote
    {
        int pitch = 0, velocity = 0, channel = 0;
        double lengthTicks = -1.0;
        bool present = false;
    } startNote;

    // The retrospective buffer, the Edit it was filled under, and its playhead clock.
    struct RetrospectiveEvent
    {
        MidiInputTap::Event event;
        double ticks = 0.0;
        std::int64_t bufferedAtMs = 0;
    };
    std::deque<RetrospectiveEvent> retrospective;
    int retrospectiveGeneration = -1;
    double retroSeconds = 0.0;
    std::int64_t retroReferenceMs = 0;
    bool retroValid = false;

    // The live-note playhead clock (unlooped seconds).
    double playheadSeconds = 0.0;
    std::int64_t playheadReferenceMs = 0;
    bool playheadValid = false;

    // The record-position clock.
    double clockPositionSeconds = 0.0;
    std::int64_t clockReferenceMs = 0;
    bool clockValid = false;

    // The silent-take watch: armed at the transport start.
    bool silentWatchArmed = false, silentWatchHardware = false;
    std::int64_t silentWatchSamples = 0;
    juce::String silentWatchDevice;

    // The count-in watch.
    bool countInWaiting = false, countInPreRollSeen = false;
    std::optional<audioengine::TimePosition> countInOverride;
    CallbackTimer countInTimer { [this] { countInTick(); } };

    // The loop-pass timer: passes committed per track, and the last write of the pass in progress.
    RegionManager* loopPassRegions = nullptr;
    std::function<void()> loopPassRegionsChanged;
    std::map<std::int64_t, int> committedLoopPasses;
    std::map<std::int64_t, std::int64_t> lastLoopPassWriteMs;
    CallbackTimer loopPassTimer { [this] { loopPassTick(); } };

    void resetPerTakeState();
    double unloopedPlayheadSeconds();
    void finishHeldNote (std::int64_t trackKey, int pitch, double nowTicks, double nowSeconds);
    bool endWaitForNote();
    void rebuildTrackPeakSources();
    void clearCountInWatch();
    void checkForSilentTake();
    bool onRecordStartSeek (audioengine::TimePosition);
    bool refuse (const juce::String& sentence);
    double deviceSampleRate() const;

    JUCE_DECLARE_NON_COPYABLE (RecordingManager)
};
} // namespace quillmoor
