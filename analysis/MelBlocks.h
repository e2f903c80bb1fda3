#pragma once

#include <complex>
#include <vector>

namespace arvane
{
/** Applies a mel filter bank to the spectra of a transform frame by frame, a block of 64
    frames at a time, into an n_mels x n_frames band-major matrix. Blocks start at multiples
    of 64, whoever computes them, so a frame's bands do not depend on how the frames were
    shared out. Each band is one dense product over the power spectrum, as in
    `apply_mel_filterbank`; the product runs over a block instead of the whole matrix, so its
    sums may be grouped differently (the last bits of a float may differ). */
class MelBlocks
{
public:
    static constexpr int block_frames = 64;

    MelBlocks (const std::vector<float>& bank, int n_mels, int n_bins, float* out, int n_frames);

    /** Frame t's spectrum (n_bins values). Within a block, frames come in ascending order. */
    void add (int t, const std::complex<float>* spectrum);

    static int block_count (int n_frames) { return (n_frames + block_frames - 1) / block_frames; }

private:
    const std::vector<float>& bank;
    int n_mels, n_bins, n_frames;
    float* out;
    std::vector<float> powers; ///< n_bins x block_frames, one contiguous column per frame
};
} // namespace arvane
