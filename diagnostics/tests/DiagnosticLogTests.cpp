/*
 * Checks how the diagnostic log is appended to, rotated and read back. Each test works on a pair
 * of files in a temporary folder, the current log and the rotated one, and passes explicit times
 * so that the expected lines can be spelled out exactly. The read tests use ASCII content, so
 * character counts equal byte counts.
 */
#include "diagnostics/DiagnosticLog.h"

#include "diagnostics/DiagnosticFiles.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

namespace dlog = quillmoor::diagnostics::diagnosticlog;
using quillmoor::diagnostics::timeText;

namespace
{
constexpr std::int64_t t0 = 1'700'000'000'000;

struct LogFiles
{
    juce::File folder = quillmoor::testing::makeTempFolder ("diaglog");
    juce::File current = folder.getChildFile ("diagnostic.log");
    juce::File previous = folder.getChildFile ("diagnostic.previous.log");
};

void fillWithBytes (const juce::File& file, std::int64_t size, char byte = 'a')
{
    file.replaceWithData (std::string (static_cast<std::size_t> (size), byte).data(), static_cast<std::size_t> (size));
}
} // namespace

TEST (DiagnosticLog, RotatesOnlyWhenLargerThanOneMebibyte)
{
    struct Case
    {
        std::int64_t existingSize;
        bool rotates;
    };

    // The limit is strict: 1,048,576 bytes stays in place and one byte more rotates.
    for (const auto& c : { Case { 1048576, false }, Case { 1048577, true } })
    {
        LogFiles files;
        fillWithBytes (files.current, c.existingSize);
        fillWithBytes (files.previous, 10, 'p');

        // The size before the append decides: the first case ends up above the limit and still
        // does not rotate.
        dlog::appendLine (files.current, files.previous, "next", t0);

        const auto line = timeText (t0) + " next\n";
        const auto lineBytes = static_cast<std::int64_t> (line.getNumBytesAsUTF8());

        if (c.rotates)
        {
            // Rotation replaces the older 10-byte file with the whole current log, and the new log
            // holds just the new line.
            EXPECT_EQ (files.previous.getSize(), c.existingSize);
            EXPECT_EQ (files.current.loadFileAsString(), line);
        }
        else
        {
            EXPECT_EQ (files.previous.getSize(), 10);
            EXPECT_EQ (files.current.getSize(), c.existingSize + lineBytes);
        }
    }
}

// The line feed survives, so one appended text can cover two lines, and the truncation mark also
// stands on a line of its own.
TEST (DiagnosticLog, LinesAreCutAt500CharactersAndLoseCarriageReturns)
{
    LogFiles files;
    dlog::appendLine (files.current, files.previous, "a\r\nb", t0);
    dlog::appendLine (files.current, files.previous, juce::String::repeatedString ("z", 501), t0 + 1);

    EXPECT_EQ (files.current.loadFileAsString(),
               timeText (t0) + " a\nb\n" + timeText (t0 + 1) + " " + juce::String::repeatedString ("z", 500) + "\n[truncated]\n");
}

TEST (DiagnosticLog, AnUnwritableLogCostsOnlyTheLine)
{
    LogFiles files;
    files.current.createDirectory(); // a folder where the log should be
    dlog::appendLine (files.current, files.previous, "lost", t0);
    EXPECT_TRUE (files.current.isDirectory());
}

TEST (DiagnosticLog, TailFollowsTheOffsetIntoTheRotatedFile)
{
    LogFiles files;
    juce::String older;

    for (int i = 0; i < 3000; ++i)
        older << juce::String (i).paddedLeft ('0', 9) << "\n"; // 30000 bytes

    // The current file repeats the first 150 lines of the rotated one, so an offset up to 1500
    // fits in both and the length of the result tells which file was read beyond that.
    const auto first1500 = older.substring (0, 1500);
    files.previous.replaceWithData (older.toRawUTF8(), older.getNumBytesAsUTF8());
    files.current.replaceWithData (first1500.toRawUTF8(), first1500.getNumBytesAsUTF8());

    struct Case
    {
        std::int64_t endOffset;
        int maxBytes;
        juce::String expected;
    };

    const Case cases[] = {
        { 1000, 49152, older.substring (0, 1000) },      // the current file holds the offset
        { 20000, 49152, older.substring (0, 20000) },    // only the rotated file is that long
        { 20000, 100, older.substring (19900, 20000) },  // bounded to maxBytes before the offset
        { 40000, 49152, older.substring (0, 1500) },     // longer than both: the current file, to its end
    };

    for (const auto& c : cases)
        EXPECT_EQ (dlog::readTailEndingAt (files.current, files.previous, c.endOffset, c.maxBytes), c.expected) << c.endOffset;

    // Without a rotated file, an offset past the end falls back to all of the current one.
    EXPECT_EQ (dlog::readTailEndingAt (files.current, {}, 20000, 49152), older.substring (0, 1500));
    EXPECT_EQ (dlog::readTailEndingAt (files.folder.getChildFile ("missing.log"), {}, 10, 100), juce::String());
}

TEST (DiagnosticLog, NewestReadsTheEndOfTheFile)
{
    LogFiles files;
    fillWithBytes (files.current, 60000, 'a');
    files.current.appendText ("tail");

    // The file has 60,004 bytes, so the newest 49,152 are 49,148 times "a" followed by "tail".
    const auto newest = dlog::readNewest (files.current, 49152);
    EXPECT_EQ (newest.length(), 49152);
    EXPECT_TRUE (newest.endsWith ("aatail"));
    EXPECT_EQ (dlog::readNewest (files.folder, 49152), juce::String());
}
