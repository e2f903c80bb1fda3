#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>

namespace quillmoor
{
/** The ring between the two sides of the split device: the input side's I/O thread pushes
    what the engine's callback produced, the output side's I/O thread pulls it. One producer,
    one consumer, no lock; one frame always stays free. Sized on the message thread while
    neither side runs; `reset` re-primes it with `primeFrames` of silence, the cushion that
    absorbs the two sides' different block sizes and phases. */
struct SplitIoFifo
{
    int capacity = 1;
    std::atomic<int> readPosition { 0 }, writePosition { 0 };
    juce::AudioBuffer<float> buffer;
    int numChannels = 0;
    int primeFrames = 1;

    std::atomic<std::int64_t> overflowFrames { 0 };
    std::atomic<std::int64_t> underrunEvents { 0 };
    std::atomic<float> fillEma { 0.0f };
    std::atomic<bool> fed { false };

    /** Sizes the ring for `channels` channels and a cushion of `prime` frames (4 cushions
        fit), then resets it. Allocates; message thread, sides stopped. */
    void configure (int channels, int prime);

    /** Empties it, writes the cushion of silence and clears the counters. */
    void reset() noexcept;

    int readyFrames() const noexcept;
    int freeFrames() const noexcept { return capacity - 1 - readyFrames(); }

    /** Producer: pushes `n` frames of `numSourceChannels` channels (silence for channels the
        source lacks); frames that find no room are counted in `overflowFrames` and lost. */
    void push (const float* const* source, int numSourceChannels, int n) noexcept;

    /** Consumer: pulls `n` frames into `numDestChannels` channels of `dest`, silence for
        what the ring lacks (one underrun event however many frames were missing) and for
        channels beyond the ring's. Before the first push it gives silence and counts nothing. */
    void pull (float* const* dest, int numDestChannels, int n) noexcept;

    /** Frames ready / capacity; -1 when the ring has no room at all. */
    double fill() const noexcept;
};
} // namespace quillmoor
