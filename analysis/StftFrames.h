#pragma once

#include "analysis/FFT.h"
#include "analysis/Spectrogram.h"

#include <complex>
#include <vector>

namespace arvane
{
/** The frames of one short-time transform, each computed on request exactly as
    `Spectrogram::compute` computes it, so a caller that needs one frame at a time never
    holds the whole transform. Owns its FFT and buffers: one object per thread. */
class StftFrames
{
public:
    /** The audio must not be empty. Rejects the settings as `Spectrogram::compute` does:
        code 4 for a size or hop below 1 or a window longer than the frame, code 5 for an odd
        FFT size. */
    StftFrames (const Audio& audio, const StftConfig& config);

    int frame_count() const { return n_frames; }
    int bin_count() const { return n_fft / 2 + 1; }
    int fft_size() const { return n_fft; }
    int hop() const { return hop_length; }
    int window_length() const { return win_length; }

    /** Writes the bin_count() values of frame t into `out`. */
    void spectrum (int t, std::complex<float>* out);

    /** The transform's FFT, for inverse transforms of the same size on the same thread. */
    FFT& transform() { return fft; }

private:
    const float* samples;
    size_t sample_count;
    size_t pad;
    int n_fft, hop_length, win_length, n_frames;
    std::vector<float> window, frame;
    FFT fft;
};
} // namespace arvane
