#pragma once

#include "diagnostics/RecursivePriorityMutex.h"
#include "diagnostics/StandardErrorCapture.h"
#include "diagnostics/TraceChannel.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>

/** A rotating on-disk copy of every console line the program prints and everything that
    reaches its standard error, so that a report about a crash, a hang or a slow start can
    carry the last 32 KiB of what the program said.

    Two channels feed it: "trace", the console lines handed over by the console line
    prefixer through the trace line sink slot, and "stderr", the lines captured from
    descriptor 2. Producers never block or allocate; a background writer ("QM Native
    Trace") moves bytes to disk every 200 ms; lines that do not fit are counted. The
    crash, termination and exit handlers append what was not yet written with plain file
    calls.

    Files in the Diagnostics folder: "native-trace.log" (at most 1 MiB), "native-trace.previous.log"
    (the older part, moved aside at the cap) and the previous run's two files under the
    "last-run" names. */
class NativeTraceLog
{
public:
    using Channel = quillmoor::diagnostics::TraceChannel;

    static constexpr std::int64_t defaultMaxFileBytes = 1048576;
    static constexpr int tailBytes = 32768;

    static NativeTraceLog& instance();

    NativeTraceLog();
    ~NativeTraceLog();

    //==============================================================================
    /** Rotates the previous run's files to the "last-run" names, opens "native-trace.log"
        in `folder`, installs the trace line sink and, with startWriter, starts the writer
        thread. Does nothing when the log is already open. */
    void open (const juce::File& folder, std::int64_t maxBytes, bool startWriter);

    /** Redirects descriptor 2 into the "stderr" channel (once per process). */
    void captureStandardError();

    /** Stops capture and writer, writes what is left and closes the file. Harmless twice. */
    void close();

    static void closeAtExit();

    /** The function the trace line sink slot holds while the log is open. */
    static void traceSinkTrampoline (const char* prefix, std::size_t prefixLength, const char* line, std::size_t lineLength);

    //==============================================================================
    /** The log lock; drainLocked and folder reads happen under it. */
    quillmoor::RecursivePriorityMutex& getLock() noexcept { return lock; }

    /** Moves everything readable from a channel to the file, then a dropped-lines marker
        when lines were refused since the last one. Caller holds the lock. */
    void drainLocked (Channel& channel, const char* channelName);

    /** Drains both channels and flushes the file; takes the lock. */
    void drainAll();

    juce::File getFolder() const;
    bool isOpen() const;

    Channel& traceChannel() noexcept { return trace; }
    Channel& stderrChannel() noexcept { return stderrLines; }

    //==============================================================================
    /** Appends the bytes not yet written with plain file calls; for the crash, termination
        and exit handlers. Only the first call of the process writes anything, so a trace
        cannot reach the file twice when one handler leads into another. */
    static void writePendingForSignal() noexcept;

    /** The last maxBytes of currentFile, preceded by the end of previousFile when the
        current file is shorter; when anything was cut the text starts after the first line
        feed. Missing files contribute nothing. */
    static juce::String readTail (const juce::File& currentFile, const juce::File& previousFile, int maxBytes = tailBytes);

private:
    class Writer;

    void writeChunkLocked (const char* bytes, std::int64_t length);
    std::unique_ptr<juce::FileOutputStream> openStream() const;
    juce::File traceFile() const { return folder.getChildFile ("native-trace.log"); }

    Channel trace, stderrLines;
    std::atomic<quillmoor::diagnostics::StandardErrorCapture*> stderrCapture { nullptr };

    mutable quillmoor::RecursivePriorityMutex lock;
    juce::File folder;                           // guarded by lock
    std::int64_t maxFileBytes = defaultMaxFileBytes; // guarded by lock
    std::unique_ptr<juce::FileOutputStream> stream;  // guarded by lock
    std::unique_ptr<char[]> drainBuffer;             // guarded by lock
    std::unique_ptr<Writer> writer;

    JUCE_DECLARE_NON_COPYABLE (NativeTraceLog)
};
