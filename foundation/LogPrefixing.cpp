/*
 * Gathers the characters that each thread writes to std::cout and std::cerr into lines and writes
 * a line with its prefix once the newline arrives. Characters reach overflow(), which appends them
 * to a string owned by the thread; on a newline it takes the shared mutex, writes and flushes the
 * line and then calls the sinks. Once the thread's string is destroyed or the exit handler has
 * run, characters go straight to the wrapped buffer without prefix or sinks.
 */
#include "foundation/LogPrefixing.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <mutex>
#include <sys/time.h>

namespace quillmoor
{
namespace
{
std::mutex& outputMutex()
{
    // Never destroyed: threads may still write while static destructors run.
    static auto* mutex = new std::mutex();
    return *mutex;
}

std::atomic<bool>& exiting()
{
    static std::atomic<bool> flag { false };
    return flag;
}

// Set when the thread's line is destroyed. A plain bool needs no destructor, so it can still be
// read by code that prints later in the thread's shutdown.
thread_local bool lineGone = false;

struct ThreadLine
{
    ~ThreadLine() { lineGone = true; }
    std::string text;
};

// One string serves both streams: a piece left unfinished on std::cout is continued by std::cerr,
// and the whole line goes to the stream that gets the newline.
std::string& currentLine()
{
    thread_local ThreadLine line;
    return line.text;
}

// Minutes come from the local time, seconds and milliseconds from the epoch, which agree when the
// zone's offset is in whole minutes. For 125 s and 42000 us, millis is 125042, giving second 5 and
// "042".
std::string formatTime()
{
    timeval now {};
    ::gettimeofday (&now, nullptr);
    const auto millis = static_cast<long long> (now.tv_sec) * 1000 + now.tv_usec / 1000;

    std::tm local {};
    const std::time_t seconds = now.tv_sec;
    ::localtime_r (&seconds, &local);

    char text[32];
    std::snprintf (text, sizeof (text), "%02d:%02d.%03d",
                   local.tm_min,
                   static_cast<int> ((millis / 1000) % 60),
                   static_cast<int> (millis % 1000));
    return text;
}
} // namespace

std::string currentThreadNameForPrefix()
{
    // Asks for an existing manager only, so that logging never creates one.
    if (auto* mm = juce::MessageManager::getInstanceWithoutCreating(); mm != nullptr && mm->isThisTheMessageThread())
        return "message";

    if (auto* thread = juce::Thread::getCurrentThread(); thread != nullptr && thread->getThreadName().isNotEmpty())
        return thread->getThreadName().toStdString();

    char text[32];
    std::snprintf (text, sizeof (text), "0x%llx",
                   static_cast<unsigned long long> (reinterpret_cast<std::uintptr_t> (juce::Thread::getCurrentThreadId())));
    return text;
}

std::string makeLinePrefix()
{
    return "[thread " + currentThreadNameForPrefix() + "] " + formatTime() + " - ";
}

std::atomic<TraceLineSink>& traceLineSinkSlot()
{
    static std::atomic<TraceLineSink> slot { nullptr };
    return slot;
}

std::atomic<LogLineSink>& logLineSinkSlot()
{
    static std::atomic<LogLineSink> slot { nullptr };
    return slot;
}

void PrefixingStreamBuf::passThroughAtExit()
{
    exiting().exchange (true);
}

std::streamsize PrefixingStreamBuf::xsputn (const char* s, std::streamsize n)
{
    for (std::streamsize i = 0; i < n; ++i)
        overflow (traits_type::to_int_type (s[i]));

    return n;
}

PrefixingStreamBuf::int_type PrefixingStreamBuf::overflow (int_type ch)
{
    if (traits_type::eq_int_type (ch, traits_type::eof()))
        return ch;

    const auto c = traits_type::to_char_type (ch);

    // Must come before currentLine(), which would otherwise return a destroyed string. The lock is
    // taken per character here, so output of several threads can mix within a line.
    if (lineGone || exiting().load())
    {
        std::lock_guard lock (outputMutex());
        wrapped->sputc (c);
        if (c == '\n')
            wrapped->pubsync();
        return ch;
    }

    auto& line = currentLine();

    if (c != '\n')
    {
        line.push_back (c);
        return ch;
    }

    const auto prefix = makeLinePrefix();

    std::lock_guard lock (outputMutex());
    wrapped->sputn (prefix.data(), static_cast<std::streamsize> (prefix.size()));
    wrapped->sputn (line.data(), static_cast<std::streamsize> (line.size()));
    wrapped->sputc ('\n');
    wrapped->pubsync();

    // The sinks run with the mutex held, so they must not print: finishing a line would lock the
    // same mutex again, and even a partial one would alter `line` while it is being passed.
    if (auto sink = traceLineSinkSlot().load())
        sink (prefix.data(), prefix.size(), line.data(), line.size());

    if (auto sink = logLineSinkSlot().load())
        sink (prefix + line);

    line.clear();
    return ch;
}

void installLogPrefixing()
{
    static bool installed = false;
    if (installed)
        return;

    installed = true;

    // The buffers are never deleted, because the streams go on using them until the process ends.
    auto* outBuffer = new PrefixingStreamBuf (std::cout.rdbuf());
    auto* errBuffer = new PrefixingStreamBuf (std::cerr.rdbuf());
    std::cout.rdbuf (outBuffer);
    std::cerr.rdbuf (errBuffer);
    std::cout.clear();
    std::cerr.clear();
    std::atexit (&PrefixingStreamBuf::passThroughAtExit);
}
// Backslashes are left as they are, so a typed "\n" and an escaped line break look alike and the
// result cannot be decoded reliably.
std::string escapedForOneLine (const std::string& utf8)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve (utf8.size());

    for (size_t i = 0; i < utf8.size(); ++i)
    {
        const auto c = static_cast<unsigned char> (utf8[i]);
        const bool lineSeparator = c == 0xe2 && i + 2 < utf8.size() && static_cast<unsigned char> (utf8[i + 1]) == 0x80
                                   && (static_cast<unsigned char> (utf8[i + 2]) == 0xa8 || static_cast<unsigned char> (utf8[i + 2]) == 0xa9);
        const bool c1Control = c == 0xc2 && i + 1 < utf8.size() && static_cast<unsigned char> (utf8[i + 1]) < 0xa0;

        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (c < 0x20 || c == 0x7f || lineSeparator || c1Control)
        {
            const unsigned int code = lineSeparator ? (static_cast<unsigned char> (utf8[i + 2]) == 0xa8 ? 0x2028u : 0x2029u)
                                    : c1Control     ? static_cast<unsigned char> (utf8[i + 1])
                                                    : c;
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4)
                out += hex[(code >> shift) & 0xf];
            i += lineSeparator ? 2 : (c1Control ? 1 : 0);
        }
        else
            out += static_cast<char> (c);
    }

    return out;
}
} // namespace quillmoor
