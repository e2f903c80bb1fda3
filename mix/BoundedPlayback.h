#pragma once

#include "foundation/Clock.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace quillmoor
{
class EngineManager;

/** Plays one range of the timeline once (an audition) and answers when the playback has
    ended, with an account of how it ended.

    At most one audition runs at a time. Starting one saves and clears the loop, seeks to
    the range's start and plays; a check every 20 ms then watches the transport and ends the
    audition when the end is reached, a deadline passes, the transport is disturbed, the live
    Edit is replaced, or the audition is cancelled. Each audition replies exactly once: a
    refusal ("error: ...") from `start`, or the report of `finish`:
    {"status", "reason", "startBeat", "endBeat", "observedStartBeat", "observedEndBeat",
    "elapsedSeconds", "evidence"}. The report says that the transport ran, not that anyone
    heard the audio.

    Times of the range are bridge ticks (960 a quarter note); elapsed times are whole
    milliseconds of the clock's steady counter. Message thread only. */
class BoundedPlayback : private juce::Timer
{
public:
    using Reply = std::function<void (const juce::var&)>;

    /** What an audition reads and drives of the transport; the engine manager's live Edit
        in the program. Message thread. */
    class Transport
    {
    public:
        virtual ~Transport() = default;

        virtual bool hasEdit() const = 0;
        /** Changes whenever the live Edit is replaced. */
        virtual int getEditGeneration() const = 0;

        virtual bool isPlaying() const = 0;
        virtual bool isRecording() const = 0;
        virtual bool isLooping() const = 0;
        virtual double getPositionSeconds() const = 0;

        /** Bridge ticks to timeline seconds on the live tempo map, and back. */
        virtual double ticksToSeconds (double ticks) const = 0;
        virtual double secondsToTicks (double seconds) const = 0;

        /** The loop range the user gave, in ticks; setting it changes nothing else. */
        virtual std::optional<std::pair<double, double>> getLoopRangeTicks() const = 0;
        virtual void setLoopRangeTicks (std::optional<std::pair<double, double>>) = 0;
        /** On: loops over the loop range again (nothing without one). Off: stops looping. */
        virtual void setLoopEnabled (bool) = 0;

        virtual void seekToTicks (double ticks) = 0;
        virtual void play() = 0;
        /** Stops (unless a render holds the engine) and silences the instruments, leaving
            the position where it is. */
        virtual void stopInPlace() = 0;

        /** Why the session cannot play at the device's rate; nothing when it can. */
        virtual std::optional<juce::String> describeSampleRateBlock() const = 0;
        /** A bounce render still holds the engine. */
        virtual bool isRenderRunning() const = 0;
    };

    static constexpr const char* idleRangeRefusal = "error: Audition requires an idle transport and a finite increasing nonnegative range";
    static constexpr const char* longRangeRefusal = "error: Audition range must be at most ten minutes";
    static constexpr const char* evidence = "Native transport progress; this does not mean the model heard audio";

    static constexpr int checkIntervalMs = 20;
    static constexpr double longestRangeSeconds = 600.0;
    static constexpr double deadlineMs = 610000.0;
    static constexpr double earlyEndToleranceMs = 100.0;
    static constexpr double largestPositionJumpSeconds = 0.25;

    /** Auditions on the engine manager's live Edit. */
    BoundedPlayback (EngineManager&, const Clock&);

    /** Auditions on another transport (tests). */
    BoundedPlayback (std::unique_ptr<Transport>, const Clock&);

    /** Cancels a running audition. */
    ~BoundedPlayback() override;

    /** Refuses through `reply` at once, or starts the audition, which replies later. */
    void start (double startTicks, double endTicks, Reply reply);

    /** The 20 ms check of a running audition (the timer calls it; tests may too). */
    void timerCallback() override;

    /** Ends a running audition with this status and reason, stopping the transport when
        asked; nothing when none runs. */
    void finish (const juce::String& status, const juce::String& reason, bool stopTransport);

    /** Ends a running audition: "cancelled", "Audition cancelled", stopping the transport. */
    void cancel();

    bool isRunning() const noexcept { return reply != nullptr; }

private:
    std::unique_ptr<Transport> transport;
    const Clock& clock;

    Reply reply;
    int editGenerationAtStart = 0;
    double startTicks = 0, endTicks = 0;
    double endSeconds = 0;
    double startWallMs = 0, lastWallMs = 0;
    double lastPositionSeconds = 0, lastPositionTicks = 0;
    bool wasLooping = false;
    std::optional<std::pair<double, double>> savedLoopRange;

    double nowMs() const { return static_cast<double> (clock.steadyMillis()); }
    juce::String refusalFor (double start, double end) const;
    void restoreLoop();

    JUCE_DECLARE_NON_COPYABLE (BoundedPlayback)
};

/** The live Edit of an engine manager as an audition's transport. */
std::unique_ptr<BoundedPlayback::Transport> makeEngineAuditionTransport (EngineManager&);
} // namespace quillmoor
