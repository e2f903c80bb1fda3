/*
 * Converts three layouts of incoming samples to 16-bit stereo frames and keeps them in chunks.
 * Each append method stores frame by frame, stops at the first frame refused, then hands the
 * outcome to publishBatch, which raises the visible count only for a batch stored whole.
 */
#include "services/live/LiveAudioBuffer.h"

#include <algorithm>

namespace quillmoor
{
namespace
{
std::int16_t littleEndian16 (const std::uint8_t* bytes) noexcept
{
    return static_cast<std::int16_t> (static_cast<std::uint16_t> (bytes[0] | (bytes[1] << 8)));
}

// 1.0 gives 32767, 0.5 gives 16383 (cut from 16383.5) and -2.0 is first raised to -1.0, giving
// -32767.
std::int16_t toSample (float value) noexcept
{
    if (value > 1.0f)
        return 32767;
    return static_cast<std::int16_t> (std::max (value, -1.0f) * 32767.0f);
}
} // namespace

LiveAudioBuffer::LiveAudioBuffer (int numChannels, double rate, int chunkLimit)
    : sampleRate (rate > 0.0 ? rate : 44100.0),
      channels (numChannels < 2 ? 1 : 2),
      maxChunks (juce::jlimit (1, defaultMaxChunks, chunkLimit))
{
}

LiveAudioBuffer::~LiveAudioBuffer() = default;

bool LiveAudioBuffer::store (std::int16_t left, std::int16_t right)
{
    if (dropping || written >= getCapacityFrames())
    {
        // Stays set for good: `written` already counts the stored part of the refused batch, so
        // publishing a later batch would expose those frames too.
        dropping = true;
        overflow.store (true, std::memory_order_release);
        return false;
    }

    auto& chunk = chunks[static_cast<size_t> (written / framesPerChunk)];
    if (chunk == nullptr)
        chunk.reset (new std::int16_t[static_cast<size_t> (framesPerChunk) * 2]()); // zero-filled

    // Frame 44101 is the second of chunk 1, so its samples go to places 2 and 3.
    const auto at = static_cast<size_t> (written % framesPerChunk) * 2;
    chunk[at] = left;
    chunk[at + 1] = right;
    ++written;
    return true;
}

void LiveAudioBuffer::publishBatch (bool complete) noexcept
{
    // Every frame and chunk pointer below the count is stored before it is raised.
    if (complete && ! dropping)
        published.store (written, std::memory_order_release);
}

void LiveAudioBuffer::appendRelayFrames (const std::uint8_t* bytes, size_t numFrames)
{
    bool complete = true;
    for (size_t i = 0; i < numFrames && complete; ++i)
        complete = store (littleEndian16 (bytes + i * 4), littleEndian16 (bytes + i * 4 + 2));
    publishBatch (complete);
}

void LiveAudioBuffer::appendFramedAudio (const std::uint8_t* bytes, size_t numBytes)
{
    const auto frameBytes = static_cast<size_t> (channels) * 2;
    // Rounds down: 10 stereo bytes give 2 frames and the last 2 bytes are not kept for the next
    // call.
    const auto numFrames = numBytes / frameBytes;

    bool complete = true;
    for (size_t i = 0; i < numFrames && complete; ++i)
    {
        const auto* frame = bytes + i * frameBytes;
        const auto left = littleEndian16 (frame);
        complete = store (left, channels == 1 ? left : littleEndian16 (frame + 2));
    }
    publishBatch (complete);
}

void LiveAudioBuffer::appendFloatFrames (const float* interleaved, int numFrames, int numChannels)
{
    // With 0 channels the loop never runs, so no frame is read and the count stays as it was.
    bool complete = numChannels > 0;
    for (int i = 0; i < numFrames && complete; ++i)
    {
        const auto* frame = interleaved + static_cast<size_t> (i) * static_cast<size_t> (numChannels);
        const auto left = toSample (frame[0]);
        complete = store (left, numChannels == 1 ? left : toSample (frame[1]));
    }
    publishBatch (complete);
}
} // namespace quillmoor
