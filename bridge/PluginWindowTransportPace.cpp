/*
 * Compares the transport state with the last one sent to decide whether another send is due.
 * shouldSend changes nothing, so noteSent must follow each send or later calls compare with old
 * values.
 */
#include "bridge/PluginWindowTransportPace.h"

#include <cmath>

namespace quillmoor::bridge
{
bool PluginWindowTransportPace::shouldSend (const juce::String& subsetText, double positionMs, bool moving, double nowMs) const
{
    if (! sentOnce || subsetText != lastSubsetText)
        return true;

    const auto sinceLastSend = nowMs - lastSendMs;

    if (moving)
    {
        // Position is taken to advance one millisecond per millisecond: after a send at 2000, 2400
        // is expected 400 ms later, so 2460 is a jump.
        const auto expected = lastPositionMs + sinceLastSend;
        if (std::abs (positionMs - expected) > jumpToleranceMs)
            return sinceLastSend >= minIntervalMs;
        return sinceLastSend >= steadyIntervalMs;
    }

    return std::abs (positionMs - lastPositionMs) > stoppedToleranceMs && sinceLastSend >= minIntervalMs;
}

void PluginWindowTransportPace::noteSent (const juce::String& subsetText, double positionMs, double nowMs)
{
    sentOnce = true;
    lastSubsetText = subsetText;
    lastPositionMs = positionMs;
    lastSendMs = nowMs;
}
} // namespace quillmoor::bridge
