#pragma once

#include "audioengine/model/InputRecording.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace audioengine
{
/** Creates a file that did not exist, never through a link planted at its path (O_CREAT |
    O_EXCL | O_NOFOLLOW), and writes it. A write that fails (a full disk, a file-size
    limit) is undone to the last whole write and reported. */
class ExclusiveFileOutputStream : public juce::OutputStream
{
public:
    /** Null, with the reason in `error`, when the file exists or cannot be created. */
    static std::unique_ptr<ExclusiveFileOutputStream> create (const juce::File&, juce::String& error);
    ~ExclusiveFileOutputStream() override;

    void flush() override {}
    bool setPosition (juce::int64) override;
    juce::int64 getPosition() override { return position; }
    bool write (const void*, size_t) override;

    /** True once a write failed. */
    bool hasFailed() const noexcept { return failed; }
    int getErrorNumber() const noexcept { return errorNumber; }

private:
    explicit ExclusiveFileOutputStream (int fd) : fd (fd) {}

    int fd = -1;
    juce::int64 position = 0;
    bool failed = false;
    int errorNumber = 0;
};

/** One take being recorded to a WAV file. The audio thread pushes blocks into a lock-free
    FIFO; the writer thread moves them to the file; a full FIFO drops the block and counts
    its samples.

    Threads: push() is the audio thread's (single producer), writePending() the writer
    thread's (single consumer). finish() runs on the message thread once neither of them
    can touch the take any more. */
class TakeWriter
{
public:
    struct Options
    {
        juce::File file;
        int numChannels = 1;
        double sampleRate = 48000.0;
        /** 24 writes integer samples, 32 floating point. */
        int bitsPerSample = 24;
        /** The FIFO's length; at least 10 s of audio is kept. */
        double fifoSeconds = 10.0;
    };

    /** Creates the file exclusively. Null, with a text naming the file in `error`, on failure. */
    static std::unique_ptr<TakeWriter> create (const Options&, juce::String& error);
    ~TakeWriter();

    const juce::File& getFile() const noexcept { return file; }
    int getNumChannels() const noexcept { return numChannels; }

    /** Audio thread: queues `view` (which has this take's channel count). */
    void push (const ChannelBufferView&) noexcept;

    /** Writer thread: writes what is queued. False when there was nothing to write. */
    bool writePending();

    /** Message thread, once no thread pushes or writes any more: writes what is left and
        closes the file (a valid WAV holding what was written). */
    void finish();

    /** Any thread. */
    juce::int64 getNumSamplesPushed() const noexcept { return pushed.load(); }
    juce::int64 getNumSamplesWritten() const noexcept { return written.load(); }
    juce::int64 getNumLostSamples() const noexcept { return lost.load(); }
    int getFifoHighWaterMark() const noexcept { return highWater.load(); }
    int getFifoCapacity() const noexcept { return fifo.getTotalSize() - 1; }
    /** True once a write to the file failed (the rest of the take is dropped). */
    bool hasWriteFailed() const noexcept { return writeFailed.load(); }
    /** Called once on the writer thread when a write fails. */
    std::function<void (const juce::String&)> onWriteFailure;

private:
    TakeWriter (const Options&, std::unique_ptr<juce::AudioFormatWriter>, ExclusiveFileOutputStream&);

    const juce::File file;
    const int numChannels;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    ExclusiveFileOutputStream& stream;   // owned by `writer`
    juce::AbstractFifo fifo;
    juce::AudioBuffer<float> storage;
    std::vector<const float*> readPointers;
    std::atomic<juce::int64> pushed { 0 }, written { 0 }, lost { 0 };
    std::atomic<int> highWater { 0 };
    std::atomic<bool> writeFailed { false };

    // The header is rewritten once a second of new samples, so that a take cut off (the
    // program killed) reads as a valid file holding all but its last second.
    const juce::int64 samplesPerHeaderRewrite;
    juce::int64 headerWrittenAt = 0;   // writer thread

    void writeBlock (int start, int count);

    JUCE_DECLARE_NON_COPYABLE (TakeWriter)
};

/** The thread that writes every take of one playback context to disk. It polls its takes
    every few milliseconds (the audio thread never signals it: that could wait). */
class TakeWriterThread
{
public:
    TakeWriterThread();
    ~TakeWriterThread();

    /** Message thread. */
    void add (TakeWriter*);
    /** Message thread: returns once the thread has left the take. */
    void remove (TakeWriter*);

    /** The thread's CPU time so far, in seconds (0 when not known). */
    double getCpuSeconds() const;

private:
    std::mutex lock;   // never taken by the audio thread
    std::condition_variable wake;
    std::vector<TakeWriter*> takes;
    bool quit = false;
    std::atomic<clockid_t> cpuClock { 0 };
    std::atomic<bool> hasCpuClock { false };
    std::thread thread;

    void run();

    JUCE_DECLARE_NON_COPYABLE (TakeWriterThread)
};
} // namespace audioengine
