#pragma once

#include <cstddef>
#include <vector>

namespace arvane
{
/** One normalised second-order section (a0 = 1):
    y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2]. */
struct BiquadCoeffs
{
    float b0;
    float b1;
    float b2;
    float a1;
    float a2;
};

/** Sections applied one after the other. */
struct CascadedBiquad
{
    std::vector<BiquadCoeffs> sections;
};

/** Transposed direct form II from zero state. n = 0 gives an empty result. */
std::vector<float> apply_biquad (const float* x, size_t n, const BiquadCoeffs& c);

/** Forward then backward pass from zero state each time (no edge padding): the magnitude
    response is squared and the phase is zero. n = 0 throws code 4. */
std::vector<float> apply_biquad_filtfilt (const float* x, size_t n, const BiquadCoeffs& c);

/** Fourth-order Butterworth high-pass as two cookbook sections (Q 0.5411961, 1.306563). */
CascadedBiquad highpass_coeffs_4th (float cutoff_hz, int sample_rate);

/** Every section's zero-phase filtering in order. */
std::vector<float> apply_cascade_filtfilt (const float* x, size_t n, const CascadedBiquad& cascade);

/** y[0] = x[0], y[k] = x[k] - coef x[k-1]. */
std::vector<float> preemphasis (const float* x, size_t n, float coef);
} // namespace arvane
