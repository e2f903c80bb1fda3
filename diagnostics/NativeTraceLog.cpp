/*
 * Collects trace lines in two in-memory channels and moves them to a size-limited file, so that
 * producers need not wait for the disk. The writer thread drains both channels periodically under
 * the log lock, which also guards the stream and the rotation. Opening sets last run's files aside
 * before it publishes the log to signal-time code and installs the line sink; closing withdraws
 * the sink, then the writer, then the published pointer. Signal-time code uses neither the lock
 * nor the stream: it works from a stored path and an atomic pointer.
 */
#include "diagnostics/NativeTraceLog.h"

#include "foundation/SignalSafeText.h"
#include "foundation/LogPrefixing.h"

#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace
{
constexpr int streamBufferBytes = 16384;
constexpr int writerPeriodMs = 200;

// Read by signal-time code, which takes no lock.
std::atomic<NativeTraceLog*> signalLog { nullptr };
char signalTracePath[4096];
std::atomic<bool> signalFlushDone { false };
bool closeAtExitRegistered = false;

// The unread part of a channel can come in two pieces, written in order. It is only peeked at, not
// taken, so this code leaves the channel's contents in place.
void writePieces (int fd, const quillmoor::diagnostics::TraceChannel& channel) noexcept
{
    const auto pieces = channel.peek();
    quillmoor::signalsafe::writeAll (fd, pieces.first, static_cast<std::size_t> (pieces.firstLength));
    quillmoor::signalsafe::writeAll (fd, pieces.second, static_cast<std::size_t> (pieces.secondLength));
}

/** The last `maxBytes` of a file; `cut` tells whether there was more before them. */
juce::MemoryBlock readLastBytes (const juce::File& file, std::int64_t maxBytes, bool& cut)
{
    cut = false;
    juce::MemoryBlock bytes;

    if (maxBytes <= 0 || file == juce::File() || ! file.existsAsFile())
        return bytes;

    juce::FileInputStream in (file);

    if (! in.openedOk())
        return bytes;

    const auto size = in.getTotalLength();
    // A 50000-byte file with a limit of 32768 is read from 17232 and counts as cut. A file no
    // longer than the limit is read from 0 and does not.
    const auto start = std::max<std::int64_t> (0, size - maxBytes);

    if (! in.setPosition (start))
        return bytes;

    in.readIntoMemoryBlock (bytes, static_cast<size_t> (size - start));
    cut = start > 0;
    return bytes;
}
} // namespace

//==============================================================================
class NativeTraceLog::Writer final : public juce::Thread
{
public:
    explicit Writer (NativeTraceLog& l) : juce::Thread ("QM Native Trace"), log (l) {}

    void run() override
    {
        while (! threadShouldExit())
        {
            // notify() ends this wait early. The drain still follows before the exit flag is
            // tested again, so a stop request received while waiting gets one more pass.
            wait (writerPeriodMs);
            log.drainAll();
        }
    }

private:
    NativeTraceLog& log;
};

//==============================================================================
NativeTraceLog& NativeTraceLog::instance()
{
    // Never destroyed (closeAtExit closes it): the detached standard-error reader and a
    // report job still running at exit keep pushing into its rings.
    static auto* log = new NativeTraceLog();
    return *log;
}

// The buffer has a channel's full capacity and is reused for both channels, which is why draining
// needs the lock.
NativeTraceLog::NativeTraceLog() : drainBuffer (new char[Channel::capacityBytes])
{
}

NativeTraceLog::~NativeTraceLog()
{
    close();
}

