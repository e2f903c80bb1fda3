// The trace ring, the standard-error line splitter, rotation and tails, in this process.
#include "diagnostics/NativeTraceLog.h"

#include "foundation/SignalSafeText.h"
#include "diagnostics/DiagnosticFiles.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

using quillmoor::diagnostics::TraceChannel;
namespace qt = quillmoor::testing;

namespace
{
// Empties the channel and returns what it held. The buffer is as large as the ring, so a single
// take has room for everything.
juce::String drained (TraceChannel& channel)
{
    std::vector<char> out (TraceChannel::capacityBytes);
    const auto length = channel.take (out.data());
    return juce::String::fromUTF8 (out.data(), length);
}

// Makes a file of exactly count bytes in 100-byte lines: 99 fill characters and a line feed. A
// count that is not a multiple of 100 leaves the last line without its line feed.
void writeBytes (const juce::File& file, std::size_t count, char fill = 'a')
{
    std::string text (count, fill);

    for (std::size_t i = 99; i < count; i += 100)
        text[i] = '\n';

    file.replaceWithData (text.data(), text.size());
}
} // namespace

TEST (TraceChannel, ALineIsStoredWholeOrCountedAsDropped)
{
    TraceChannel channel;
    const std::string prefix = "[thread t] 00:00.000 - ";

    // Fill the ring until exactly 3000 bytes are free (capacity - 1 can ever be held).
    const std::string filler (2000, 'f');
    // Each push stores 23 prefix bytes, 2000 filler bytes and a line feed, 2024 in all. The loop
    // therefore ends with a difference between 3977 and 6000, which leaves room for the adjusting
    // line below.
    while (TraceChannel::capacityBytes - channel.readableBytes() > 6000)
        ASSERT_TRUE (channel.push (prefix.data(), prefix.size(), filler.data(), filler.size()));

    // The extra 1 is the line feed that push adds. With a difference of 5000, the text is 5000 -
    // 3000 - 23 - 1 = 1976 bytes, and the stored line takes 2000.
    const std::string adjust (static_cast<std::size_t> (TraceChannel::capacityBytes - channel.readableBytes()) - 3000 - prefix.size() - 1, 'a');
    ASSERT_TRUE (channel.push (prefix.data(), prefix.size(), adjust.data(), adjust.size()));

    const auto freeBytes = static_cast<std::size_t> (TraceChannel::capacityBytes - channel.readableBytes());
    // The 2 covers the line feed and the one byte the ring keeps unused. From 3000, that gives
    // 2975 bytes of text and a stored line of 23 + 2975 + 1 = 2999, the most that can go in;
    // tooLong would need 3000.
    const std::string fits (freeBytes - prefix.size() - 2, 'x');
    const std::string tooLong (fits.size() + 1, 'y');

    EXPECT_FALSE (channel.push (prefix.data(), prefix.size(), tooLong.data(), tooLong.size())) << "one byte more than the free space minus one";
    EXPECT_EQ (channel.droppedLines(), 1u);

    // The refused line must have left nothing behind, or this exact fit would fail.
    EXPECT_TRUE (channel.push (prefix.data(), prefix.size(), fits.data(), fits.size()));
    EXPECT_EQ (channel.readableBytes(), TraceChannel::capacityBytes - 1);

    const auto text = drained (channel);
    EXPECT_TRUE (text.endsWith (prefix + fits + "\n"));
    EXPECT_EQ (channel.readableBytes(), 0);
}

TEST (TraceChannel, ALongLineKeepsItsFirst4096BytesAndWrapsAroundTheEnd)
{
    TraceChannel channel;
    const std::string big (10000, 'z');

    // Move the positions close to the end, so the next line crosses it.
    const std::string filler (3000, 'f');
    // Pushing and draining 86 lines of 3001 bytes moves the positions on by 258086 bytes and
    // leaves the ring empty. The next line takes 2 + 4096 + 1 = 4099 bytes, so it crosses the end
    // only if that lies within this stretch. A different capacity needs a different count here.
    for (int i = 0; i < 86; ++i)
    {
        ASSERT_TRUE (channel.push ("", 0, filler.data(), filler.size()));
        drained (channel);
    }

    ASSERT_TRUE (channel.push ("p ", 2, big.data(), big.size()));
    // peek leaves the bytes in place, so the same line can still be drained and compared below.
    const auto pieces = channel.peek();
    EXPECT_GT (pieces.secondLength, 0) << "the line was meant to cross the end of the ring";
    // The limit of 4096 applies to the text alone: the prefix and the line feed come on top of it.
    EXPECT_EQ (drained (channel), juce::String ("p ") + std::string (4096, 'z') + "\n");
}

