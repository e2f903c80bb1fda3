#pragma once

#include <cstdint>
#include <vector>

namespace quillmoor::tempo
{
/** Brings a mono stream at any rate to the tempo analysis rate of 22050 Hz as it arrives:
    a band-limited interpolator, a Kaiser-windowed sinc (beta 8.6, 32 taps) tabulated in
    513 fractional phases, its cutoff at 0.91 of the lower Nyquist frequency. One stream
    per object; single-threaded. */
class AnalysisResampler
{
public:
    static constexpr double outputRate = 22050.0;

    explicit AnalysisResampler (double inputRate);

    /** At exactly 22050 Hz the owner hands samples on unchanged and nothing is tabulated. */
    bool passesThrough() const noexcept { return passthrough; }

    /** Appends input (only counted when passing through). */
    void append (const float* samples, int count);

    /** Appends output while the output index is below `target`; without `flush` it stops
        at the first sample whose kernel reaches input that has not arrived, with it the
        input beyond the end reads as silence. */
    void emitWhile (std::vector<float>& out, long long target, bool flush);

    /** The output count of the whole stream: llround(inputs × 22050 / input rate). */
    long long finalOutputCount() const;

    long long inputCount() const noexcept { return received; }

private:
    static constexpr int phases = 512, taps = 32;

    const double inputRate, step;
    const bool passthrough;
    std::vector<float> table;
    std::vector<float> input;
    long long inputBase = 0, received = 0, outputIndex = 0;
};
} // namespace quillmoor::tempo
