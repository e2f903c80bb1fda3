#pragma once

#include "diagnostics/TraceChannel.h"

#include <atomic>
#include <cstddef>

namespace quillmoor::diagnostics
{
/** Captures everything written to descriptor 2 through a pipe.

    A detached reader thread passes every byte on to the standard error the process had
    before (so the terminal still sees it) and pushes each complete line, prefixed with
    "[stderr] mm:ss.mmm - ", into a trace channel. Lines that begin with "[thread " are
    console lines that the trace channel already holds and are not pushed again.

    Started once per process and never freed: signal-time code reads it without a lock. */
class StandardErrorCapture
{
public:
    /** Redirects descriptor 2 into a new pipe and starts the reader; null when a pipe or
        descriptor could not be made (standard error is then left as it was). */
    static StandardErrorCapture* start (TraceChannel& channel);

    /** Stops pushing lines and gives descriptor 2 back its saved destination; the reader
        forwards what is left and ends when the pipe closes. */
    void stop() noexcept;

    /** Signal time: writes the partial line and whatever still waits in the pipe to `fd`
        (each piece also to the saved standard error). */
    void writePendingForSignal (int fd) noexcept;

    bool isActive() const noexcept { return active.load(); }
    int savedStandardError() const noexcept { return savedFd; }

    /** Splits bytes into lines as the reader does, pushing complete lines. */
    void consume (const char* bytes, std::size_t length) noexcept;

private:
    StandardErrorCapture (TraceChannel&, int readFd, int savedFd);

    void readUntilClosed() noexcept;
    void endLine() noexcept;
    void forward (const char* bytes, std::size_t length) noexcept;

    TraceChannel& channel;
    std::atomic<bool> active { true };
    const int readFd, savedFd;
    char line[TraceChannel::maxLineBytes];
    std::size_t lineLength = 0; // reader thread; read unlocked at signal time
};
} // namespace quillmoor::diagnostics
