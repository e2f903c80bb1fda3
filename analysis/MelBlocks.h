#pragma once

#include <complex>
#include <vector>

namespace arvane
{
/** Applies a mel filter bank to the spectra of a transform frame by frame, a block of 64
    frames at a time, into an n_mels x n_frames band-major matrix. Each band is the sum of its
    weights times the power over the bins where its triangle is not zero, in bin order (the
    bins outside add exact zeros to the dense product of `apply_mel_filterbank`). That
    product groups its sums in blocks of its own choosing, so a band may differ from it in
    the last bits of a float. Four frames are summed side by side, each in bin order, so a
    frame's bands do not depend on how the frames were shared out. */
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
    std::vector<int> first_bin, end_bin; ///< the bins of each band with a non-zero weight
    std::vector<float> powers;           ///< n_bins x block_frames, bin-major
    std::vector<float> sums;             ///< block_frames
};
} // namespace arvane
