#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace arvane
{
/** An immutable mono signal. Copies share one sample buffer, which is never written after
    creation, so Audio values may be copied and read on several threads at once. */
struct Audio
{
    std::shared_ptr<const std::vector<float>> samples;
    size_t offset = 0;
    size_t size = 0;
    int sample_rate = 0;

    /** The empty Audio: no buffer, no samples, sample rate 0. */
    Audio() = default;

    /** Copies `count` samples; a sample rate below 1, or a null buffer with samples to
        copy, throws code 4. */
    static Audio from_buffer (const float* samples, size_t count, int sample_rate);

    /** Takes the vector over without copying; a sample rate below 1 throws code 4. */
    static Audio from_vector (std::vector<float> samples, int sample_rate);

    /** The first sample, or null for the empty Audio. */
    const float* data() const;

    /** A deep copy with a buffer of its own. */
    Audio to_mono() const;

    bool empty() const { return size == 0; }
};
} // namespace arvane
