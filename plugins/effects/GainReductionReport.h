#pragma once

#include "plugins/QuillmoorPlugin.h"

#include <cmath>

namespace quillmoor::dynamics
{
/** A level in dB as a gain: 10^(dB/20), with -100 dB or less giving 0. */
inline float dbToGain (float db) noexcept
{
    return db > -100.0f ? std::pow (10.0f, db / 20.0f) : 0.0f;
}

/** The largest magnitude over every channel of the first numSamples samples. */
inline float blockPeak (const juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    float peak = 0.0f;

    for (int c = 0; c < buffer.getNumChannels(); ++c)
        peak = std::max (peak, buffer.getMagnitude (c, 0, numSamples));

    return peak;
}

/** True when the plug-in's telemetry asks for its gain reduction this block. */
inline bool wantsGainReduction (const QuillmoorPlugin& plugin) noexcept
{
    return (plugin.telemetryKinds.load (std::memory_order_relaxed) & QuillmoorPlugin::gainReductionKind) != 0;
}

/** Raises the plug-in's gain-reduction reading (positive dB) to `reductionDb`: a negative
    or non-finite value counts as 0, anything above 120 dB as 120. */
inline void reportReduction (QuillmoorPlugin& plugin, float reductionDb) noexcept
{
    if (! std::isfinite (reductionDb) || reductionDb < 0.0f)
        reductionDb = 0.0f;

    QuillmoorPlugin::raiseTelemetryMaximum (plugin.telemetryGainReductionDb, std::min (reductionDb, 120.0f));
}

/** The report of a block measured at its input and output peaks. A silent input only
    marks that a block was seen (a resting reading becomes 0). */
inline void reportPeaks (QuillmoorPlugin& plugin, float inputPeak, float outputPeak) noexcept
{
    if (inputPeak <= 1.0e-6f)
    {
        QuillmoorPlugin::raiseTelemetryMaximum (plugin.telemetryGainReductionDb, 0.0f);
        return;
    }

    reportReduction (plugin, outputPeak > 0.0f ? 20.0f * std::log10 (inputPeak / outputPeak) : 120.0f);
}

/** The report of a block from the smallest gain applied in it (0 gives 120 dB). */
inline void reportSmallestGain (QuillmoorPlugin& plugin, float smallestGain) noexcept
{
    reportReduction (plugin, smallestGain > 0.0f ? -std::max (20.0f * std::log10 (smallestGain), -120.0f) : 120.0f);
}

/** Which key channels a keyed dynamics effect listens to this block, if any. */
struct KeyChannels
{
    const float* first = nullptr;
    const float* second = nullptr;

    explicit operator bool() const noexcept { return first != nullptr; }
    float levelAt (int i) const noexcept { return std::max (std::abs (first[i]), std::abs (second[i])); }
};

inline KeyChannels selectKey (const QuillmoorPlugin& plugin) noexcept
{
    auto* keySwitch = plugin.getExternalKeyParam();
    if (plugin.getNumKeyChannels() <= 0 || keySwitch == nullptr || keySwitch->getCurrentValue() < 0.5f)
        return {};

    auto* first = plugin.getKeyChannel (0);
    return { first, plugin.getNumKeyChannels() > 1 ? plugin.getKeyChannel (1) : first };
}

/** The largest |x[i]| over the buffer's channels (0 without channels). */
inline float channelLevelAt (const juce::AudioBuffer<float>& buffer, int i) noexcept
{
    float level = 0.0f;

    for (int c = 0; c < buffer.getNumChannels(); ++c)
        level = std::max (level, std::abs (buffer.getReadPointer (c)[i]));

    return level;
}
} // namespace quillmoor::dynamics
