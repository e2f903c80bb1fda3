/*
 * Pure checks and conversions that touch no engine state, so they can be called at any time.
 */
#include "mix/TrackRules.h"

#include "foundation/Json.h"

namespace quillmoor::trackrules
{
juce::var makeEngineError (const juce::String& code, const juce::String& message)
{
    return json::object ({ { "error", json::object ({ { "code", code }, { "message", message } }) } });
}

juce::String normalizeTimeBase (const juce::String& value, const juce::String& trackType)
{
    const auto lower = value.toLowerCase();

    if (lower == "time" || lower == "linear")
        return "linear";

    if (lower == "ticks" || lower == "musical")
        return "musical";

    return trackType == "midi" ? "musical" : "linear";
}

bool isDecimalTrackId (const juce::String& id)
{
    const auto length = id.length();
    // Eighteen nines stay below the signed 64-bit limit of about 9.22e18. "007" is refused because
    // it would read back as 7, and so is "0".
    return length >= 1 && length <= 18 && id.containsOnly ("0123456789") && ! id.startsWithChar ('0');
}
} // namespace quillmoor::trackrules
