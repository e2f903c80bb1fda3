/*
 * Records audio to WAV files without making the audio thread wait. push() copies blocks into a
 * ring buffer, the writer thread's poll calls writePending() to move them to the file, and the
 * file stream rolls back a write that fails. The FIFO's counters are what the two threads share
 * for the samples, so each side touches only the region the FIFO grants it. A take must be removed
 * from the audio side and from the writer thread before finish(), which drains the rest and closes
 * the file.
 */
#include "audioengine/live/TakeWriter.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

namespace audioengine
{
std::unique_ptr<ExclusiveFileOutputStream> ExclusiveFileOutputStream::create (const juce::File& file, juce::String& error)
{
    const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);

    if (fd < 0)
    {
        error = "Cannot create \"" + file.getFullPathName() + "\": " + juce::String (std::strerror (errno));
        return nullptr;
    }

    return std::unique_ptr<ExclusiveFileOutputStream> (new ExclusiveFileOutputStream (fd));
}

ExclusiveFileOutputStream::~ExclusiveFileOutputStream()
{
    if (fd >= 0)
        ::close (fd);
}

bool ExclusiveFileOutputStream::setPosition (juce::int64 newPosition)
{
    if (::lseek (fd, (off_t) newPosition, SEEK_SET) < 0)
        return false;

    position = newPosition;
    return true;
}

bool ExclusiveFileOutputStream::write (const void* data, size_t numBytes)
{
    // Every write is tried: after a failed append, rewriting the header inside the file
    // still works, which keeps the file a valid WAV.
    const auto start = position;
    auto* bytes = static_cast<const char*> (data);

    // The system may accept fewer bytes than asked for, so the loop goes on from where the last
    // call ended.
    for (size_t done = 0; done < numBytes;)
    {
        const auto n = ::write (fd, bytes + done, numBytes - done);

        // A signal interrupted the call before any byte was written; that is no failure, so it is
        // tried again.
        if (n < 0 && errno == EINTR)
            continue;

        if (n <= 0)
        {
            // A full disk or a file-size limit: undo the part of this write that landed, so
            // the file ends on the last whole write (the WAV header is then rewritten to match).
            errorNumber = n < 0 ? errno : ENOSPC;
            failed = true;
            [[maybe_unused]] const auto truncated = ::ftruncate (fd, (off_t) start);
            setPosition (start);
            return false;
        }

        done += (size_t) n;
        position += n;
    }

    return true;
}

//==============================================================================
std::unique_ptr<TakeWriter> TakeWriter::create (const Options& options, juce::String& error)
{
    auto stream = ExclusiveFileOutputStream::create (options.file, error);

    if (stream == nullptr)
        return nullptr;

    // Ownership moves to the format writer below; this reference remains so that the take can
    // still ask for the error number.
    auto& streamRef = *stream;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), options.sampleRate, (unsigned int) options.numChannels,
                                                                          options.bitsPerSample, {}, 0));

    // Without a writer the stream is still owned here. It is closed first, then the file it has
    // just created is removed, so a failed start leaves nothing behind.
    if (writer == nullptr)
    {
        error = "Cannot write a WAV file to \"" + options.file.getFullPathName() + "\"";
        stream.reset();
        options.file.deleteFile();
        return nullptr;
    }

    stream.release();   // the writer owns it now
    return std::unique_ptr<TakeWriter> (new TakeWriter (options, std::move (writer), streamRef));
}

// The FIFO keeps one slot free to tell full from empty, hence the extra 1: 10 s at 48000 Hz gives
// 480001 slots, of which 480000 can be filled. A `fifoSeconds` below 10 is raised to 10.
TakeWriter::TakeWriter (const Options& options, std::unique_ptr<juce::AudioFormatWriter> w, ExclusiveFileOutputStream& s)
    : file (options.file), numChannels (options.numChannels), writer (std::move (w)), stream (s),
      fifo (std::max (1024, (int) std::ceil (std::max (10.0, options.fifoSeconds) * options.sampleRate)) + 1),
      storage (options.numChannels, fifo.getTotalSize()),
      readPointers ((size_t) options.numChannels),
      samplesPerHeaderRewrite (std::max<juce::int64> (1, (juce::int64) options.sampleRate))
{
    storage.clear();
}

TakeWriter::~TakeWriter() = default;

void TakeWriter::push (const ChannelBufferView& view) noexcept
{
    const auto count = view.numFrames;

    if (count <= 0)
        return;

    // A block is queued whole or not at all; waiting for space is no option on the audio thread.
    if (fifo.getFreeSpace() < count)
    {
        lost.fetch_add (count, std::memory_order_relaxed);
        return;
    }

    int start1, size1, start2, size2;
    // The free region may wrap round the end of the ring and then comes in two runs. With 480001
    // slots, writing 256 samples from slot 479901 gives size1 = 100 at the end and size2 = 156
    // from slot 0.
    fifo.prepareToWrite (count, start1, size1, start2, size2);

    for (int ch = 0; ch < numChannels; ++ch)
    {
        // A view with fewer channels than the take repeats its last one: a mono view fills both
        // channels of a stereo take.
        const auto* source = view.getReadPointer (std::min (ch, view.numChannels - 1));
        storage.copyFrom (ch, start1, source, size1);

        if (size2 > 0)
            storage.copyFrom (ch, start2, source + size1, size2);
    }

    // Makes the samples visible to the writer thread, so it must follow the copying.
    fifo.finishedWrite (size1 + size2);
    pushed.fetch_add (count, std::memory_order_relaxed);

    const auto ready = fifo.getNumReady();

    // A plain load and store are enough, as only the audio thread changes the mark.
    if (ready > highWater.load (std::memory_order_relaxed))
        highWater.store (ready, std::memory_order_relaxed);
}

