#pragma once

#include "analysis/Mel.h"

#include <vector>

namespace arvane
{
/** Settings of an onset strength envelope. */
struct OnsetConfig
{
    int lag;        ///< frame distance of the difference; at least 1
    bool detrend;   ///< subtract the envelope's mean
    bool normalize; ///< then scale to zero mean and unit sample standard deviation
};

/** Spectral flux of the log mel power: per frame, the sum over bands of the positive
    increase since `lag` frames earlier. One value per mel frame. */
std::vector<float> compute_onset_strength (const MelSpectrogram& mel, const OnsetConfig& config);
std::vector<float> compute_onset_strength (const Audio& audio, const MelConfig& mel_config, const OnsetConfig& config);
} // namespace arvane