TEST (NativeTraceLog, LinesThatDoNotFitBetweenDrainsAreCountedInOneMarker)
{
    const auto folder = qt::makeTempFolder ("Diagnostics");
    NativeTraceLog log;
    log.open (folder, NativeTraceLog::defaultMaxFileBytes, false);

    const std::string line (200, 'l');
    int pushed = 0, stored = 0;

    // Offers 1463 lines of 212 stored bytes each, about 310 KB, without an explicit drain. The
    // return value of push tells which lines were kept, so the test needs no assumption about how
    // many fit.
    for (std::size_t bytes = 0; bytes < 300 * 1024; bytes += line.size() + 10, ++pushed)
        if (log.traceChannel().push ("[thread x] ", 11, line.data(), line.size()))
            ++stored;

    log.close();

    const auto lines = juce::StringArray::fromLines (folder.getChildFile ("native-trace.log").loadFileAsString().trimEnd());
    // One more line than was stored: however many lines are lost here, they share a single marker
    // with their total.
    ASSERT_EQ (lines.size(), stored + 1);
    EXPECT_EQ (lines[lines.size() - 1], "[native-trace] " + juce::String (pushed - stored) + " trace line(s) dropped: trace buffer full");
    // Guards the test itself: without a dropped line, the marker would not have been exercised.
    EXPECT_GT (pushed, stored);
}

TEST (NativeTraceLog, AChunkPastTheCapMovesTheFileAsideAndTheNextOpenKeepsBothAsLastRun)
{
    const auto folder = qt::makeTempFolder ("Diagnostics");
    const auto current = folder.getChildFile ("native-trace.log");

    {
        NativeTraceLog log;
        log.open (folder, NativeTraceLog::defaultMaxFileBytes, false);

        // 1048000 bytes of lines in pieces the ring takes, then one 1000-byte chunk.
        const std::string line (999, 'a');
        // Draining after every push hands over one 1000-byte chunk at a time, 999 characters and a
        // line feed, so the file reaches 1048 * 1000 = 1048000 bytes without overfilling the ring.
        for (int i = 0; i < 1048; ++i)
        {
            log.traceChannel().push ("", 0, line.data(), line.size());
            log.drainAll();
        }

        ASSERT_EQ (current.getSize(), 1048000);
        // This chunk would bring the file to 1049000 bytes. The full file moves aside first and
        // the chunk starts a new one, so no chunk is split between the two.
        log.traceChannel().push ("", 0, line.data(), line.size());
        log.drainAll();

        EXPECT_EQ (folder.getChildFile ("native-trace.previous.log").getSize(), 1048000);
        EXPECT_EQ (current.getSize(), 1000);
        log.close();
    }

    // Leftover text from an older run, which the next open must replace rather than keep or append
    // to.
    folder.getChildFile ("native-trace.last-run.log").replaceWithText ("stale");
    NativeTraceLog next;
    next.open (folder, NativeTraceLog::defaultMaxFileBytes, false);

    EXPECT_EQ (folder.getChildFile ("native-trace.last-run.log").getSize(), 1000);
    EXPECT_EQ (folder.getChildFile ("native-trace.last-run.previous.log").getSize(), 1048000);
    EXPECT_FALSE (folder.getChildFile ("native-trace.previous.log").exists());
    next.close();
    // Closing a second time must do no harm.
    next.close();
}

// Files left from an older run would otherwise pass for those of the run just before this one.
TEST (NativeTraceLog, OpeningDeletesOlderLastRunFilesEvenWithoutATraceToMove)
{
    const auto folder = qt::makeTempFolder ("Diagnostics");
    folder.getChildFile ("native-trace.last-run.log").replaceWithText ("old");
    folder.getChildFile ("native-trace.last-run.previous.log").replaceWithText ("old");

    NativeTraceLog log;
    log.open (folder, NativeTraceLog::defaultMaxFileBytes, false);

    EXPECT_FALSE (folder.getChildFile ("native-trace.last-run.log").exists());
    EXPECT_FALSE (folder.getChildFile ("native-trace.last-run.previous.log").exists());
}

