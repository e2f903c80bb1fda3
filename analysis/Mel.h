#pragma once

#include "analysis/Spectrogram.h"

#include <vector>

namespace arvane
{
/** Settings of a triangular mel filter bank. */
struct MelFilterConfig
{
    int n_mels;
    float fmin;
    float fmax; ///< 0 or less: half the sample rate
    bool htk;   ///< HTK formula instead of Slaney's
    int norm;   ///< 1: each triangle has unit area in Hz; any other value: none
};

/** Settings of a mel spectrogram computed from audio. */
struct MelConfig
{
    int n_mels;
    float fmin;
    float fmax;
    bool htk;
    int norm;
    int n_fft;
    int hop_length;
    int win_length;
    WindowType window;
    bool center;
};

/** Mel-band powers (no logarithm), n_mels x n_frames, band-major. */
struct MelSpectrogram
{
    std::vector<float> data;
    int n_mels = 0;
    int n_frames = 0;
    int sample_rate = 0;
    int hop_length = 0;

    /** An empty Audio throws code 4. */
    static MelSpectrogram compute (const Audio& audio, const MelConfig& config);
    static MelSpectrogram from_spectrogram (const Spectrogram& spectrogram, int sample_rate, const MelFilterConfig& config);
};

/** The n_mels + 2 band edges in Hz, evenly spaced on the mel scale from fmin to fmax. */
std::vector<float> mel_frequencies (int n_mels, float fmin, float fmax, bool htk);

/** n_mels x (n_fft/2 + 1) weights, band-major. */
std::vector<float> create_mel_filterbank (int sample_rate, int n_fft, const MelFilterConfig& config);

/** The n_mels x n_frames product of a filter bank (n_mels x n_bins) and a power matrix
    (n_bins x n_frames). Null pointers throw code 4. */
std::vector<float> apply_mel_filterbank (const float* power, int n_bins, int n_frames, const float* filterbank, int n_mels);
} // namespace arvane
