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
    const auto io = soxr_io_spec (SOXR_FLOAT64_I, SOXR_FLOAT64_I);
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
    if (src_rate <= 0 || dst_rate <= 0)
        throw_invalid_parameter();
    if (count == 0)
        return {};
    if (src_rate == dst_rate)
        return std::vector<float> (samples, samples + count);

    const std::vector<double> input (samples, samples + count);
    const double expected = static_cast<double> (count) * (static_cast<double> (dst_rate) / static_cast<double> (src_rate));
    const auto target = static_cast<size_t> (std::llround (expected));

    std::vector<double> output;
    output.reserve (static_cast<size_t> (std::ceil (expected)) + block_size);

    auto handle = make_resampler (src_rate, dst_rate);

    // Each block's output is bounded by the rate ratio plus the resampler's internal slack.
    const auto block_output_capacity = static_cast<size_t> (std::ceil (static_cast<double> (block_size) * dst_rate / src_rate)) + 64;
    std::vector<double> block_output (block_output_capacity);

    auto feed = [&] (const double* in, size_t length)
    {
        size_t consumed = 0;
        while (consumed < length)
        {
            size_t used = 0, produced = 0;
            if (soxr_process (handle.resampler, in + consumed, length - consumed, &used,
                              block_output.data(), block_output.size(), &produced) != nullptr)
                throw ArvaneException (ErrorCode::InvalidParameter, "Resampling failed");

            output.insert (output.end(), block_output.begin(), block_output.begin() + static_cast<std::ptrdiff_t> (produced));
            consumed += used;
            if (used == 0 && produced == 0)
                break;
        }
    };

    for (size_t start = 0; start < count; start += block_size)
        feed (input.data() + start, std::min (block_size, count - start));

    // Push the filter's delay out with blocks of silence, as few as reach the target length.
    const std::vector<double> silence (block_size, 0.0);
    for (int flush = 0; flush < max_flush_blocks; ++flush)
    {
        feed (silence.data(), silence.size());
        if (output.size() >= target)
            break;
    }

    if (output.size() > target)
        output.resize (target);

    return std::vector<float> (output.begin(), output.end());
}

Audio resample (const Audio& audio, int target_rate)
{
    if (audio.empty())
        return {};
    if (target_rate == audio.sample_rate)
        return audio.to_mono();

    return Audio::from_vector (resample (audio.data(), audio.size, audio.sample_rate, target_rate), target_rate);
}
} // namespace arvane
