/*
 * Checks the conversion between millisecond times and their texts, and the helpers that replace a
 * file and read JSON from one. The formatter is compared with JUCE's own ISO text under several
 * time zones, then its output is parsed back. The zone test changes TZ for the whole process, so
 * it has to restore it before other tests run.
 */
#include "diagnostics/DiagnosticFiles.h"

#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace quillmoor::diagnostics;

TEST (DiagnosticFiles, TimeTextMatchesTheFrameworksIsoForm)
{
    const char* const savedZone = std::getenv ("TZ");
    // Copied now, because the setenv calls below may invalidate the pointer that getenv returned.
    const std::string saved = savedZone != nullptr ? savedZone : "";

    // POSIX zone rules, so that no time-zone database is needed: whole, half-hour and
    // negative offsets, with and without daylight saving time.
    const char* const zones[] = { "UTC0", "IST-5:30", "NST3:30NDT,M3.2.0,M11.1.0", "CET-1CEST,M3.5.0,M10.5.0/3", "HST10" };
    const std::int64_t instants[] = { 1'700'000'000'123, 1'719'000'000'999, 1'735'689'599'500, 951'782'400'000, 1'000'000'000'001 };
    int zoneIndex = 0;

    for (const auto* zone : zones)
    {
        ::setenv ("TZ", zone, 1);
        ::tzset();

        // Each zone gets instants of its own: the text of a second is kept per thread.
        for (const auto instant : instants)
        {
            // The index counts checks, not zones: the shift runs from 7000 ms to 175,000 ms over
            // the 25 checks and, being whole seconds, keeps each instant's milliseconds.
            const auto ms = instant + 7000 * ++zoneIndex;
            EXPECT_EQ (timeText (ms), juce::Time (ms).toISO8601 (true)) << zone << " " << ms;
        }

        if (juce::String (zone).startsWith ("IST"))
        {
            EXPECT_TRUE (timeText (instants[0]).endsWith ("+05:30")) << timeText (instants[0]);
        }
    }

    // An unset TZ and an empty one are different states, so each is restored as it was.
    if (savedZone != nullptr)
        ::setenv ("TZ", saved.c_str(), 1);
    else
        ::unsetenv ("TZ");

    ::tzset();
}

TEST (DiagnosticFiles, TimeTextsParseBackToTheSameMillisecond)
{
    for (const std::int64_t ms : { std::int64_t { 1'700'000'000'000 }, std::int64_t { 1'700'000'000'999 }, std::int64_t { 1'234'567'890'123 } })
        EXPECT_EQ (parseTimeText (timeText (ms)), ms);

    for (const auto* text : { "", "yesterday", "2026-13" })
        EXPECT_EQ (parseTimeText (text), 0) << text;
}

TEST (DiagnosticFiles, ReplacingContentLeavesNoTemporaryFiles)
{
    const auto folder = quillmoor::testing::makeTempFolder();
    const auto file = folder.getChildFile ("marker.json");

    EXPECT_TRUE (replaceFileContent (file, "first"));
    EXPECT_TRUE (replaceFileContent (file, "second"));
    EXPECT_EQ (file.loadFileAsString(), "second");
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 1);
    // Counts hidden files too, so a leftover with a dot name would show up here.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);

    EXPECT_FALSE (replaceFileContent (folder.getChildFile ("missing/marker.json"), "x"));
    // A folder in place of the file reads as void, just like text that is not JSON.
    EXPECT_TRUE (readJsonFile (folder).isVoid());
    EXPECT_TRUE (readJsonFile (file).isVoid()); // "second" is not JSON
}
