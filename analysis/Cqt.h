#pragma once

#include "analysis/Audio.h"
#include "analysis/Windows.h"

#include <array>
#include <complex>
#include <functional>
#include <memory>
#include <vector>

namespace arvane
{
/** Settings of a constant-Q transform. */
struct CqtConfig
{
    int hop_length;
    float fmin;        ///< centre frequency of bin 0 in Hz
    int n_bins;
    int bins_per_octave;
    float filter_scale; ///< 1.0 gives the plain constant-Q filter length
    WindowType window;
};

/** Precomputed spectral filters for one sample rate and configuration. */
struct CqtKernel
{
    int fft_size = 0;
    int n_bins = 0;
    std::vector<float> frequencies;
    std::vector<std::complex<float>> kernel; ///< n_bins x fft_size, bin-major; conjugated spectra
    std::vector<int> lengths;

    /** Builds the filters without checking the arguments (cqt checks them first). */
    static std::unique_ptr<CqtKernel> create (int sample_rate, const CqtConfig& config);
};

/** A constant-Q transform: n_bins x n_frames complex values, bin-major. The magnitude cache
    is filled without a lock on first use: one thread at a time may fold a result. */
struct CqtResult
{
    std::vector<std::complex<float>> data;
    int n_bins = 0;
    int n_frames = 0;
    int hop_length = 0;
    int sample_rate = 0;
    std::vector<float> frequencies;

    const std::vector<float>& magnitude() const;

private:
    mutable std::vector<float> magnitude_cache;
};

/** Transforms the audio with the kernel for its sample rate, taken from (or added to) the
    process-wide kernel cache. Safe to call from several threads at once. */
CqtResult cqt (const Audio& audio, const CqtConfig& config, std::function<void (float)> progress);

/** Folds bin k into pitch class k mod n_chroma, then scales each frame to a maximum of 1
    when its maximum exceeds 1e-6. Pitch-class-major, n_chroma x n_frames. */
std::vector<float> cqt_to_chroma (const CqtResult& result, int n_chroma);

/** Pitch-class profiles over time: class c of frame t at c * n_frames + t. */
struct Chroma
{
    Chroma() = default;
    Chroma (std::vector<float> values, int chroma_count, int frame_count, int rate, int hop);

    /** Mean of each of the twelve rows; all zero unless there are frames and exactly 12 rows. */
    std::array<float, 12> mean_energy() const;

    /** One value; indices out of range throw code 4. */
    float at (int chroma, int frame) const;

    std::vector<float> data;
    int n_chroma = 0;
    int n_frames = 0;
    int sample_rate = 0;
    int hop_length = 0;
};

/** Number of kernels in the process-wide cache (at most 8). */
size_t cqt_kernel_cache_size();

/** Number of kernels built since the process started (for tests of the cache). */
size_t cqt_kernels_built();
} // namespace arvane
