#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace quillmoor
{
class EngineManager;
}

namespace quillmoor::timepayload
{
//==============================================================================
// Time payload readers
//
// The page gives a timeline position or duration either in ticks (960 per quarter note)
// or in milliseconds under a pair of keys ("startTicks" / "startMillis", "fadeInTicks" /
// "fadeInMs"); milliseconds go through the live Edit's tempo map. A time that is not a
// finite number or lies beyond 0..2^40 is refused (no value), so the caller changes
// nothing; a negative value keeps the meaning each reader gives it. Message thread (the
// engine manager's tempo map is read).

/** The largest time, in ticks or milliseconds, a payload may carry. */
constexpr double largestPayloadTime = 1099511627776.0; // 2^40

/** A position that defaults to the timeline start: an explicit tick count other than 0
    wins; 0 ticks (or none) yields to a positive millisecond value. */
std::optional<double> ticksFromPayload (const juce::var& payload, const juce::Identifier& ticksKey,
                                        const juce::Identifier& millisKey, const EngineManager&);

/** A position that may be left out: -1 (any negative tick count) means "not given"
    unless a millisecond value of 0 or more is there. */
std::optional<double> optionalTicksFromPayload (const juce::var& payload, const juce::Identifier& ticksKey,
                                                const juce::Identifier& millisKey, const EngineManager&);

/** A duration in milliseconds: the tick key wins whenever it is present (a negative
    count is answered as it is), else the millisecond key, else `fallback`. */
std::optional<double> durationMillisFromPayload (const juce::var& payload, const juce::Identifier& ticksKey,
                                                 const juce::Identifier& millisKey, const EngineManager&,
                                                 double fallback);
} // namespace quillmoor::timepayload