void NativeTraceLog::open (const juce::File& newFolder, std::int64_t maxBytes, bool startWriter)
{
    {
        std::lock_guard<quillmoor::RecursivePriorityMutex> guard (lock);

        if (stream != nullptr)
            return;

        folder = newFolder;
        maxFileBytes = maxBytes;
        folder.createDirectory();

        const auto lastRun = folder.getChildFile ("native-trace.last-run.log");
        const auto lastRunPrevious = folder.getChildFile ("native-trace.last-run.previous.log");
        // Both old names are cleared before anything is moved. Otherwise a last run that left only
        // one file would appear beside a leftover from an earlier run.
        lastRun.deleteFile();
        lastRunPrevious.deleteFile();

        if (const auto current = traceFile(); current.existsAsFile())
            current.moveFileTo (lastRun);

        if (const auto previous = folder.getChildFile ("native-trace.previous.log"); previous.existsAsFile())
            previous.moveFileTo (lastRunPrevious);

        stream = openStream();

        if (stream == nullptr)
            return;

        // The path is stored before the pointer is published, because a signal can arrive between
        // the two steps and a non-null pointer means that the path is ready.
        quillmoor::signalsafe::copyText (traceFile().getFullPathName().toRawUTF8(), signalTracePath, sizeof (signalTracePath));
        signalLog = this;

        // The flag is set only when registration succeeds, so a later open tries again after a
        // failure and does not register twice after a success.
        if (! closeAtExitRegistered)
            closeAtExitRegistered = std::atexit (&NativeTraceLog::closeAtExit) == 0;
    }

    quillmoor::traceLineSinkSlot().exchange (&NativeTraceLog::traceSinkTrampoline);

    if (startWriter)
    {
        writer.reset();
        writer = std::make_unique<Writer> (*this);
        writer->startThread (juce::Thread::Priority::background);
    }
}

std::unique_ptr<juce::FileOutputStream> NativeTraceLog::openStream() const
{
    // JUCE positions the stream at the end of an existing file, so a file that could not be moved
    // aside is continued, not overwritten.
    auto out = std::make_unique<juce::FileOutputStream> (traceFile(), streamBufferBytes);
    return out->openedOk() ? std::move (out) : nullptr;
}

void NativeTraceLog::captureStandardError()
{
    // The pointer is not cleared on close, so reopening the log does not start a second capture. A
    // start that gave null can be tried again.
    if (stderrCapture.load() != nullptr)
        return;

    stderrCapture = quillmoor::diagnostics::StandardErrorCapture::start (stderrLines);
}

void NativeTraceLog::close()
{
    auto sink = &NativeTraceLog::traceSinkTrampoline;
    // The exchange empties the slot only if it still holds this function, so a sink installed by
    // someone else stays.
    quillmoor::traceLineSinkSlot().compare_exchange_strong (sink, nullptr);

    // The lock must not be held here: the writer needs it for its last drain, and waiting for the
    // thread while holding it would block both until the timeout.
    if (writer != nullptr)
    {
        writer->signalThreadShouldExit();
        writer->notify();
        writer->stopThread (2000);
        writer.reset();
    }

    drainAll();

    if (auto* capture = stderrCapture.load())
        capture->stop();

    std::lock_guard<quillmoor::RecursivePriorityMutex> guard (lock);
    auto* self = this;
    // The pointer is withdrawn before the stream closes, and only if it refers to this object, so
    // another open log keeps its registration.
    signalLog.compare_exchange_strong (self, nullptr);
    stream.reset();
}

void NativeTraceLog::closeAtExit()
{
    instance().close();
}

void NativeTraceLog::traceSinkTrampoline (const char* prefix, std::size_t prefixLength, const char* line, std::size_t lineLength)
{
    // The slot takes a plain function without an object argument, so lines go to the shared
    // instance.
    instance().trace.push (prefix, prefixLength, line, lineLength);
}

//==============================================================================
void NativeTraceLog::drainAll()
{
    std::lock_guard<quillmoor::RecursivePriorityMutex> guard (lock);

    // With no file open, the channels are left untouched and their contents stay available for a
    // later drain.
    if (stream == nullptr)
        return;

    drainLocked (trace, "trace");
    drainLocked (stderrLines, "stderr");

    // The stream is tested again because a failed rotation during either drain can have reset it.
    if (stream != nullptr)
        stream->flush();
}

