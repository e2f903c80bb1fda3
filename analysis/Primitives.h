#pragma once

namespace arvane
{
/** Slaney mel scale (Auditory Toolbox): linear below 1000 Hz, logarithmic above. */
float hz_to_mel (float hz);
float mel_to_hz (float mel);

/** HTK mel scale: 2595 log10(1 + hz / 700). */
float hz_to_mel_htk (float hz);
float mel_to_hz_htk (float mel);

/** Writes `max_lag` values of the normalised linear autocorrelation of the mean-free
    signal (lag 0 is 1; all zero for a constant signal; lags at n and beyond are 0). */
void compute_autocorrelation (const float* x, int n, int max_lag, float* out);

/** hop_length * frames / sample_rate, in seconds. */
float frames_to_time (int frames, int sample_rate, int hop_length);
} // namespace arvane
