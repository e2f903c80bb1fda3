#pragma once

#include "audioengine/model/InputRecording.h"

#include <array>
#include <atomic>

namespace quillmoor
{
/** The growing waveform of one recording track: a consumer of the track's audio input that
    reduces each incoming block to min/max pairs, one pair per bucket of a fixed number of
    samples, for the page to draw before any file is finished.

    One writer, the engine's audio thread, and readers on the message thread, without locks:
    a bucket's four values are written before the raised count is published (release), and
    readers take the count (acquire) and read only buckets below it. A reset is asked for by
    raising the requested generation and takes effect with the next input block; until then
    readers see a count of 0. The audio thread never allocates: full arrays drop buckets. */
class LivePeakCollector final : public audioengine::InputConsumer
{
public:
    static constexpr int maxBuckets = 32768;

    LivePeakCollector() = default;

    /** Audio thread. */
    void acceptInputBuffer (const audioengine::ChannelBufferView&) noexcept override;

    //==============================================================================
    // Message thread

    /** Asks for a reset with buckets of `samples` samples (at least 1). */
    void requestReset (int samplesPerBucket) noexcept;
    void setActive (bool isActive) noexcept { active.store (isActive, std::memory_order_release); }
    bool isActive() const noexcept { return active.load (std::memory_order_acquire); }

    /** The finished buckets: 0 until the last reset asked for has been applied. */
    int getPublishedCount() const noexcept;
    /** True once a block of two channels was seen since the last reset. */
    bool isStereo() const noexcept { return stereo.load (std::memory_order_acquire); }

    /** Bucket values; only indexes below getPublishedCount() are final. */
    float leftMin (int i) const noexcept { return minimums[0][static_cast<size_t> (i)]; }
    float leftMax (int i) const noexcept { return maximums[0][static_cast<size_t> (i)]; }
    float rightMin (int i) const noexcept { return minimums[1][static_cast<size_t> (i)]; }
    float rightMax (int i) const noexcept { return maximums[1][static_cast<size_t> (i)]; }

private:
    std::array<std::array<float, maxBuckets>, 2> minimums {}, maximums {};
    std::atomic<bool> stereo { false };
    std::atomic<int> bucketCount { 0 };
    std::atomic<bool> active { false };
    std::atomic<int> requestedGeneration { 0 }, publishedGeneration { 0 };
    std::atomic<int> requestedSamplesPerBucket { 960 };

    // Audio thread only.
    int appliedGeneration = 0, appliedSamplesPerBucket = 960;
    int open = 0;
    float openMin[2] {}, openMax[2] {};

    void closeBucket() noexcept;
};
} // namespace quillmoor
