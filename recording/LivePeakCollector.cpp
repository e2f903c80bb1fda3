/*
 * Reduces a track's input to min/max pairs per bucket while it records. The message thread asks
 * for a reset by raising a generation number, and the audio thread applies it at its next active
 * block, so the open bucket and the arrays are written by one thread only. Finished buckets become
 * visible through the released count.
 */
#include "recording/LivePeakCollector.h"

#include <algorithm>

namespace quillmoor
{
void LivePeakCollector::requestReset (int samplesPerBucket) noexcept
{
    // The size is stored before the generation is released, so a block that sees the new
    // generation also sees its size.
    requestedSamplesPerBucket.store (std::max (1, samplesPerBucket), std::memory_order_relaxed);
    requestedGeneration.fetch_add (1, std::memory_order_release);
}

int LivePeakCollector::getPublishedCount() const noexcept
{
    // Differing generations mean the count still belongs to the buckets before the reset.
    if (publishedGeneration.load (std::memory_order_acquire) != requestedGeneration.load (std::memory_order_acquire))
        return 0;

    return bucketCount.load (std::memory_order_acquire);
}

void LivePeakCollector::acceptInputBuffer (const audioengine::ChannelBufferView& view) noexcept
{
    // An inactive collector leaves a pending reset unapplied too, so readers keep getting 0 until
    // an active block arrives.
    if (view.numChannels <= 0 || view.channels == nullptr || ! active.load (std::memory_order_acquire))
        return;

    if (const auto requested = requestedGeneration.load (std::memory_order_acquire); requested != appliedGeneration)
    {
        appliedGeneration = requested;
        appliedSamplesPerBucket = requestedSamplesPerBucket.load (std::memory_order_relaxed);
        open = 0;
        std::fill (std::begin (openMin), std::end (openMin), 0.0f);
        std::fill (std::begin (openMax), std::end (openMax), 0.0f);
        stereo.store (false, std::memory_order_relaxed);
        bucketCount.store (0, std::memory_order_relaxed);
        // Published last, so a reader that finds matching generations cannot pick up the old
        // count.
        publishedGeneration.store (requested, std::memory_order_release);
    }

    if (view.channels[0] == nullptr)
        return;

    const auto* left = view.getReadPointer (0);
    const bool twoChannels = view.numChannels >= 2 && view.channels[1] != nullptr;
    const auto* right = twoChannels ? view.getReadPointer (1) : nullptr;

    if (twoChannels)
        stereo.store (true, std::memory_order_release);

    for (int i = 0; i < view.numFrames; ++i)
    {
        openMin[0] = std::min (openMin[0], left[i]);
        openMax[0] = std::max (openMax[0], left[i]);

        if (right != nullptr)
        {
            openMin[1] = std::min (openMin[1], right[i]);
            openMax[1] = std::max (openMax[1], right[i]);
        }

        // Buckets run across block borders: with 960 samples per bucket and blocks of 512, the
        // first closes 448 samples into the second block and 64 stay open.
        if (++open >= appliedSamplesPerBucket)
            closeBucket();
    }
}

void LivePeakCollector::closeBucket() noexcept
{
    // Extremes start from 0, so a bucket's minimum is at most 0 and its maximum at least 0.
    if (const auto count = bucketCount.load (std::memory_order_relaxed); count < maxBuckets)
    {
        for (size_t side = 0; side < 2; ++side)
        {
            minimums[side][static_cast<size_t> (count)] = openMin[side];
            maximums[side][static_cast<size_t> (count)] = openMax[side];
        }

        // Raising the count after the four values are written is what lets readers use them
        // without a lock.
        bucketCount.store (count + 1, std::memory_order_release);
    }

    open = 0;
    std::fill (std::begin (openMin), std::end (openMin), 0.0f);
    std::fill (std::begin (openMax), std::end (openMax), 0.0f);
}
} // namespace quillmoor
