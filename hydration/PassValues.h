#pragma once

#include <juce_core/juce_core.h>

/** How the document passes read the values of a session document. A value that is absent,
    null or of a kind that cannot be read gives the caller's default, so that any document
    reads without a fault; the document check has already refused the values the setters
    would not take. */
namespace quillmoor::hydration::values
{
/** True when `object` holds `key` with a value other than null. */
bool isGiven (const juce::var& object, const juce::Identifier& key);

/** The value as text ("" for null); numbers in decimal, whole numbers without a point. */
juce::String textOf (const juce::var& object, const juce::Identifier& key, const juce::String& fallback = {});

/** The value as a finite number (a number written as text reads as that number);
    `fallback` when it is absent, text that is not a number, NaN or infinite. */
double numberOf (const juce::var& object, const juce::Identifier& key, double fallback);

/** The value as a whole number within +-10^6; `fallback` when it is absent or not finite. */
int integerOf (const juce::var& object, const juce::Identifier& key, int fallback);

/** The value as a boolean; false when absent. */
bool flagOf (const juce::var& object, const juce::Identifier& key);

/** The element as a finite number (0 when it is not one). */
double numberFrom (const juce::var& element);

/** A track row that describes the master track: "type" is "master" in any letter case. */
bool isMasterRow (const juce::var& row);

/** A track or bus creation that did not make a track: a result that is not an object, or
    an object with an "error" member. */
bool isFailedCreation (const juce::var& result);
} // namespace quillmoor::hydration::values
