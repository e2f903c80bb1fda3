#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace quillmoor
{
/** The audio of one live stream while it arrives: a fixed-capacity, append-only store of
    16-bit stereo frames that never moves a frame once written, so its readers need no lock.

    One writer, the stream's fetch thread, appends batches of frames; a batch becomes
    visible to readers at once, when the published frame count is raised (release). Readers
    (the audio thread of the streaming preview, the message thread's peak summary) use only
    frames below that count (acquire) and never allocate or wait.

    Storage is chunked: chunk n holds frames [n * framesPerChunk, (n + 1) * framesPerChunk),
    allocated zero-filled by the writer when its first frame is written and freed with the
    buffer. A mono source is stored with the same sample on both sides. */
class LiveAudioBuffer
{
public:
    static constexpr int framesPerChunk = 44100;
    static constexpr int defaultMaxChunks = 1200; ///< 20 minutes at 44.1 kHz

    /** `channels` below 2 gives a mono source, anything else stereo; a rate of 0 or less
        gives 44100 Hz. `maxChunks` (at most defaultMaxChunks) sets the capacity. */
    LiveAudioBuffer (int channels, double sampleRate, int maxChunks = defaultMaxChunks);
    ~LiveAudioBuffer();

    double getSampleRate() const noexcept { return sampleRate; }

    /** How incoming framed-stream audio is laid out (1 or 2), not how frames are stored. */
    int getChannels() const noexcept { return channels; }

    juce::int64 getCapacityFrames() const noexcept { return static_cast<juce::int64> (maxChunks) * framesPerChunk; }

    //==============================================================================
    // The writer (the fetch thread). A batch that does not fit is not published at all;
    // the overflow flag is set and later batches are dropped.

    /** Whole 4-byte groups of relay audio: left then right, 16-bit little-endian. */
    void appendRelayFrames (const std::uint8_t* bytes, size_t numFrames);

    /** Framed-stream audio: 16-bit little-endian samples in getChannels() channels; a
        trailing part frame is ignored. */
    void appendFramedAudio (const std::uint8_t* bytes, size_t numBytes);

    /** Decoded frames of `numChannels` interleaved floats: above 1.0 gives 32767, anything
        else is clamped at -1.0, times 32767 and truncated toward zero; of more than two
        channels the first two are kept. */
    void appendFloatFrames (const float* interleaved, int numFrames, int numChannels);

    /** No more frames will come. */
    void markFinished() noexcept { finished.store (true, std::memory_order_release); }

    //==============================================================================
    // Readers (any thread, lock-free).

    juce::int64 getPublishedFrames() const noexcept { return published.load (std::memory_order_acquire); }
    bool isFinished() const noexcept { return finished.load (std::memory_order_acquire); }
    bool hasOverflowed() const noexcept { return overflow.load (std::memory_order_acquire); }

    /** Frame `index`, which must be below getPublishedFrames(); silence where no chunk was
        ever written. */
    void readFrame (juce::int64 index, std::int16_t& left, std::int16_t& right) const noexcept
    {
        const auto* chunk = chunks[static_cast<size_t> (index / framesPerChunk)].get();
        if (chunk == nullptr)
        {
            left = right = 0;
            return;
        }

        const auto at = static_cast<size_t> (index % framesPerChunk) * 2;
        left = chunk[at];
        right = chunk[at + 1];
    }

    /** Frames [from, to), which must lie below getPublishedFrames(), in contiguous runs:
        `visit (const std::int16_t* interleavedStereo, int numFrames)`, with a null pointer
        for a run that was never written (silence). */
    template <typename Visit>
    void visitFrames (juce::int64 from, juce::int64 to, Visit&& visit) const
    {
        while (from < to)
        {
            const auto chunkIndex = static_cast<size_t> (from / framesPerChunk);
            const auto offset = from % framesPerChunk;
            const auto count = juce::jmin (to - from, static_cast<juce::int64> (framesPerChunk) - offset);
            const auto* chunk = chunks[chunkIndex].get();
            visit (chunk != nullptr ? chunk + offset * 2 : nullptr, static_cast<int> (count));
            from += count;
        }
    }

private:
    /** Writer: stores one frame; false when the buffer is full. */
    bool store (std::int16_t left, std::int16_t right);
    void publishBatch (bool complete) noexcept;

    const double sampleRate;
    const int channels;
    const int maxChunks;
    std::array<std::unique_ptr<std::int16_t[]>, defaultMaxChunks> chunks;
    juce::int64 written = 0; // the writer only
    bool dropping = false;   // the writer only: a batch overflowed, nothing more is kept
    std::atomic<juce::int64> published { 0 };
    std::atomic<bool> finished { false }, overflow { false };

    JUCE_DECLARE_NON_COPYABLE (LiveAudioBuffer)
};
} // namespace quillmoor