// Keeps emptying the FIFO after a write has failed, although writeBlock() then discards the
// samples. The loop in finish() relies on this to come to an end.
bool TakeWriter::writePending()
{
    const auto ready = fifo.getNumReady();

    if (ready <= 0)
        return false;

    int start1, size1, start2, size2;
    fifo.prepareToRead (ready, start1, size1, start2, size2);
    writeBlock (start1, size1);
    writeBlock (start2, size2);
    fifo.finishedRead (size1 + size2);

    // Counts from the last rewrite: at 48000 Hz the header is renewed once at least 48000 more
    // samples have been written.
    if (! writeFailed.load() && written.load() - headerWrittenAt >= samplesPerHeaderRewrite)
    {
        writer->flush();
        headerWrittenAt = written.load();
    }

    return true;
}

void TakeWriter::writeBlock (int start, int count)
{
    if (count <= 0 || writeFailed.load())
        return;

    // In the pieces the framework converts and writes at once, so that `written` counts
    // exactly what a failed write leaves in the file.
    const auto piece = std::max (1, 4096 / numChannels);

    for (int done = 0; done < count;)
    {
        const auto n = std::min (piece, count - done);

        for (int ch = 0; ch < numChannels; ++ch)
            readPointers[(size_t) ch] = storage.getReadPointer (ch, start + done);

        // On failure the piece is not counted, so `written` stays at the last whole piece; with 2
        // channels a piece is at most 2048 samples per channel.
        if (! writer->writeFromFloatArrays (readPointers.data(), numChannels, n))
            break;

        written.fetch_add (n);
        done += n;

        if (done == count)
            return;
    }

    // Reached only through the break above, since a complete block returns inside the loop. The
    // flag makes later calls return early, which limits the callback to one call.
    writeFailed = true;

    if (onWriteFailure)
        onWriteFailure ("Recording to \"" + file.getFullPathName() + "\" stopped: "
                        + juce::String (std::strerror (stream.getErrorNumber() != 0 ? stream.getErrorNumber() : EIO)));
}

// Afterwards `writer` is null, so writePending() must not be called with samples queued; the
// counters and the file name can still be read.
void TakeWriter::finish()
{
    while (writePending()) {}

    // The writer's destructor rewrites the header for the samples written.
    writer.reset();
}

//==============================================================================
TakeWriterThread::TakeWriterThread() : thread ([this] { run(); }) {}

TakeWriterThread::~TakeWriterThread()
{
    {
        // Setting the flag under the lock means the thread cannot miss it between testing `quit`
        // and starting to wait.
        const std::lock_guard<std::mutex> l (lock);
        quit = true;
    }

    wake.notify_all();
    thread.join();
}

// No wake-up is sent: an idle thread finds the new take at its next poll, about 5 ms later at
// most.
void TakeWriterThread::add (TakeWriter* take)
{
    const std::lock_guard<std::mutex> l (lock);
    takes.push_back (take);
}

void TakeWriterThread::remove (TakeWriter* take)
{
    // The thread writes while holding the lock, so once we have it, it is outside the take.
    const std::lock_guard<std::mutex> l (lock);
    takes.erase (std::remove (takes.begin(), takes.end(), take), takes.end());
}

double TakeWriterThread::getCpuSeconds() const
{
    // run() sets this flag after storing the clock, so true means that the clock can be used.
    if (! hasCpuClock.load())
        return 0.0;

    timespec t {};

    if (clock_gettime (cpuClock.load(), &t) != 0)
        return 0.0;

    return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
}

// Can start before the constructor has returned; `thread` is the last member declared, so the
// lock, the list and the flags already exist.
void TakeWriterThread::run()
{
    juce::Thread::setCurrentThreadName ("Take writer");

    clockid_t clock {};

    if (pthread_getcpuclockid (pthread_self(), &clock) == 0)
    {
        cpuClock = clock;
        hasCpuClock = true;
    }

    std::unique_lock<std::mutex> l (lock);

    while (! quit)
    {
        bool wroteAny = false;

        // writePending() stands on the left of the || so that each take is served even when an
        // earlier one had data.
        for (auto* take : takes)
            wroteAny = take->writePending() || wroteAny;

        // The wait gives up the lock, which lets add(), remove() and the destructor in.
        if (! wroteAny)
            wake.wait_for (l, std::chrono::milliseconds (5));
    }
}
} // namespace audioengine
