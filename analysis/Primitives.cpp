#include "analysis/Primitives.h"

#include "analysis/FFT.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

namespace arvane
{
namespace
{
constexpr float hz_per_mel = 200.0f / 3.0f;      // 66.666664 in single precision
constexpr float break_hz = 1000.0f;
constexpr float break_mel = break_hz / hz_per_mel; // 15.000001 in single precision

float log_step()
{
    static const float step = std::log (6.4f) / 27.0f;
    return step;
}
} // namespace

float hz_to_mel (float hz)
{
    if (hz < break_hz)
        return hz / hz_per_mel;
    return break_mel + std::log (hz / break_hz) / log_step();
}

float mel_to_hz (float mel)
{
    if (mel < break_mel)
        return hz_per_mel * mel;
    return break_hz * std::exp ((mel - break_mel) * log_step());
}

float hz_to_mel_htk (float hz)
{
    return 2595.0f * std::log10 (1.0f + hz / 700.0f);
}

float mel_to_hz_htk (float mel)
{
    return 700.0f * (std::pow (10.0f, mel / 2595.0f) - 1.0f);
}

void compute_autocorrelation (const float* x, int n, int max_lag, float* out)
{
    if (max_lag <= 0)
        return;

    std::fill (out, out + max_lag, 0.0f);
    if (n <= 0)
        return;

    // Accumulated in double: a float sum drifts enough over long envelopes that a constant
    // signal would show a spurious non-zero spread.
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += x[i];
    const double mean = sum / n;

    double spread = 0.0;
    for (int i = 0; i < n; ++i)
        spread += (x[i] - mean) * (x[i] - mean);
    if (spread < 1e-10)
        return;
    const auto energy = static_cast<float> (spread);

    int size = 1;
    while (size < 2 * n)
        size *= 2;

    std::vector<float> buffer (static_cast<size_t> (size), 0.0f);
    for (int i = 0; i < n; ++i)
        buffer[static_cast<size_t> (i)] = static_cast<float> (x[i] - mean);

    // Zero padding to at least 2n makes the circular correlation of the FFT a linear one.
    FFT fft (size);
    std::vector<std::complex<float>> spectrum (static_cast<size_t> (size / 2 + 1));
    fft.forward (buffer.data(), spectrum.data());
    for (auto& bin : spectrum)
        bin = std::complex<float> (std::norm (bin), 0.0f);
    fft.inverse (spectrum.data(), buffer.data());

    const int lags = std::min (max_lag, n);
    for (int k = 0; k < lags; ++k)
        out[k] = buffer[static_cast<size_t> (k)] / energy;
}

float frames_to_time (int frames, int sample_rate, int hop_length)
{
    return static_cast<float> (hop_length) * static_cast<float> (frames) / static_cast<float> (sample_rate);
}
} // namespace arvane
