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

    if (onAcknowledged)
        onAcknowledged();

    if (settleMs <= 0)
    {
        releaseHeld (Release::painted);
        return true;
    }

    timers.callAfter (settleMs, [this, token]
    {
        if (armedToken == token && acknowledged)
            releaseHeld (Release::painted);
    });

    return true;
}

void HydrationPaintWait::releaseHeld (Release reason)
{
    auto handler = std::move (onRelease);
    onRelease = nullptr;
    armedToken = 0;
    acknowledged = false;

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
