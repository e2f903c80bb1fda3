/*
 * Builds Audio values over one shared read-only sample buffer; from_buffer and to_mono copy their
 * samples and hand them to from_vector, which checks the rate and fills in the fields.
 */
#include "analysis/Audio.h"

#include "analysis/Errors.h"

namespace arvane
{
Audio Audio::from_buffer (const float* source, size_t count, int rate)
{
    // A null buffer with samples to copy is refused rather than read.
    if (rate < 1 || (source == nullptr && count > 0))
        throw_invalid_parameter();

    return from_vector (std::vector<float> (source, source + count), rate);
}

Audio Audio::from_vector (std::vector<float> values, int rate)
{
    if (rate < 1)
        throw_invalid_parameter();

    Audio audio;
    // Read before the move below, which leaves the vector empty.
    audio.size = values.size();
    audio.sample_rate = rate;
    audio.samples = std::make_shared<const std::vector<float>> (std::move (values));
    return audio;
}

const float* Audio::data() const
{
    return samples != nullptr ? samples->data() + offset : nullptr;
}

Audio Audio::to_mono() const
{
    if (samples == nullptr)
        return {};

    // Starts at the offset, so the copy holds just this Audio's range and has offset 0.
    const float* first = data();
    return from_vector (std::vector<float> (first, first + size), sample_rate);
}
} // namespace arvane
