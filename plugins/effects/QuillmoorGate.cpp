/*
 * Turns the signal down while its level stays under a threshold, with one gain for every channel.
 * For each sample a level, from the key or else from the buffer itself, decides whether the gate
 * is open; that picks a target, and gateGain moves a one-pole step toward it. The gain, the hold
 * counter and the open flag carry over between blocks, and prepareToPlay sets them to closed and
 * silent.
 */
#include "plugins/effects/QuillmoorGate.h"

#include "plugins/effects/GainReductionReport.h"

namespace quillmoor
{
QuillmoorGate::QuillmoorGate (const audioengine::PluginCreationInfo& info)
    : QuillmoorPlugin (info),
      threshold (addFloatParam ("threshold", "Threshold", -80.0f, 0.0f, -40.0f, 0.5f)),
      range (addFloatParam ("range", "Range", -80.0f, 0.0f, -80.0f, 0.5f)),
      attack (addFloatParam ("attack", "Attack", 0.01f, 50.0f, 0.5f, 0.01f)),
      hold (addFloatParam ("hold", "Hold", 0.0f, 500.0f, 50.0f, 1.0f)),
      release (addFloatParam ("release", "Release", 5.0f, 2000.0f, 100.0f, 1.0f))
{
    addExternalKeyParam();
}

QuillmoorGate::~QuillmoorGate() = default;

void QuillmoorGate::prepareToPlay (double, int)
{
    gateGain = 0.0f;
    holdSamplesLeft = 0.0f;
    isOpen = false;
}

void QuillmoorGate::processBlock (juce::AudioBuffer<float>& buffer, int numSamples)
{
    const auto openAbove = dynamics::dbToGain (threshold->getCurrentValue());
    const auto floorGain = dynamics::dbToGain (range->getCurrentValue());
    const auto sr = static_cast<float> (currentSampleRate);
    const auto holdSamples = 0.001f * hold->getCurrentValue() * sr;
    // The gain covers about 63 % of its way in the set time: 0.5 ms at 48 kHz is 24 samples. The
    // lower bound keeps the divisor above zero.
    const auto attackCoefficient = std::exp (-1.0f / std::max (0.001f * attack->getCurrentValue() * sr, 1.0e-5f));
    const auto releaseCoefficient = std::exp (-1.0f / std::max (0.001f * release->getCurrentValue() * sr, 1.0e-5f));
    const auto key = dynamics::selectKey (*this);
    const int numChannels = buffer.getNumChannels();
    auto* const* channels = buffer.getArrayOfWritePointers();
    auto smallestGain = 1.0f;

    for (int i = 0; i < numSamples; ++i)
    {
        const auto level = key ? key.levelAt (i) : dynamics::channelLevelAt (buffer, i);

        if (openAbove < level)
        {
            isOpen = true;
            // Reloaded on every sample above the threshold, so the hold counts from the last loud
            // one; 50 ms at 48 kHz spans 2400 quiet samples.
            holdSamplesLeft = holdSamples;
        }
        else if (holdSamplesLeft > 0.0f)
        {
            holdSamplesLeft -= 1.0f;
        }
        else
        {
            isOpen = false;
        }

        const auto target = isOpen ? 1.0f : floorGain;
        // Chosen by the direction of travel, not by isOpen: a closed gate whose gain lies below
        // the range gain rises with the attack time.
        const auto coefficient = gateGain < target ? attackCoefficient : releaseCoefficient;
        gateGain += (target - gateGain) * (1.0f - coefficient);
        smallestGain = std::min (smallestGain, gateGain);

        for (int c = 0; c < numChannels; ++c)
            channels[c][i] *= gateGain;
    }

    if (dynamics::wantsGainReduction (*this))
        dynamics::reportSmallestGain (*this, smallestGain);
}
} // namespace quillmoor