// The tail holds at most 32768 bytes, with the current file served first. Of 40000 bytes, the last
// 32768 start at 7232, inside a line; the next line starts at 7300, which leaves 32700. With 1000
// current bytes, 31768 remain for the previous file: of its 50000 bytes they start at 18232, move
// on to 18300 and give 31700 + 1000 = 32700.
TEST (NativeTraceLog, TheTailStartsAtALineBoundaryWheneverSomethingWasCut)
{
    const auto folder = qt::makeTempFolder ("tails");
    const auto current = folder.getChildFile ("current.log");
    const auto previous = folder.getChildFile ("previous.log");

    struct Case
    {
        std::size_t currentBytes, previousBytes;
        int expectedBytes;
    };

    // Lines are 100 bytes; a cut text starts after the first line feed it holds.
    const Case cases[] = {
        { 40000, 0, 32700 },    // the current file alone, cut: from its first whole line
        { 1000, 50000, 32700 }, // 31768 bytes of the previous file (from a whole line) + all 1000 of the current one
        { 1000, 2000, 3000 },   // nothing cut: both whole
        { 1000, 0, 1000 },      // no previous file
        { 0, 0, 0 },            // nothing at all
    };

    for (const auto& c : cases)
    {
        // Both files go before each case, so a size of 0 means a missing file and not one left
        // from the case before.
        current.deleteFile();
        previous.deleteFile();

        if (c.currentBytes > 0)
            writeBytes (current, c.currentBytes, 'c');

        if (c.previousBytes > 0)
            writeBytes (previous, c.previousBytes, 'p');

        const auto tail = NativeTraceLog::readTail (current, previous);
        EXPECT_EQ (tail.getNumBytesAsUTF8(), static_cast<std::size_t> (c.expectedBytes)) << c.currentBytes << " + " << c.previousBytes;

        if (c.currentBytes > 0)
        {
            EXPECT_TRUE (tail.endsWith (juce::String::repeatedString ("c", 99) + "\n"));
        }
    }

    // A folder where the previous file should be contributes nothing.
    writeBytes (current, 500);
    // Clears the path first, so that a directory can be created under that name.
    previous.deleteFile();
    previous.createDirectory();
    EXPECT_EQ (NativeTraceLog::readTail (current, previous).length(), 500);
}

TEST (NativeTraceLog, SignalTimeFlushWritesNothingAfterClose)
{
    const auto folder = qt::makeTempFolder ("Diagnostics");
    // The signal-time flush is static and takes no log, so this test uses the shared instance
    // instead of a local one.
    auto& log = NativeTraceLog::instance();
    log.open (folder, NativeTraceLog::defaultMaxFileBytes, false);
    log.traceChannel().push ("p ", 2, "kept", 4);
    log.close();

    // Measured after close, so that whatever close itself writes is not mistaken for output of the
    // flush.
    const auto size = folder.getChildFile ("native-trace.log").getSize();
    NativeTraceLog::writePendingForSignal();
    EXPECT_EQ (folder.getChildFile ("native-trace.log").getSize(), size);
}

TEST (SignalSafeText, TimeTextMatchesTheOneEveryDiagnosticsFileCarries)
{
    const auto offset = quillmoor::signalsafe::currentUtcOffsetSeconds();

    // The epoch, a leap day with odd milliseconds, the last millisecond of a year in UTC, and the
    // present.
    const std::int64_t times[] = { 0, 951782400123, 1798761599999, juce::Time::currentTimeMillis() };

    for (const auto unixMs : times)
    {
        char buffer[64];
        quillmoor::signalsafe::FixedText text (buffer, sizeof (buffer));
        quillmoor::signalsafe::addTimeText (text, unixMs, offset);

        // The offset of the zone now; the comparison holds away from a daylight-saving change.
        if (juce::Time (unixMs).getUTCOffsetSeconds() == offset)
        {
            EXPECT_EQ (juce::String (text.data()), quillmoor::diagnostics::timeText (unixMs)) << unixMs;
        }
    }

    // "signal=" and its terminator fill all 8 bytes. The number then finds no room: the text stays
    // terminated and unchanged, and isFull reports the loss.
    char small[8];
    quillmoor::signalsafe::FixedText cut (small, sizeof (small));
    cut.add ("signal=").addDecimal (-15);
    EXPECT_STREQ (small, "signal=");
    EXPECT_TRUE (cut.isFull());
}
