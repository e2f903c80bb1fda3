// The audition: its start with every refusal, the 20 ms watch of the transport and the
// one report that ends it.
#include "mix/BoundedPlayback.h"

#include "foundation/Json.h"

#include <cmath>

namespace quillmoor
{
// Runs one audition at a time, using the stored reply as its state: while it is non-null, an
// audition is running. A start that passes refusalFor saves the loop settings and begins playback.
// From then on timerCallback compares the transport with the saved values, and the first condition
// that matches ends the run. Cancelling and destruction go through finish as well, so the timer
// stop, the loop restore and the report stay in one place.
BoundedPlayback::BoundedPlayback (EngineManager& engine, const Clock& c) : BoundedPlayback (makeEngineAuditionTransport (engine), c)
{
}

BoundedPlayback::BoundedPlayback (std::unique_ptr<Transport> t, const Clock& c) : transport (std::move (t)), clock (c)
{
}

BoundedPlayback::~BoundedPlayback()
{
    // A running audition is answered here, while the transport, the clock reference and the saved
    // loop that finish uses still exist.
    cancel();
}

//==============================================================================
juce::String BoundedPlayback::refusalFor (double start, double end) const
{
    const bool idle = ! isRunning() && transport->hasEdit() && ! transport->isPlaying() && ! transport->isRecording();
    // An empty range is refused too: 0 to 960 passes, 960 to 960 does not.
    const bool rangeIsValid = std::isfinite (start) && std::isfinite (end) && 0.0 <= start && start < end;
    if (! idle || ! rangeIsValid)
        return idleRangeRefusal;

    if (const auto block = transport->describeSampleRateBlock())
        return "error: Cannot play: " + *block;

    if (transport->isRenderRunning())
        return "error: A bounce is still finishing. Try again in a moment.";

    const auto durationSeconds = transport->ticksToSeconds (end) - transport->ticksToSeconds (start);
    // Written as a negated test so that a NaN duration is refused as well. At a steady 120 quarter
    // notes a minute, 1152000 ticks last exactly 600 s and still pass.
    if (! (durationSeconds > 0.0 && durationSeconds <= longestRangeSeconds))
        return longRangeRefusal;

    return {};
}

void BoundedPlayback::start (double start, double end, Reply replyToSend)
{
    if (replyToSend == nullptr)
        return;

    if (const auto refusal = refusalFor (start, end); refusal.isNotEmpty())
    {
        // Answers the new caller only; the reply of an audition already running stays stored and
        // untouched.
        replyToSend (refusal);
        return;
    }

    // The loop must be read before it is cleared below, or restoreLoop would have nothing to put
    // back.
    editGenerationAtStart = transport->getEditGeneration();
    savedLoopRange = transport->getLoopRangeTicks();
    wasLooping = transport->isLooping();
    startTicks = start;
    endTicks = end;
    endSeconds = transport->ticksToSeconds (end);
    reply = std::move (replyToSend);

    // The range plays once: no loop may bring it back, and no loop range end may stop it.
    transport->setLoopRangeTicks (std::nullopt);
    transport->setLoopEnabled (false);
    transport->seekToTicks (start);
    lastPositionSeconds = transport->ticksToSeconds (start);
    lastPositionTicks = start;
    transport->play();

    startWallMs = lastWallMs = nowMs();
    startTimer (checkIntervalMs);
}

void BoundedPlayback::timerCallback()
{
    if (! isRunning())
    {
        stopTimer();
        return;
    }

    // Comes before any position is read, because endSeconds and the saved ticks belong to the Edit
    // the audition began on.
    if (! transport->hasEdit() || transport->getEditGeneration() != editGenerationAtStart)
        return finish ("cancelled", "Session replaced", false);

    const auto position = transport->getPositionSeconds();
    lastPositionTicks = transport->secondsToTicks (position);

    if (! transport->isPlaying() || transport->isRecording())
        return finish ("interrupted", "Transport interrupted", false);

    if (transport->isLooping() || transport->getLoopRangeTicks().has_value())
        return finish ("interrupted", "Loop or selection changed", true);

    // The position must move with the wall clock; a jump means someone moved the playhead.
    const auto now = nowMs();
    // A check after 20 ms expects about 0.02 s of movement; a move of 0.5 s is off by 0.48 and
    // ends the audition. Both baselines advance on every check, so a playhead that stands still is
    // off by only 0.02 each time and is left to the deadline.
    if (std::abs ((position - lastPositionSeconds) - (now - lastWallMs) / 1000.0) > largestPositionJumpSeconds)
        return finish ("interrupted", "Playback position changed discontinuously", false);

    lastPositionSeconds = position;
    lastWallMs = now;

    if (position >= endSeconds)
    {
        const auto rangeMs = (endSeconds - transport->ticksToSeconds (startTicks)) * 1000.0;
        // A 2 s range needs at least 1900 ms on the clock to count as completed, since jumps below
        // the limit above can bring the end nearer.
        const bool inRealTime = now - startWallMs >= rangeMs - earlyEndToleranceMs;
        return finish (inRealTime ? "completed" : "interrupted", "Range end observed", true);
    }

    if (now - startWallMs > deadlineMs)
        finish ("interrupted", "Playback deadline exceeded", true);
}

void BoundedPlayback::finish (const juce::String& status, const juce::String& reason, bool stopTransport)
{
    if (! isRunning())
        return;

    stopTimer();

    // On a replaced Edit neither the stop nor the saved loop applies, so the new one is left
    // alone.
    if (transport->hasEdit() && transport->getEditGeneration() == editGenerationAtStart)
    {
        if (stopTransport)
            transport->stopInPlace();

        restoreLoop();
    }

    const auto report = json::object ({ { "status", status },
                                        { "reason", reason },
                                        { "startBeat", startTicks / 960.0 },
                                        { "endBeat", endTicks / 960.0 },
                                        { "observedStartBeat", startTicks / 960.0 },
                                        { "observedEndBeat", lastPositionTicks / 960.0 },
                                        { "elapsedSeconds", (nowMs() - startWallMs) / 1000.0 },
                                        { "evidence", evidence } });

    // Idle again before the reply runs, so the reply may start the next audition.
    auto replyToSend = std::move (reply);
    // A moved-from std::function has an unspecified value, and isRunning depends on this one being
    // null.
    reply = nullptr;
    replyToSend (report);
}

void BoundedPlayback::cancel()
{
    finish ("cancelled", "Audition cancelled", true);
}

void BoundedPlayback::restoreLoop()
{
    // A loop the user set during the audition stays as the user set it.
    if (transport->isLooping() || transport->getLoopRangeTicks().has_value())
        return;

    // The range goes first, because enabling the loop does nothing without one.
    if (savedLoopRange)
        transport->setLoopRangeTicks (savedLoopRange);

    if (wasLooping)
        transport->setLoopEnabled (true);
}
} // namespace quillmoor
