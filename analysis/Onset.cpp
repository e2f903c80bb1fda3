/*
 * Turns mel-band powers into one onset strength per frame: the log power of each band is compared
 * with its value `lag` frames earlier, and the rises are summed. Mean removal and scaling, when
 * asked for, then work on the whole envelope. The audio overload computes the mel bands first and
 * passes them on.
 */
#include "analysis/Onset.h"

#include "analysis/Errors.h"

#include <Eigen/Core>

#include <cmath>

namespace arvane
{
namespace
{
using RowMajorArray = Eigen::Array<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

float mean_of (const std::vector<float>& values)
{
    double sum = 0.0;
    for (const float v : values)
        sum += v;
    return static_cast<float> (sum / static_cast<double> (values.size()));
}
} // namespace

std::vector<float> compute_onset_strength (const MelSpectrogram& mel, const OnsetConfig& config)
{
    if (mel.n_frames <= 0 || mel.n_mels <= 0 || config.lag < 1
        || mel.data.size() != static_cast<size_t> (mel.n_mels) * static_cast<size_t> (mel.n_frames))
        throw_invalid_parameter();

    const int n = mel.n_frames;
    const int lag = config.lag;
    std::vector<float> envelope (static_cast<size_t> (n), 0.0f);

    // With lag >= n there is nothing to compare, and the envelope stays zero.
    if (lag < n)
    {
        Eigen::Map<const RowMajorArray> power (mel.data.data(), mel.n_mels, n);
        // The floor keeps the log finite in silence.
        const RowMajorArray log_power = power.max (1e-10f).log();
        const RowMajorArray rise = (log_power.rightCols (n - lag) - log_power.leftCols (n - lag)).max (0.0f);
        const Eigen::Array<float, 1, Eigen::Dynamic> flux = rise.colwise().sum();
        // Column 0 of `flux` compares frame `lag` with frame 0, so the first `lag` frames stay 0.
        for (int t = lag; t < n; ++t)
            envelope[static_cast<size_t> (t)] = flux (t - lag);
    }

    if (config.detrend)
    {
        const float mean = mean_of (envelope);
        for (auto& v : envelope)
            v -= mean;
    }

    if (config.normalize && n >= 2)
    {
        const float mean = mean_of (envelope);
        double squares = 0.0;
        for (const float v : envelope)
            squares += static_cast<double> (v - mean) * static_cast<double> (v - mean);
        // Dividing by n - 1 is why n must be at least 2. A flat envelope is left unscaled.
        const auto sd = static_cast<float> (std::sqrt (squares / static_cast<double> (n - 1)));
        if (sd > 1e-10f)
            for (auto& v : envelope)
                v = (v - mean) / sd;
    }

    return envelope;
}

std::vector<float> compute_onset_strength (const Audio& audio, const MelConfig& mel_config, const OnsetConfig& config)
{
    return compute_onset_strength (MelSpectrogram::compute (audio, mel_config), config);
}
} // namespace arvane
