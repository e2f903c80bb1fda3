#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

/* Rules that make one part of a diagnostic report smaller, and the dropped-parts record
   that says what was made smaller.

   A report path names a place in a report: "recentEvents", "details.summary.items[]"
   (each array level adds "[]" without an index). Lengths count characters (code points),
   never bytes. Every cut leaves a marker text that says how much was cut. */
namespace quillmoor::diagnostics
{
inline constexpr int maxDroppedRecordKeys = 50;
inline constexpr int maxNestedDepth = 8;
inline constexpr int maxNestedTextChars = 32000;
inline constexpr int maxNestedArrayElements = 500;
inline constexpr int maxNestedObjectProperties = 200;
inline constexpr int maxKeyChars = 200;
inline constexpr int maxDetailsLogChars = 64000;
inline constexpr int maxSummaryItems = 200;

/** True for the places no bounding step ever changes: "reportId", "incidentType",
    "appState", "lastAction", "schemaVersion", "reportBoundsDropped",
    "details.summary.slowestItem" and "details.exitClassification". */
bool isProtectedPath (const juce::String& path);

/** The first maxChars characters, then "\n[trimmed: newest N characters dropped]". */
juce::String keepOldestText (const juce::String& text, int maxChars, int& dropped);

/** "[trimmed: oldest N characters dropped]\n", then the last maxChars characters. */
juce::String keepNewestText (const juce::String& text, int maxChars, int& dropped);

/** The first headChars characters, the marker of the cut between two line feeds, the last
    tailChars characters. */
juce::String keepHeadAndTailText (const juce::String& text, int headChars, int tailChars, int& dropped);

/** Adds `count` to record[path][unit]; counts below 1 change nothing. A record that is
    not an object becomes one. Once the record has 50 keys, notes for new paths only
    count up "otherPaths". */
void noteDropped (juce::var& record, const juce::String& path, const juce::String& unit, std::int64_t count);

/** Bounds a nested value: texts to 32000 characters (newest kept), arrays to 500 elements,
    objects to 200 properties with keys of at most 200 characters, and containers at depth
    8 or more become a marker. Returns `value` itself when nothing changed. */
juce::var boundNestedValueAt (const juce::var& value, const juce::String& path, int depth, juce::var& record);

/** Bounds a report's details: "nativePluginDebugLogs" to its newest 64000 characters and
    the summary's "items" to 200 (failed items first, then the slowest, kept in their
    order). Returns `details` itself when neither is needed; never changes it. */
juce::var boundReportDetails (const juce::var& details);

/** True when a bounded value differs from the one it was made from: a different text, or
    a different object or array (numbers and booleans never count). */
bool boundedValueChanged (const juce::var& before, const juce::var& after);
} // namespace quillmoor::diagnostics
