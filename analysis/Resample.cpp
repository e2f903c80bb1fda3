/*
 * Changes the sample rate of one channel of float samples through libsoxr. The pointer overload
 * settles the cases that need no filter, then streams the input in blocks through one resampler,
 * follows it with silence to bring out the delayed tail, and cuts any surplus back to the rounded
 * target length. The resampler carries its state from block to block, so the blocks must go in
 * once and in order. The Audio overload wraps this and labels the result with the new rate.
 */
#include "analysis/Resample.h"

#include "analysis/Errors.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>

namespace arvane
{
namespace
{
constexpr size_t block_size = 1024;
constexpr int max_flush_blocks = 10;

struct SoxrHandle
{
    soxr_t resampler = nullptr;
    ~SoxrHandle() { soxr_delete (resampler); }
};

SoxrHandle make_resampler (int src_rate, int dst_rate)
{
    // Single-precision samples in and out; the very-high-quality recipe computes in double
    // precision internally.
    const auto io = soxr_io_spec (SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const auto quality = soxr_quality_spec (SOXR_VHQ | SOXR_LINEAR_PHASE, 0);
    const auto runtime = soxr_runtime_spec (1);

    SoxrHandle handle;
    soxr_error_t error = nullptr;
    handle.resampler = soxr_create (static_cast<double> (src_rate), static_cast<double> (dst_rate), 1,
                                    &error, &io, &quality, &runtime);
    if (error != nullptr || handle.resampler == nullptr)
        throw ArvaneException (ErrorCode::OutOfMemory, "Failed to create resampler");
    return handle;
}
} // namespace

std::vector<float> resample (const float* samples, size_t count, int src_rate, int dst_rate)
{
    if (src_rate <= 0 || dst_rate <= 0 || (samples == nullptr && count > 0))
        throw_invalid_parameter();
    if (count == 0)
        return {};
    if (src_rate == dst_rate)
        return std::vector<float> (samples, samples + count);

    // 1001 samples going from 44100 to 22050 Hz give a ratio of 0.5 and an expected length of
    // 500.5, which rounds to a target of 501. Each soxr call then gets room for 512 + 64 = 576
    // samples.
    const double ratio = static_cast<double> (dst_rate) / static_cast<double> (src_rate);
    const double expected = static_cast<double> (count) * ratio;
    const auto target = static_cast<size_t> (std::llround (expected));

    // Each block's output is bounded by the rate ratio plus the resampler's internal slack.
    const auto block_capacity = static_cast<size_t> (std::ceil (static_cast<double> (block_size) * ratio)) + 64;
    std::vector<float> output;
    output.reserve (static_cast<size_t> (std::ceil (expected)) + block_size + block_capacity);

    auto handle = make_resampler (src_rate, dst_rate);

    auto feed = [&] (const float* in, size_t length)
    {
        size_t consumed = 0;
        while (consumed < length)
        {
            // Written straight into the output's reserved tail: no intermediate copy.
            const size_t before = output.size();
            // The write pointer is taken after this resize because growing may move the buffer.
            // The second resize cuts off what soxr left unfilled, so the next call appends
            // directly after the real samples.
            output.resize (before + block_capacity);
            size_t used = 0, produced = 0;
            const auto error = soxr_process (handle.resampler, in + consumed, length - consumed, &used,
                                             output.data() + before, block_capacity, &produced);
            output.resize (before + produced);
            if (error != nullptr)
                throw ArvaneException (ErrorCode::InvalidParameter, "Resampling failed");

            consumed += used;
            // Without this exit, a call that neither takes nor yields samples would repeat
            // forever.
            if (used == 0 && produced == 0)
                break;
        }
    };

    for (size_t start = 0; start < count; start += block_size)
        feed (samples + start, std::min (block_size, count - start));

    // Push the filter's delay out with blocks of silence, as few as reach the target length.
    const std::vector<float> silence (block_size, 0.0f);
    // The length is tested after feeding, so at least one block of silence goes in even if the
    // target is already reached.
    for (int flush = 0; flush < max_flush_blocks; ++flush)
    {
        feed (silence.data(), silence.size());
        if (output.size() >= target)
            break;
    }

    if (output.size() > target)
        output.resize (target);

    return output;
}

Audio resample (const Audio& audio, int target_rate)
{
    // Empty audio returns before the target rate is looked at. Otherwise a target of 0 or less
    // that differs from the audio's rate is rejected by the overload above.
    if (audio.empty())
        return {};
    if (target_rate == audio.sample_rate)
        return audio.to_mono();

    return Audio::from_vector (resample (audio.data(), audio.size, audio.sample_rate, target_rate), target_rate);
}
} // namespace arvane
