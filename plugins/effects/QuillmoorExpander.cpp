/*
 * Turns sound down when its level falls below a threshold. For each sample a level, from the key
 * if there is one and otherwise from the buffer, moves an envelope; the envelope sets one gain,
 * which is applied to all channels and blended with the dry signal. Threshold, ratio, range and
 * mix glide over 20 ms, while attack and release are read once per block. The envelope lives on
 * between blocks until prepareToPlay clears it.
 */
#include "plugins/effects/QuillmoorExpander.h"

#include "plugins/effects/GainReductionReport.h"

#include <cmath>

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

void QuillmoorExpander::prepareToPlay (double sampleRate, int)
{
    detectorEnvelope = 0.0f;
    const auto steps = static_cast<int> (std::floor (sampleRate * 0.02));
    for (auto* smoothed : { &thresholdDb, &ratioNow, &rangeDb, &wet })
        smoothed->reset (steps);
}

void QuillmoorExpander::processBlock (juce::AudioBuffer<float>& buffer, int numSamples)
{
    const std::pair<Smoothed*, float> targets[] = { { &thresholdDb, threshold->getCurrentValue() },
                                                    { &ratioNow, ratio->getCurrentValue() },
                                                    { &rangeDb, range->getCurrentValue() },
                                                    { &wet, mix->getCurrentValue() / 100.0f } };
    bool gliding = false;
    for (const auto& [smoothed, target] : targets)
    {
        if (firstBlockPending)
            smoothed->setCurrentAndTargetValue (target);
        else
            smoothed->setTargetValue (target);
        gliding = gliding || smoothed->isSmoothing();
    }

    // These values serve the whole block when nothing glides. Otherwise the loop replaces them at
    // every sample.
    auto thresholdGain = dynamics::dbToGain (thresholdDb.getCurrentValue());
    auto r = ratioNow.getCurrentValue();
    auto rangeGain = dynamics::dbToGain (rangeDb.getCurrentValue());
    auto wetNow = wet.getCurrentValue();
    const auto sr = static_cast<float> (currentSampleRate);
    // A time of 0 gives an instant change (exp (-inf) = 0).
    const auto attackStep = 1.0f - std::exp (-1.0f / (0.001f * attack->getCurrentValue() * sr));
    // The share of the remaining distance covered per sample, so the envelope has gone about 63 %
    // of the way after the set time. A release of 100 ms at 48 kHz is 4800 samples and a step of
    // about 0.0002.
    const auto releaseStep = 1.0f - std::exp (-1.0f / (0.001f * release->getCurrentValue() * sr));
    const auto key = dynamics::selectKey (*this);
    const int numChannels = buffer.getNumChannels();
    auto* const* channels = buffer.getArrayOfWritePointers();
    auto smallestGain = 1.0f;

    for (int i = 0; i < numSamples; ++i)
    {
        if (gliding)
        {
            thresholdGain = dynamics::dbToGain (thresholdDb.getNextValue());
            r = ratioNow.getNextValue();
            rangeGain = dynamics::dbToGain (rangeDb.getNextValue());
            wetNow = wet.getNextValue();
        }

        // The level has to be taken before the channels are written below, because the gain is
        // applied in place.
        const auto level = key ? key.levelAt (i) : dynamics::channelLevelAt (buffer, i);
        detectorEnvelope += (level - detectorEnvelope) * (level > detectorEnvelope ? attackStep : releaseStep);

        auto gain = 1.0f;
        if (thresholdGain > 0.0f && detectorEnvelope < thresholdGain)
        {
            // The level's distance under the threshold in dB, never lower than -100, which also
            // stands in for the logarithm of a silent envelope. With ratio 2, a level 10 dB under
            // gives 2 * -10 + 10 = -10 dB of gain; 50 dB under would give -50 dB, which a range of
            // -40 holds at -40.
            const auto below = detectorEnvelope > 0.0f ? std::max (20.0f * std::log10 (detectorEnvelope / thresholdGain), -100.0f) : -100.0f;
            gain = std::max (rangeGain, dynamics::dbToGain (r * below - below));
        }

        smallestGain = std::min (smallestGain, gain);

        // One gain for all channels keeps their balance. At a mix of 50 %, a gain of 0.5 leaves
        // 0.75 of the sample.
        for (int c = 0; c < numChannels; ++c)
            channels[c][i] = channels[c][i] * (1.0f - wetNow) + gain * channels[c][i] * wetNow;
    }

    if (dynamics::wantsGainReduction (*this))
        dynamics::reportSmallestGain (*this, smallestGain);
}
} // namespace quillmoor
