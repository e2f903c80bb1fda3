#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace quillmoor::hydration::document
{
/** Readers and wording shared by the rules of the session document check. Pure functions,
    any thread. */

/** The latest time a document may name, in ticks or milliseconds: 2^40. */
inline constexpr double maxTimeValue = 1099511627776.0;

/** The master track's id. */
inline const juce::String masterId { "999" };

/** False for a missing member and for a JSON null, which counts as missing. */
bool isPresent (const juce::var& value) noexcept;

/** True for a JSON number (not a boolean) with a finite value. */
bool isFiniteNumber (const juce::var& value) noexcept;

/** A JSON number with an integral value that fits 32 bits. */
std::optional<int> readInt32 (const juce::var& value) noexcept;

/** A JSON number with an integral value that fits 64 bits. */
std::optional<juce::int64> readInt64 (const juce::var& value) noexcept;

/** A non-empty JSON text. */
bool isNonEmptyText (const juce::var& value) noexcept;

/** A track or bus id as decimal text: 1 to 18 decimal digits without a leading zero,
    given as a text or as a JSON integer. Nothing for any other value. */
std::optional<juce::String> readTrackId (const juce::var& value);

/** Whether a finite time lies in 0 .. 2^40. */
bool isTimeInRange (double time) noexcept;

/** A value as a sentence shows it: a text in quotes (long texts cut short), a number as
    written, and other values by their kind ("an object", "an array", "true"). */
juce::String describeValue (const juce::var& value);

/** The value as it follows its path in a sentence: a space and describeValue for a text,
    number, boolean or null; nothing for an array or object, which the sentence names
    instead ("tracks[0].gainDb \"loud\" is not a number", "tracks[0].channelPans is not
    an array of numbers"). */
juce::String shownValue (const juce::var& value);

/** A member path: "tracks[0]" and "gainDb" give "tracks[0].gainDb". */
juce::String memberPath (const juce::String& path, const juce::String& key);

/** An element path: "tracks" and 3 give "tracks[3]". */
juce::String elementPath (const juce::String& path, int index);

/** A shallow copy of an object, to change without touching the original's members. */
juce::DynamicObject::Ptr copyObject (const juce::var& object);
} // namespace quillmoor::hydration::document
