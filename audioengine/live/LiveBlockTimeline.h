#pragma once

#include "audioengine/live/SeqLockedValue.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <optional>

namespace audioengine
{
/** Where the players of a live Edit stood when the current device block began, and when that
    was: what a MIDI input needs to place a message on the timeline at the moment it arrived.

    Times are seconds of the clock the framework stamps incoming MIDI messages with
    (juce::Time::getMillisecondCounterHiRes() / 1000), so a message stamped t arrived
    t - blockStartSeconds after the block began. Tests can swap the clock. */
struct LiveBlockStart
{
    double unloopedPlayerSeconds = 0.0;   ///< the players' unlooped position (not output-aligned)
    double blockStartSeconds = 0.0;       ///< the MIDI clock when the block began
    bool isRolling = false;               ///< false while the transport is stopped
};

/** The block start of one Edit's live playback: written by the device thread at the start of
    every block, read by any thread (the MIDI threads) without locks. */
class LiveBlockTimeline
{
public:
    using Clock = double (*)() noexcept;

    /** The framework's MIDI message clock, in seconds. */
    static double midiMessageClock() noexcept { return juce::Time::getMillisecondCounterHiRes() * 0.001; }

    /** Message thread (tests): the clock block starts are read from; null restores the
        framework's. Takes effect at the next block. */
    void setClock (Clock c) noexcept { clock.store (c != nullptr ? c : &midiMessageClock, std::memory_order_release); }

    /** Any thread: the MIDI clock now. */
    double now() const noexcept { return clock.load (std::memory_order_acquire)(); }

    /** Device thread, at the start of a block. */
    void publishBlockStart (double unloopedPlayerSeconds, bool isRolling) noexcept
    {
        latest.write ({ unloopedPlayerSeconds, now(), isRolling });
    }

    /** Any thread. */
    LiveBlockStart read() const noexcept { return latest.read(); }

    /** Any thread: the unlooped player position at a moment of the MIDI clock, or nothing
        while the transport is stopped. */
    std::optional<double> playerSecondsAt (double midiClockSeconds) const noexcept
    {
        const auto block = read();

        if (! block.isRolling)
            return std::nullopt;

        return block.unloopedPlayerSeconds + (midiClockSeconds - block.blockStartSeconds);
    }

private:
    std::atomic<Clock> clock { &midiMessageClock };
    SeqLockedValue<LiveBlockStart> latest;
};
} // namespace audioengine
