#pragma once

#include "analysis/Hpss.h"

#include <vector>

namespace arvane
{
/** Where the separation's transform also yields the mel bands of the same frames. */
struct MelOutput
{
    const std::vector<float>& bank; ///< n_mels x n_bins
    int n_mels;
    std::vector<float>& bands;      ///< filled with n_mels x n_frames values
};

/** The samples of `harmonic(audio, config, stft)`, computed a block of frames at a time:
    the transform, both median filters, the mask and the inverse transform of each block run
    on one worker, and only a few frames of the transform are held at any moment. Blocks are
    spread over the separation's workers; every value is computed by the same operations in
    the same order as on the whole matrices, so the result is the same to the bit. With
    `mel`, the mel bands of the transform (before separation) are computed on the way. */
std::vector<float> harmonic_samples (const Audio& audio, const HpssConfig& config, const StftConfig& stft, const MelOutput* mel = nullptr);
} // namespace arvane
