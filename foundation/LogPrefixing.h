#pragma once

#include <atomic>
#include <cstddef>
#include <streambuf>
#include <string>

namespace quillmoor
{
/** Stream buffer put on std::cout and std::cerr: each thread's characters are gathered
    into whole lines, and every finished line is written with the prefix
    "[thread <name>] mm:ss.mmm - " under one mutex shared by both streams, so lines
    never interleave. Finished lines are also offered to the two line sinks below. */
class PrefixingStreamBuf final : public std::streambuf
{
public:
    explicit PrefixingStreamBuf (std::streambuf* wrappedBuffer) : wrapped (wrappedBuffer) {}

    /** Registered as an exit handler: from then on characters pass straight through. */
    static void passThroughAtExit();

protected:
    std::streamsize xsputn (const char* s, std::streamsize n) override;
    int_type overflow (int_type ch) override;

private:
    std::streambuf* wrapped;
};

/** Text from outside (the page, a file) made safe to print as part of one log line:
    line breaks, other control characters and the Unicode line separators are written as
    escapes ("\n", "\u001b", "\u2028"), so the text cannot start a line of its own. */
std::string escapedForOneLine (const std::string& utf8);

/** Puts the prefixing buffers on std::cout and std::cerr (once per process). */
void installLogPrefixing();

/** Builds the prefix for a line finished now on the calling thread. */
std::string makeLinePrefix();

/** The name the prefix uses for the calling thread: "message" on the framework's message
    thread, a named framework thread's name, otherwise "0x" + the native handle in hex. */
std::string currentThreadNameForPrefix();

using TraceLineSink = void (*) (const char* prefix, std::size_t prefixLength, const char* line, std::size_t lineLength);
using LogLineSink = void (*) (const std::string& prefixedLine);

/** Receives every finished line, prefix and text apart (the native trace log). */
std::atomic<TraceLineSink>& traceLineSinkSlot();

/** Receives every finished line as prefix + text (the start-up profiler). */
std::atomic<LogLineSink>& logLineSinkSlot();
} // namespace quillmoor
