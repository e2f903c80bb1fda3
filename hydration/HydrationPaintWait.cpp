/*
 * Keeps one held handler together with the token that identifies it. The bound deadline, the drawn
 * check that follows an accepted answer, or an outside call can release it, and all of them go
 * through releaseHeld. Queued deadline calls are not cancelled on release: each carries its token
 * and does nothing once that token is no longer armed.
 */
#include "hydration/HydrationPaintWait.h"

namespace quillmoor
{
HydrationPaintWait::HydrationPaintWait (const Clock& clock, int bound, int settle) : boundMs (bound), settleMs (settle), timers (clock, checkIntervalMs)
{
}

HydrationPaintWait::~HydrationPaintWait()
{
    onRelease = nullptr;
}

int HydrationPaintWait::arm (Handler handler)
{
    if (isHolding())
        releaseHeld (Release::superseded);

    const auto token = ++lastIssuedToken;
    onRelease = std::move (handler);
    armedToken = token;

    timers.callAfter (boundMs, [this, token]
    {
        // If token 3 was released early and token 4 is armed, token 3's bound still comes due here
        // and must not release token 4.
        if (armedToken == token)
            releaseHeld (Release::boundExpired);
    });

    return token;
}

bool HydrationPaintWait::acknowledge (int token)
{
    if (token <= 0 || token != armedToken || acknowledged)
        return false;

    acknowledged = true;
    // Read before onAcknowledged, which may itself cause a draw: with 7 here, a later count of 8
    // releases the step, while 7 keeps it waiting.
    framesDrawnAtAnswer = framesDrawn ? framesDrawn() : std::nullopt;

    if (onAcknowledged)
        onAcknowledged();

    if (settleMs <= 0)
    {
        releaseOnceDrawn (token);
        return true;
    }

    timers.callAfter (settleMs, [this, token] { releaseOnceDrawn (token); });
    return true;
}

void HydrationPaintWait::releaseOnceDrawn (int token)
{
    if (armedToken != token || ! acknowledged)
        return;

    // The page answers once its frame is painted; the window shows it when the view next
    // draws, which the message thread must be free to do.
    const auto drawnNow = framesDrawn ? framesDrawn() : std::nullopt;

    // Without both counts there is nothing to compare, so the settle time alone decides.
    if (framesDrawnAtAnswer.has_value() && drawnNow.has_value() && *drawnNow == *framesDrawnAtAnswer)
    {
        timers.callAfter (checkIntervalMs, [this, token] { releaseOnceDrawn (token); });
        return;
    }

    releaseHeld (Release::painted);
}

void HydrationPaintWait::releaseHeld (Release reason)
{
    auto handler = std::move (onRelease);
    onRelease = nullptr;
    armedToken = 0;
    acknowledged = false;
    framesDrawnAtAnswer.reset();

    if (handler)
        handler (reason);
}

const char* HydrationPaintWait::describe (Release reason)
{
    switch (reason)
    {
        case Release::painted:      return "painted";
        case Release::boundExpired: return "boundExpired";
        case Release::superseded:   return "superseded";
        case Release::windowHidden: return "windowHidden";
    }

    return "";
}
} // namespace quillmoor
