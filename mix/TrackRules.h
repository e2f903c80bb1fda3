#pragma once

#include <juce_core/juce_core.h>

/** Small rules shared by the engine manager's track operations: the error value they
    answer with, the time base a track is stored with, and the ids the page may give. */
namespace quillmoor::trackrules
{
/** {"error": {"code": code, "message": message}}: the failure reply of every track
    operation ("INVALID_STATE", "VALIDATION", "NOT_FOUND"). */
juce::var makeEngineError (const juce::String& code, const juce::String& message);

/** "linear" or "musical": "time" and "linear" give "linear", "ticks" and "musical" give
    "musical" (in any letter case); anything else gives "musical" for a track of type
    exactly "midi" and "linear" for every other. */
juce::String normalizeTimeBase (const juce::String& value, const juce::String& trackType);

/** A track id the page may choose: 1 to 18 decimal digits without a leading zero, so it
    reads back as the same number, fits a 64-bit integer and can be saved and opened again.
    (The master's "999" passes this test; callers refuse it on its own.) */
bool isDecimalTrackId (const juce::String& id);
} // namespace quillmoor::trackrules
