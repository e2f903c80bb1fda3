/*
 * Scans the Edit's enabled plug-ins for their longest tail and longest repeat gap, which decide
 * how long a render runs on.
 */
#include "render/TailRules.h"

#include "audioengine/model/Edit.h"
#include "plugins/RepeatGaps.h"

#include <cmath>

namespace quillmoor::tailrules
{
double resolveTailSeconds (const audioengine::Edit& edit, double requestedSeconds)
{
    // Written as a negation so that NaN also gives no tail.
    if (! (requestedSeconds > 0.0))
        return 0.0;

    auto tail = requestedSeconds;

    // An infinite tail is skipped, as it would never let the render end: a request of 2 with tails
    // of 5 and infinity gives 5.
    for (auto* plugin : audioengine::getAllPlugins (edit, true))
        if (plugin->isEnabled())
            if (const auto length = plugin->getTailLength(); std::isfinite (length))
                tail = std::max (tail, length);

    return tail;
}

double longestRepeatGapSeconds (const audioengine::Edit& edit)
{
    double longest = 0.0;

    for (auto* plugin : audioengine::getAllPlugins (edit, true))
        if (plugin->isEnabled())
            if (const auto* repeats = dynamic_cast<const RepeatGaps*> (plugin))
                if (const auto gap = repeats->getLongestRepeatGapSeconds(); std::isfinite (gap))
                    longest = std::max (longest, gap);

    return longest;
}

// Reads endAllowance, so that must be set before the call.
void holdThroughRepeatGaps (const audioengine::Edit& edit, audioengine::Renderer::Parameters& parameters)
{
    parameters.silenceHoldSeconds = parameters.endAllowance > 0.0 ? longestRepeatGapSeconds (edit) : 0.0;
}
} // namespace quillmoor::tailrules
