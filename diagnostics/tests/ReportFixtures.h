#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace quillmoor::testing
{
/** A text of `length` characters cycling through `alphabet`. */
juce::String patternText (int length, const juce::String& alphabet = "abcdefghij");

/** A value as compact JSON text, for comparing reports. */
std::string compact (const juce::var& value);

/** A report of about 4 MB whose estimate is far over the upload budget: long log tails,
    a long stack, hundreds of events and summary items, a deeply nested value, large
    details logs with characters that escape. */
juce::var makeOverBudgetReport();

/** A report whose fields are all within their fixed bounds and far within budget. */
juce::var makeWithinBoundsReport();
} // namespace quillmoor::testing
