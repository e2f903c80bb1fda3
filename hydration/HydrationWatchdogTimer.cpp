/*
 * Polls a stored deadline from a repeating timer; an empty deadline means that no wait is running.
 */
#include "hydration/HydrationWatchdogTimer.h"

namespace quillmoor::hydration
{
void HydrationWatchdogTimer::start()
{
    stop();
    deadlineMs = clock.steadyMillis() + intervalMs;
    startTimer (checkEveryMs);
}

void HydrationWatchdogTimer::stop()
{
    stopTimer();
    deadlineMs.reset();
}

void HydrationWatchdogTimer::checkDeadline()
{
    if (! deadlineMs.has_value() || clock.steadyMillis() < *deadlineMs)
        return;

    // Stopping after onTimeout would erase a wait that the callback had just started.
    stop();

    if (onTimeout)
        onTimeout();
}
} // namespace quillmoor::hydration
