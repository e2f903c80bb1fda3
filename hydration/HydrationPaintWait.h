#pragma once

#include "foundation/ClockDeadlines.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace quillmoor
{
/** Holds one step of a session load until the page has painted the announcement of the
    plug-in that step is about to load, so that the user sees which plug-in is loading while
    its instantiation blocks the message thread.

    Arming hands out a paint token (1, 2, 3 ... for the life of the window, never reset); the
    page answers with it once its frame is on screen. An accepted answer waits `settleMs`
    more and releases the step as `painted`; the whole wait is bounded by `boundMs` from
    arming (`boundExpired`); a newer wait or a replaced run releases it as `superseded`; a
    hidden or minimised window as `windowHidden`. Every held step is released exactly once,
    and its handler runs after the wait's fields are cleared, so it may arm the next wait.
    Deadlines are read on the given clock, so tests move a ManualClock. Message thread. */
class HydrationPaintWait
{
public:
    enum class Release
    {
        painted = 0,
        boundExpired = 1,
        superseded = 2,
        windowHidden = 3
    };

    using Handler = std::function<void (Release)>;

    HydrationPaintWait (const Clock& clock, int boundMs, int settleMs);

    /** Destroys the held step's handler without calling it. */
    ~HydrationPaintWait();

    /** Called once per accepted answer, before the settle time starts (the window makes
        sure the painted frame reaches the screen). */
    std::function<void()> onAcknowledged;

    /** How many times the page's view has drawn into its window, where the window can
        tell: a settled answer is released only once the view has drawn again since the
        answer (onAcknowledged asks it to), so the frame the page painted is on screen
        before the step blocks the message thread (still within the bound). */
    std::function<std::optional<std::uint64_t>()> framesDrawn;

    /** Holds a step: releases any held one as superseded, then issues the next token. */
    int arm (Handler onRelease);

    /** The page's answer: false, changing nothing, for a token of 0 or less, one that is not
        the armed one, or a repeated answer. */
    bool acknowledge (int token);

    /** Releases the held step, if any, with `reason`. */
    void releaseHeld (Release reason);

    /** Makes `next` the current run, then releases a held step as superseded. */
    template <typename Run>
    void replaceRun (std::shared_ptr<Run>& current, std::shared_ptr<Run> next)
    {
        current = std::move (next);
        if (isHolding())
            releaseHeld (Release::superseded);
    }

    bool isHolding() const noexcept { return armedToken != 0; }
    int getArmedToken() const noexcept { return armedToken; }
    int getLastIssuedToken() const noexcept { return lastIssuedToken; }

    /** Runs the bound and settle checks whose time has come (the scheduler's timer calls
        this too). */
    void runDueChecks() { timers.runDueCalls(); }

    static const char* describe (Release);

private:
    const int boundMs, settleMs;
    // The settle time is short: the deadlines are looked at often while one is pending.
    static constexpr int checkIntervalMs = 4;
    ClockDeadlines timers;
    int lastIssuedToken = 0;
    int armedToken = 0;
    bool acknowledged = false;
    std::optional<std::uint64_t> framesDrawnAtAnswer;
    Handler onRelease;

    void releaseOnceDrawn (int token);

    JUCE_DECLARE_NON_COPYABLE (HydrationPaintWait)
};
} // namespace quillmoor
