/*
 * Carries audio from one thread to another through a ring with two atomic positions. push moves
 * writePosition and pull moves readPosition, each publishing its new position only after copying,
 * so neither side touches frames the other is using. configure and reset rewrite both positions
 * and therefore need both sides stopped.
 */
#include "devices/SplitIoFifo.h"

#include <algorithm>

namespace quillmoor
{
void SplitIoFifo::configure (int channels, int prime)
{
    numChannels = std::max (0, channels);
    primeFrames = std::max (1, prime);
    // The extra frame tells full from empty, as equal positions mean empty. A prime of 512 gives
    // 2049 slots, 2048 of them usable.
    capacity = 4 * primeFrames + 1;
    readPosition = 0;
    writePosition = 0;
    buffer.setSize (std::max (1, numChannels), capacity, false, false, true);
    reset();
}

void SplitIoFifo::reset() noexcept
{
    readPosition.store (0);
    writePosition.store (0);
    buffer.clear();
    // Stepping over cleared samples creates the cushion. An unconfigured ring has capacity 1,
    // holds nothing and stays empty.
    if (capacity > 1)
        writePosition.store (std::min (primeFrames, freeFrames()) % capacity);

    overflowFrames = 0;
    underrunEvents = 0;
    fillEma = 0.0f;
    fed = false;
}

int SplitIoFifo::readyFrames() const noexcept
{
    auto ready = writePosition.load (std::memory_order_acquire) - readPosition.load (std::memory_order_acquire);
    // Negative once the writer has wrapped ahead of the reader: write 100, read 2000 and capacity
    // 2049 give -1900 + 2049 = 149.
    return ready < 0 ? ready + capacity : ready;
}

double SplitIoFifo::fill() const noexcept
{
    return capacity < 1 ? -1.0 : static_cast<double> (readyFrames()) / capacity;
}

void SplitIoFifo::push (const float* const* source, int numSourceChannels, int n) noexcept
{
    const auto space = freeFrames();
    if (space < n)
    {
        // The block's tail is what gets lost: with 248 frames free, a push of 512 stores 248 and
        // counts 264.
        overflowFrames.fetch_add (n - space);
        n = space;
    }

    if (n > 0)
    {
        const auto start = writePosition.load (std::memory_order_relaxed);
        // Splits the copy at the ring's end: start 1900, n 248 and capacity 2049 put 149 frames
        // there and 99 at the front.
        const auto first = std::min (n, capacity - start);

        for (int c = 0; c < numChannels; ++c)
        {
            auto* ring = buffer.getWritePointer (c);
            if (c < numSourceChannels && source[c] != nullptr)
            {
                std::copy_n (source[c], first, ring + start);
                std::copy_n (source[c] + first, n - first, ring);
            }
            else
            {
                std::fill_n (ring + start, first, 0.0f);
                std::fill_n (ring, n - first, 0.0f);
            }
        }

        writePosition.store ((start + n) % capacity, std::memory_order_release);
    }

    fed.store (true, std::memory_order_release);
}

void SplitIoFifo::pull (float* const* dest, int numDestChannels, int n) noexcept
{
    // Leaves the cushion unspent until the producer has started.
    if (! fed.load (std::memory_order_acquire))
    {
        for (int c = 0; c < numDestChannels; ++c)
            std::fill_n (dest[c], n, 0.0f);
        return;
    }

    const auto ready = readyFrames();
    const auto take = std::min (n, ready);
    const auto fillNow = capacity < 1 ? 0.0f : static_cast<float> (ready) / static_cast<float> (capacity);
    fillEma.store (0.05f * fillNow + 0.95f * fillEma.load (std::memory_order_relaxed), std::memory_order_relaxed);

    if (ready < n)
        underrunEvents.fetch_add (1);

    const auto start = readPosition.load (std::memory_order_relaxed);
    const auto first = std::min (take, capacity - start);

    for (int c = 0; c < numDestChannels; ++c)
    {
        if (c < numChannels)
        {
            const auto* ring = buffer.getReadPointer (c);
            std::copy_n (ring + start, first, dest[c]);
            std::copy_n (ring, take - first, dest[c] + first);
            std::fill_n (dest[c] + take, n - take, 0.0f);
        }
        else
        {
            std::fill_n (dest[c], n, 0.0f);
        }
    }

    // Advances by take, not n, so an underrun cannot carry the reader past the writer.
    readPosition.store ((start + take) % capacity, std::memory_order_release);
}
} // namespace quillmoor
