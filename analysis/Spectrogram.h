#pragma once

#include "analysis/Audio.h"
#include "analysis/Windows.h"

#include <complex>
#include <functional>
#include <vector>

namespace arvane
{
/** Settings of one short-time transform. */
struct StftConfig
{
    int n_fft;
    int hop_length;
    int win_length; ///< 0 or less: n_fft
    WindowType window;
    bool center;    ///< pad n_fft/2 zeros at both ends before framing
};

/** A short-time Fourier transform: n_bins x n_frames complex values, bin-major
    (bin b of frame t at b * n_frames + t). The magnitude and power caches are filled on
    first request without a lock: one thread at a time may read them from a shared value. */
class Spectrogram
{
public:
    Spectrogram() = default;

    /** The empty Audio gives the empty Spectrogram. Progress, when set, is called on the
        calling thread with the fraction of frames done. */
    static Spectrogram compute (const Audio& audio, const StftConfig& config, std::function<void (float)> progress);

    /** Copies n_bins x n_frames bin-major values; win_length becomes n_fft. */
    static Spectrogram from_complex (const std::complex<float>* values, int n_bins, int n_frames,
                                     int n_fft, int hop_length, int sample_rate);

    const std::complex<float>* complex_data() const { return data.data(); }
    const std::vector<float>& magnitude() const;
    const std::vector<float>& power() const;

    /** Inverse transform by weighted overlap-add. The first n_fft/2 samples are always
        dropped; a positive `length` limits the result to that many samples. */
    Audio to_audio (int length, WindowType window) const;

    std::vector<std::complex<float>> data;
    int n_bins = 0;
    int n_frames = 0;
    int n_fft = 0;
    int hop_length = 0;
    int sample_rate = 0;
    int win_length = 0;

private:
    mutable std::vector<float> magnitude_cache;
    mutable std::vector<float> power_cache;
};

/** The window of length `win_length` centred in a zeroed frame of `n_fft` values. */
std::vector<float> centred_window (WindowType type, int win_length, int n_fft);
} // namespace arvane
