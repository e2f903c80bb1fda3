#include "diagnostics/StandardErrorCapture.h"

#include "foundation/SignalSafeText.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace quillmoor::diagnostics
{
namespace
{
constexpr char consoleLineStart[] = "[thread ";
constexpr std::size_t consoleLineStartLength = sizeof (consoleLineStart) - 1;

bool isConsoleLine (const char* bytes, std::size_t length) noexcept
{
    return length >= consoleLineStartLength && std::memcmp (bytes, consoleLineStart, consoleLineStartLength) == 0;
}

/** "[stderr] mm:ss.mmm - " in local time; returns its length. */
std::size_t stderrPrefix (char* out, std::size_t capacity) noexcept
{
    timeval now {};
    ::gettimeofday (&now, nullptr);
    std::tm local {};
    const std::time_t seconds = now.tv_sec;
    ::localtime_r (&seconds, &local);

    signalsafe::FixedText text (out, capacity);
    text.add ("[stderr] ").addPadded (local.tm_min, 2).addChar (':').addPadded (local.tm_sec, 2).addChar ('.');
    text.addPadded (now.tv_usec / 1000, 3).add (" - ");
    return text.size();
}
} // namespace

StandardErrorCapture::StandardErrorCapture (TraceChannel& c, int r, int s) : channel (c), readFd (r), savedFd (s)
{
}

StandardErrorCapture* StandardErrorCapture::start (TraceChannel& channel)
{
    int ends[2];

    if (::pipe2 (ends, O_CLOEXEC) != 0)
        return nullptr;

    ::fcntl (ends[0], F_SETFL, ::fcntl (ends[0], F_GETFL) | O_NONBLOCK);
    const int saved = ::fcntl (2, F_DUPFD_CLOEXEC, 3);

    if (saved < 0)
    {
        ::close (ends[0]);
        ::close (ends[1]);
        return nullptr;
    }

    std::fflush (stderr);

    // dup2 clears close-on-exec on descriptor 2: programs started later write into the
    // pipe too.
    if (::dup2 (ends[1], 2) < 0)
    {
        ::close (ends[0]);
        ::close (ends[1]);
        ::close (saved);
        return nullptr;
    }

    ::close (ends[1]);

    auto* capture = new StandardErrorCapture (channel, ends[0], saved);
    std::thread ([capture] { capture->readUntilClosed(); }).detach();
    return capture;
}

void StandardErrorCapture::stop() noexcept
{
    if (! active.exchange (false))
        return;

    std::fflush (stderr);
    ::dup2 (savedFd, 2);
}

void StandardErrorCapture::readUntilClosed() noexcept
{
    // Quit and hang-up signals go to other threads, so the termination handler never
    // interrupts a half-forwarded chunk.
    sigset_t blocked;
    sigemptyset (&blocked);

    for (int signal : { SIGHUP, SIGINT, SIGPIPE, SIGTERM })
        sigaddset (&blocked, signal);

    pthread_sigmask (SIG_BLOCK, &blocked, nullptr);

    char chunk[4096];

    for (;;)
    {
        const auto n = ::read (readFd, chunk, sizeof (chunk));

        if (n == 0)
            return; // every writer has closed: stop() ran

        if (n < 0)
        {
            if (errno == EINTR)
                continue;

            if (errno == EAGAIN)
            {
                pollfd readable { readFd, POLLIN, 0 };

                if (::poll (&readable, 1, -1) >= 0 || errno == EINTR)
                    continue;
            }

            // Nothing would drain the pipe any more, and once it is full every writer of
            // standard error would block: give descriptor 2 back its own destination.
            stop();
            return;
        }

        forward (chunk, static_cast<std::size_t> (n));
        consume (chunk, static_cast<std::size_t> (n));
    }
}

void StandardErrorCapture::forward (const char* bytes, std::size_t length) noexcept
{
    signalsafe::writeAll (savedFd, bytes, length);
}

void StandardErrorCapture::consume (const char* bytes, std::size_t length) noexcept
{
    for (std::size_t i = 0; i < length; ++i)
    {
        if (bytes[i] == '\n')
        {
            endLine();
            continue;
        }

        line[lineLength++] = bytes[i];

        // A long line is cut into pieces of the line buffer's size.
        if (lineLength == sizeof (line))
            endLine();
    }
}

void StandardErrorCapture::endLine() noexcept
{
    if (lineLength > 0 && ! isConsoleLine (line, lineLength) && active.load())
    {
        char prefix[48];
        const auto prefixLength = stderrPrefix (prefix, sizeof (prefix));
        channel.push (prefix, prefixLength, line, lineLength);
    }

    lineLength = 0;
}

void StandardErrorCapture::writePendingForSignal (int fd) noexcept
{
    // The reader's unfinished line goes first and what still waits in the pipe follows it on
    // the same line: the two are often one message written in pieces (the runtime writes
    // "terminate called after throwing an instance of '", the type and "'" apart).
    bool begun = false;
    bool endsWithLineFeed = true;

    if (const auto partial = std::min (lineLength, sizeof (line)); partial > 0)
    {
        signalsafe::writeText (fd, "[stderr] ");
        signalsafe::writeAll (fd, line, partial);
        begun = true;
        endsWithLineFeed = false;
    }

    static char pending[4096];

    for (;;)
    {
        const auto n = ::read (readFd, pending, sizeof (pending));

        if (n < 0 && errno == EINTR)
            continue;

        if (n <= 0)
            break;

        if (! std::exchange (begun, true))
            signalsafe::writeText (fd, "[stderr] ");

        signalsafe::writeAll (fd, pending, static_cast<std::size_t> (n));
        signalsafe::writeAll (savedFd, pending, static_cast<std::size_t> (n));
        endsWithLineFeed = pending[n - 1] == '\n';
    }

    if (! endsWithLineFeed)
        signalsafe::writeText (fd, "\n");
}
} // namespace quillmoor::diagnostics