void NativeTraceLog::drainLocked (Channel& channel, const char* channelName)
{
    if (channel.readableBytes() > 0)
    {
        const auto length = channel.take (drainBuffer.get());
        writeChunkLocked (drainBuffer.get(), length);
    }

    // The channel's count is a running total, so only the difference is reported: with 12 dropped
    // and 5 already reported, the marker says 7.
    if (const auto dropped = channel.droppedLines(); dropped != channel.reported)
    {
        const auto marker = "[native-trace] " + juce::String (static_cast<juce::int64> (dropped - channel.reported)) + " "
                            + channelName + " line(s) dropped: trace buffer full\n";
        writeChunkLocked (marker.toRawUTF8(), static_cast<std::int64_t> (marker.getNumBytesAsUTF8()));
        channel.reported = dropped;
    }
}

void NativeTraceLog::writeChunkLocked (const char* bytes, std::int64_t length)
{
    if (length <= 0 || stream == nullptr)
        return;

    // Rotation comes before the write, so a chunk is not split between files. With a cap of
    // 1048576, position 1048000 and length 1000 make 1049000 and rotate; landing exactly on the
    // cap does not.
    if (stream->getPosition() + length > maxFileBytes)
    {
        // The stream is closed before its file is renamed, so its buffered bytes reach the old
        // file and later writes go to the new one.
        stream.reset();
        const auto previous = folder.getChildFile ("native-trace.previous.log");
        previous.deleteFile();
        traceFile().moveFileTo (previous);
        stream = openStream();

        if (stream == nullptr)
        {
            // The path signal-time code appends to is gone until a file is opened again.
            signalLog = nullptr;
            return;
        }
    }

    stream->write (bytes, static_cast<std::size_t> (length));
}

juce::File NativeTraceLog::getFolder() const
{
    std::lock_guard<quillmoor::RecursivePriorityMutex> guard (lock);
    return folder;
}

bool NativeTraceLog::isOpen() const
{
    std::lock_guard<quillmoor::RecursivePriorityMutex> guard (lock);
    return stream != nullptr;
}

//==============================================================================
void NativeTraceLog::writePendingForSignal() noexcept
{
    auto* log = signalLog.load();

    // The exchange stands last so that a call with no published log does not use up the single
    // flush.
    if (log == nullptr || signalTracePath[0] == 0 || signalFlushDone.exchange (true))
        return;

    // Without O_CREAT a missing file is not created. O_APPEND puts the pending bytes after
    // whatever the stream has already written.
    const int fd = ::open (signalTracePath, O_WRONLY | O_APPEND | O_CLOEXEC);

    if (fd < 0)
        return;

    quillmoor::signalsafe::writeText (fd, "[native-trace] not yet flushed when the process was signalled:\n");
    writePieces (fd, log->trace);

    if (auto* capture = log->stderrCapture.load())
    {
        writePieces (fd, log->stderrLines);
        capture->writePendingForSignal (fd);
    }

    ::close (fd);
}

//==============================================================================
juce::String NativeTraceLog::readTail (const juce::File& currentFile, const juce::File& previousFile, int maxBytes)
{
    bool currentCut = false, previousCut = false;
    const auto current = readLastBytes (currentFile, maxBytes, currentCut);
    juce::MemoryBlock previous;

    // The older file only fills the room left over: 10000 bytes of current log leave 22768 of
    // 32768. If the current file was itself cut, the older one is not read, since its text would
    // not join up.
    if (! currentCut)
        previous = readLastBytes (previousFile, maxBytes - static_cast<std::int64_t> (current.getSize()), previousCut);

    previous.append (current.getData(), current.getSize());
    auto text = juce::String::fromUTF8 (static_cast<const char*> (previous.getData()), static_cast<int> (previous.getSize()));

    // A cut can fall inside a line or even inside a UTF-8 character, so everything through the
    // first line feed goes. Text without a line feed is kept as it is.
    if (currentCut || previousCut)
        if (const auto lineFeed = text.indexOfChar ('\n'); lineFeed >= 0)
            text = text.substring (lineFeed + 1);

    return text;
}
