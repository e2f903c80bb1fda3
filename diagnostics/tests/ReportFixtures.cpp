/*
 * Builds diagnostic report values from arithmetic alone, so two calls with the same arguments give
 * equal results and tests can compare them as text. Long fields come from cycling a small alphabet
 * to an exact character count, while lists and nested objects come from counted loops. One report
 * combines these pieces far past the limits, and the other uses the same field layout with small
 * sizes.
 */
#include "ReportFixtures.h"

#include "foundation/Json.h"

#include <string>
#include <vector>

namespace quillmoor::testing
{
namespace
{
using json::object;

// Each pass wraps the value built so far, so the leaf ends up `levels` objects down. With 12
// levels the outermost object has index 11 and the one holding the leaf has index 0.
juce::var nested (int levels)
{
    juce::var value = "leaf";

    for (int i = 0; i < levels; ++i)
        value = object ({ { "level", value }, { "index", i } });

    return value;
}

// Every ninth item from item 0 is an error, which makes 34 errors among 300 items. Durations jump
// about rather than rise with the index: item 1 takes 37.5 and item 28 takes 36.5, because 1036
// wraps to 36.
juce::var summaryItems (int count)
{
    juce::Array<juce::var> items;

    for (int i = 0; i < count; ++i)
        items.add (object ({ { "name", "item " + juce::String (i) },
                             { "status", i % 9 == 0 ? "error" : "ok" },
                             { "durationMs", (i * 37) % 1000 + 0.5 } }));

    return items;
}
} // namespace

juce::String patternText (int length, const juce::String& alphabet)
{
    // Built as UTF-8 bytes: appending to a juce::String one character at a time would
    // search for its end each time.
    std::vector<std::string> characters;

    // Splitting by character keeps a multi-byte one such as the euro sign whole, so `length`
    // counts characters, not bytes.
    for (auto p = alphabet.getCharPointer(); ! p.isEmpty();)
        characters.push_back (juce::String::charToString (p.getAndAdvance()).toStdString());

    std::string bytes;

    // The alphabet needs at least one character when `length` is positive, since the index is
    // taken modulo its size.
    for (int i = 0; i < length; ++i)
        bytes += characters[static_cast<std::size_t> (i) % characters.size()];

    // The size passed here is in bytes and exceeds `length` when the alphabet has multi-byte
    // characters.
    return juce::String::fromUTF8 (bytes.data(), static_cast<int> (bytes.size()));
}

juce::var makeOverBudgetReport()
{
    juce::Array<juce::var> events;

    for (int i = 0; i < 350; ++i)
        events.add (patternText (300, "event "));

    juce::Array<juce::var> bigList;

    for (int i = 0; i < 800; ++i)
        bigList.add (patternText (1000, "list\t\"x\" "));

    // Four of the twenty characters in this alphabet (two quotes, a backslash and a newline) take
    // two characters each in JSON, so 1,500,000 characters of text become 1,800,000 once escaped.
    const auto scanLog = patternText (1'500'000, "scan \"quoted\"\\ line\n");
    const auto environment = object ({ { "operatingSystem", "Linux 6.1" }, { "cpuModel", "Test CPU" } });

    return object ({
        { "schemaVersion", 3 },
        { "reportId", "0123456789abcdef0123456789abcdef" },
        { "incidentType", "native_process_crash" },
        { "appState", "idle" },
        { "lastAction", "transport.play" },
        { "lastActionDetails", object ({ { "note", patternText (5000) }, { "summary", object ({ { "text", patternText (3000) } }) } }) },
        { "recentEvents", events },
        { "diagnosticLogTail", patternText (200'000, "log line\n") },
        { "sessionLogTail", patternText (100'000) },
        { "nativeTraceTail", patternText (100'000, juce::String::fromUTF8 ("trace \xe2\x82\xac\n")) },
        { "nativeStack", patternText (500'000, "frame 0x1234\n") },
        { "osCrashReport", patternText (300'000) },
        { "memoryTrend", patternText (20'000) },
        { "unlistedField", patternText (5000) },
        { "details", object ({
              { "exitClassification", "died_while_running" },
              { "pluginName", patternText (900) },
              { "scanDebugLog", scanLog },
              { "profileJournal", patternText (600'000, "phase\tdone\n") },
              { "nativePluginDebugLogs", patternText (200'000) },
              { "summary", object ({ { "items", summaryItems (300) }, { "environment", environment }, { "slowestItem", "item 26" } }) },
              { "deep", nested (12) },
              { "bigList", bigList },
              { "audioDevice", object ({ { "name", "Dummy" }, { "log", patternText (40'000) } }) },
          }) },
    });
}

juce::var makeWithinBoundsReport()
{
    juce::Array<juce::var> events;

    for (int i = 0; i < 20; ++i)
        events.add ("2026-01-01T00:00:00.000Z event " + juce::String (i));

    // The plugin log holds 64,000 characters, the longest that bounding the details leaves uncut;
    // one more would be trimmed and would stop this report from passing through unchanged.
    return object ({
        { "schemaVersion", 3 },
        { "reportId", "0123456789abcdef0123456789abcdef" },
        { "incidentType", "frontend_diagnostic" },
        { "appState", "idle" },
        { "lastAction", "transport.play" },
        { "recentEvents", events },
        { "diagnosticLogTail", patternText (4000, "log\n") },
        { "nativeStack", patternText (2000) },
        { "appVersion", "1.1.3" },
        { "details", object ({ { "reason", "unknown" },
                               { "summary", object ({ { "items", summaryItems (20) } }) },
                               { "nativePluginDebugLogs", patternText (64'000) } }) },
    });
}
} // namespace quillmoor::testing
