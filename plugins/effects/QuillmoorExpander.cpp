#include "plugins/effects/QuillmoorExpander.h"

#include "plugins/effects/GainReductionReport.h"

namespace quillmoor
{
QuillmoorExpander::QuillmoorExpander (const audioengine::PluginCreationInfo& info)
    : QuillmoorPlugin (info),
      threshold (addFloatParam ("threshold", "Threshold", -60.0f, 0.0f, -40.0f, 0.5f)),
      ratio (addFloatParam ("ratio", "Ratio", 1.0f, 10.0f, 2.0f, 0.1f)),
      attack (addFloatParam ("attack", "Attack", 0.1f, 100.0f, 5.0f, 0.1f)),
      release (addFloatParam ("release", "Release", 10.0f, 1000.0f, 100.0f, 1.0f)),
      range (addFloatParam ("range", "Range", -80.0f, 0.0f, -40.0f, 0.5f)),
      mix (addFloatParam ("mix", "Mix", 0.0f, 100.0f, 100.0f, 1.0f))
{
    addExternalKeyParam();
}

QuillmoorExpander::~QuillmoorExpander() = default;

void QuillmoorExpander::prepareToPlay (double, int)
{
    detectorEnvelope = 0.0f;
}

void QuillmoorExpander::processBlock (juce::AudioBuffer<float>& buffer, int numSamples)
{
    const auto thresholdGain = dynamics::dbToGain (threshold->getCurrentValue());
    const auto r = ratio->getCurrentValue();
    const auto sr = static_cast<float> (currentSampleRate);
    // A time of 0 gives an instant change (exp (-inf) = 0).
    const auto attackStep = 1.0f - std::exp (-1.0f / (0.001f * attack->getCurrentValue() * sr));
    const auto releaseStep = 1.0f - std::exp (-1.0f / (0.001f * release->getCurrentValue() * sr));
    const auto rangeGain = dynamics::dbToGain (range->getCurrentValue());
    const auto wet = mix->getCurrentValue() / 100.0f;
    const auto key = dynamics::selectKey (*this);
    const int numChannels = buffer.getNumChannels();
    auto* const* channels = buffer.getArrayOfWritePointers();
    auto smallestGain = 1.0f;

    for (int i = 0; i < numSamples; ++i)
    {
        const auto level = key ? key.levelAt (i) : dynamics::channelLevelAt (buffer, i);
        detectorEnvelope += (level - detectorEnvelope) * (level > detectorEnvelope ? attackStep : releaseStep);

        auto gain = 1.0f;
        if (thresholdGain > 0.0f && detectorEnvelope < thresholdGain)
        {
            const auto below = detectorEnvelope > 0.0f ? std::max (20.0f * std::log10 (detectorEnvelope / thresholdGain), -100.0f) : -100.0f;
            gain = std::max (rangeGain, dynamics::dbToGain (r * below - below));
        }

        smallestGain = std::min (smallestGain, gain);

        for (int c = 0; c < numChannels; ++c)
            channels[c][i] = channels[c][i] * (1.0f - wet) + gain * channels[c][i] * wet;
    }

    if (dynamics::wantsGainReduction (*this))
        dynamics::reportSmallestGain (*this, smallestGain);
}
} // namespace quillmoor
