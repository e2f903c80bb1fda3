#include "analysis/Filters.h"

#include "analysis/Errors.h"

#include <algorithm>
#include <cmath>

namespace arvane
{
std::vector<float> apply_biquad (const float* x, size_t n, const BiquadCoeffs& c)
{
    if (n == 0)
        return {};
    if (x == nullptr)
        throw_invalid_parameter();

    std::vector<float> y (n);
    float z1 = 0.0f, z2 = 0.0f;
    for (size_t i = 0; i < n; ++i)
    {
        const float in = x[i];
        const float out = c.b0 * in + z1;
        z1 = c.b1 * in - c.a1 * out + z2;
        z2 = c.b2 * in - c.a2 * out;
        y[i] = out;
    }
    return y;
}

std::vector<float> apply_biquad_filtfilt (const float* x, size_t n, const BiquadCoeffs& c)
{
    if (x == nullptr || n == 0)
        throw_invalid_parameter();

    auto forward = apply_biquad (x, n, c);
    std::reverse (forward.begin(), forward.end());
    auto backward = apply_biquad (forward.data(), n, c);
    std::reverse (backward.begin(), backward.end());
    return backward;
}

CascadedBiquad highpass_coeffs_4th (float cutoff_hz, int sample_rate)
{
    if (! (cutoff_hz > 0.0f) || sample_rate <= 0 || ! (cutoff_hz < static_cast<float> (sample_rate) / 2.0f))
        throw_invalid_parameter();

    const float w0 = 6.2831855f * cutoff_hz / static_cast<float> (sample_rate);
    const float s = std::sin (w0);
    const float c = std::cos (w0);

    CascadedBiquad cascade;
    for (const float two_q : { 1.0823922f, 2.613126f })
    {
        const float alpha = s / two_q;
        const float a0 = 1.0f + alpha;
        cascade.sections.push_back ({ (1.0f + c) / 2.0f / a0,
                                      -(1.0f + c) / a0,
                                      (1.0f + c) / 2.0f / a0,
                                      -2.0f * c / a0,
                                      (1.0f - alpha) / a0 });
    }
    return cascade;
}

std::vector<float> apply_cascade_filtfilt (const float* x, size_t n, const CascadedBiquad& cascade)
{
    if (x == nullptr || n == 0 || cascade.sections.empty())
        throw_invalid_parameter();

    std::vector<float> signal (x, x + n);
    for (const auto& section : cascade.sections)
        signal = apply_biquad_filtfilt (signal.data(), n, section);
    return signal;
}

std::vector<float> preemphasis (const float* x, size_t n, float coef)
{
    if (n == 0)
        return {};
    if (x == nullptr)
        throw_invalid_parameter();

    std::vector<float> y (n);
    y[0] = x[0];
    for (size_t k = 1; k < n; ++k)
        y[k] = x[k] - coef * x[k - 1];
    return y;
}
} // namespace arvane
