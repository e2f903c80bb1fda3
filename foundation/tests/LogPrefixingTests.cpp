/*
 * Sends text through a PrefixingStreamBuf into string streams and checks the finished lines: the
 * thread name, the time, the text after them, and what the two sinks receive. Text is held back
 * until its newline arrives, and several tests depend on that. The sink slots are shared by the
 * whole process, so the test that fills them empties them again.
 */
#include "foundation/LogPrefixing.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <regex>
#include <set>
#include <sstream>
#include <thread>

using quillmoor::PrefixingStreamBuf;

namespace
{
/** A prefixing buffer over a string stream, with the sinks captured. */
struct Capture
{
    // The members are built in the order they are declared, and each one uses the one before it,
    // so target has to stay first and stream last.
    Capture() : prefixing (target.rdbuf()), stream (&prefixing) {}

    std::vector<std::string> lines() const
    {
        std::vector<std::string> result;
        std::istringstream in (target.str());
        for (std::string line; std::getline (in, line);)
            result.push_back (line);
        return result;
    }

    std::ostringstream target;
    PrefixingStreamBuf prefixing;
    std::ostream stream;
};

// The sinks are plain functions and cannot capture a test's locals, so they leave their lines in
// these globals, which the test clears before use.
std::vector<std::string> traced;
std::vector<std::string> logged;

void traceSink (const char* prefix, std::size_t prefixLength, const char* line, std::size_t lineLength)
{
    // The bar marks where the prefix ends and the line begins, so a test can see that the split
    // falls in the right place.
    traced.push_back (std::string (prefix, prefixLength) + "|" + std::string (line, lineLength));
}

void logSink (const std::string& line) { logged.push_back (line); }
} // namespace

TEST (LogPrefixing, MessageThreadLinesNameTheMessageThread)
{
    Capture capture;
    capture.stream << "hello" << std::endl;

    const auto lines = capture.lines();
    ASSERT_EQ (lines.size(), 1u);
    EXPECT_TRUE (std::regex_match (lines[0], std::regex (R"(^\[thread message\] \d\d:\d\d\.\d{3} - hello$)"))) << lines[0];
}

TEST (LogPrefixing, ThreadsAreNamedByFrameworkNameOrHandle)
{
    Capture capture;

    // This thread is joined before the next one starts, which fixes the order of the two lines. It
    // is no juce::Thread and has no framework name, so its handle is expected in hex.
    std::thread bare ([&] { capture.stream << "bare\n"; });
    bare.join();

    struct Named final : juce::Thread
    {
        explicit Named (std::ostream& s) : juce::Thread ("Quillmoor IO"), stream (s) {}
        void run() override { stream << "named\n"; }
        std::ostream& stream;
    } named (capture.stream);
    named.startThread();
    // The thread must have ended before the lines are read and before the object, whose run uses
    // the stream, is destroyed.
    named.waitForThreadToExit (5000);

    const auto lines = capture.lines();
    ASSERT_EQ (lines.size(), 2u);
    EXPECT_TRUE (std::regex_search (lines[0], std::regex (R"(^\[thread 0x[0-9a-f]+\] \d\d:\d\d\.\d{3} - bare$)"))) << lines[0];
    EXPECT_TRUE (std::regex_search (lines[1], std::regex (R"(^\[thread Quillmoor IO\] .* - named$)"))) << lines[1];
}

TEST (LogPrefixing, PartialLinesWaitForTheirNewline)
{
    Capture capture;
    capture.stream << "no newline yet";
    capture.stream.flush();
    // Even an explicit flush must not push out a partial line, or its later half would start a
    // second line with a prefix of its own.
    EXPECT_TRUE (capture.target.str().empty());

    capture.stream << " - done\n\n";
    const auto lines = capture.lines();
    // The first newline ends the text gathered from both writes, under one prefix. The second ends
    // an empty line, which still gets a prefix.
    ASSERT_EQ (lines.size(), 2u);
    EXPECT_TRUE (lines[0].ends_with ("] ") == false && lines[0].ends_with (" - no newline yet - done"));
    EXPECT_TRUE (std::regex_match (lines[1], std::regex (R"(^\[thread message\] \d\d:\d\d\.\d{3} - $)"))) << lines[1];
}

TEST (LogPrefixing, SinksReceiveEveryFinishedLine)
{
    traced.clear();
    logged.clear();
    quillmoor::traceLineSinkSlot() = &traceSink;
    quillmoor::logLineSinkSlot() = &logSink;

    {
        // The capture is destroyed while the sinks are still set, so the unfinished text would
        // show up as a third entry if it were passed on.
        Capture capture;
        capture.stream << "one\n\nunfinished";
    }

    quillmoor::traceLineSinkSlot() = nullptr;
    quillmoor::logLineSinkSlot() = nullptr;

    ASSERT_EQ (traced.size(), 2u);
    ASSERT_EQ (logged.size(), 2u);
    EXPECT_TRUE (traced[0].starts_with ("[thread message] ") && traced[0].ends_with (" - |one")) << traced[0];
    EXPECT_TRUE (traced[1].ends_with (" - |"));
    EXPECT_TRUE (logged[0].ends_with (" - one"));
    // The traced entry ends in four characters, the bar and the word one. Taking them off leaves
    // the prefix, so equality shows that both sinks got the same prefix, time included.
    EXPECT_EQ (logged[0], traced[0].substr (0, traced[0].size() - 4) + "one");
}

TEST (LogPrefixing, MillisecondsMove)
{
    // Consecutive prefixes taken a few milliseconds apart must not all show the same time.
    std::set<std::string> times;
    for (int i = 0; i < 5; ++i)
    {
        times.insert (quillmoor::makeLinePrefix());
        std::this_thread::sleep_for (std::chrono::milliseconds (3));
    }
    // The first and last prefix are at least 12 ms apart, so one change is enough to pass; asking
    // for five different times would be stricter than the test needs.
    EXPECT_GT (times.size(), 1u);
}

TEST (LogPrefixing, ManyThreadsOnBothStreamsNeverInterleave)
{
    std::ostringstream outTarget, errTarget;
    PrefixingStreamBuf outBuffer (outTarget.rdbuf()), errBuffer (errTarget.rdbuf());
    std::ostream out (&outBuffer), err (&errBuffer);

    constexpr int threads = 8, linesPerThread = 10000;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back ([&, t]
        {
            // Even numbers go to one stream and odd ones to the other, so each thread switches
            // buffers on each line. A line arrives in several pieces, and it comes out whole only
            // if the pieces of different threads are kept apart.
            for (int i = 0; i < linesPerThread; ++i)
                (i % 2 == 0 ? out : err) << "writer " << t << " line " << i << '\n';
            // This text never gets its newline, so it must not appear: it would fail the pattern
            // below.
            out << "trailing text without newline";
        });

    for (auto& w : writers)
        w.join();

    // One digit is enough for the writer number because there are 8 threads, 0 to 7; with more
    // than ten the pattern would have to change.
    const std::regex whole (R"(^\[thread 0x[0-9a-f]+\] \d\d:\d\d\.\d{3} - writer \d line \d+$)");
    int count = 0;
    for (auto* target : { &outTarget, &errTarget })
    {
        std::istringstream in (target->str());
        for (std::string line; std::getline (in, line); ++count)
            ASSERT_TRUE (std::regex_match (line, whole)) << line;
    }
    // Both targets together must hold 8 × 10000 = 80000 lines, so lost lines are caught as well as
    // mixed ones.
    EXPECT_EQ (count, threads * linesPerThread);
}
