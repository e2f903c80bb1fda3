#include "analysis/Filters.h"

#include "analysis/Errors.h"
#include "analysis/InPlace.h"

#include <algorithm>
#include <cmath>

namespace arvane
{
namespace
{
/** The section over x[0], x[step], ... (n values) from `in` into `out`, transposed direct
    form II from a zero state; `out` may be `in` (each value is read before it is written).
    A step of -1 from the last value runs the section over the reversed signal. */
void run_section (const float* in, float* out, size_t n, std::ptrdiff_t step, const BiquadCoeffs& c)
{
    float z1 = 0.0f, z2 = 0.0f;
    for (size_t i = 0; i < n; ++i)
    {
        const auto at = static_cast<std::ptrdiff_t> (i) * step;
        const float value = in[at];
        const float result = c.b0 * value + z1;
        z1 = c.b1 * value - c.a1 * result + z2;
        z2 = c.b2 * value - c.a2 * result;
        out[at] = result;
    }
}

/** Forward, then backward over the forward pass's output: the same values as filtering,
    reversing, filtering and reversing again. */
void filtfilt_in_place (float* x, size_t n, const BiquadCoeffs& c)
{
    run_section (x, x, n, 1, c);
    run_section (x + n - 1, x + n - 1, n, -1, c);
}
} // namespace

std::vector<float> apply_biquad (const float* x, size_t n, const BiquadCoeffs& c)
{
    if (n == 0)
        return {};
    if (x == nullptr)
        throw_invalid_parameter();

    std::vector<float> y (n);
    run_section (x, y.data(), n, 1, c);
    return y;
}

std::vector<float> apply_biquad_filtfilt (const float* x, size_t n, const BiquadCoeffs& c)
{
    if (x == nullptr || n == 0)
        throw_invalid_parameter();

    std::vector<float> y (x, x + n);
    filtfilt_in_place (y.data(), n, c);
    return y;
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
    cascade_filtfilt_in_place (signal, cascade);
    return signal;
}

void cascade_filtfilt_in_place (std::vector<float>& x, const CascadedBiquad& cascade)
{
    if (x.empty() || cascade.sections.empty())
        throw_invalid_parameter();

    for (const auto& section : cascade.sections)
        filtfilt_in_place (x.data(), x.size(), section);
}

std::vector<float> preemphasis (const float* x, size_t n, float coef)
{
    if (n == 0)
        return {};
    if (x == nullptr)
        throw_invalid_parameter();

    std::vector<float> y (x, x + n);
    preemphasis_in_place (y, coef);
    return y;
}

void preemphasis_in_place (std::vector<float>& x, float coef)
{
    // From the end, so each value still sees its unchanged predecessor.
    for (size_t k = x.size(); k-- > 1;)
        x[k] = x[k] - coef * x[k - 1];
}
} // namespace arvane
