/*
 * Keeps waiting calls in an unsorted vector and polls them with a timer that callAfter() starts
 * and that stops once the vector is found empty.
 */
#include "foundation/ClockDeadlines.h"

#include <algorithm>

namespace quillmoor
{
int ClockDeadlines::callAfter (std::int64_t delayMs, std::function<void()> call)
{
    const auto id = ++lastId;
    pending.push_back ({ id, clock.steadyMillis() + std::max<std::int64_t> (0, delayMs), std::move (call) });

    if (! isTimerRunning())
        startTimer (pollMs);

    return id;
}

void ClockDeadlines::remove (int id)
{
    std::erase_if (pending, [id] (const Pending& p) { return p.id == id; });

    if (pending.empty())
        stopTimer();
}

bool ClockDeadlines::isPending (int id) const
{
    return std::any_of (pending.begin(), pending.end(), [id] (const Pending& p) { return p.id == id; });
}

void ClockDeadlines::runDueCalls()
{
    for (;;)
    {
        const auto now = clock.steadyMillis();
        auto due = pending.end();

        // The strict comparison keeps the first added of equal deadlines: of 30, 10 and 10, the
        // second entry runs first.
        for (auto it = pending.begin(); it != pending.end(); ++it)
            if (it->deadlineMs <= now && (due == pending.end() || it->deadlineMs < due->deadlineMs))
                due = it;

        if (due == pending.end())
            break;

        // Taken out before it runs, because the call may change the vector and leave `due`
        // invalid; the search then starts afresh.
        auto call = std::move (due->call);
        pending.erase (due);

        if (call)
            call();
    }

    if (pending.empty())
        stopTimer();
}
} // namespace quillmoor
