/*
 * Sends each side through a chain of all-passes with a moving cutoff and mixes the result with the
 * dry signal. For every sample the louder of the two inputs updates the envelope, then the LFO or
 * that envelope gives a sweep position, which becomes one coefficient for both chains. The
 * all-pass states, phase, envelope and feedback samples carry over between blocks until
 * prepareToPlay clears them.
 */
#include "plugins/effects/QuillmoorPhaser.h"

#include "plugins/effects/CutoffGuard.h"
#include "plugins/effects/LfoShapes.h"

#include <cmath>

namespace quillmoor
{
QuillmoorPhaser::QuillmoorPhaser (const audioengine::PluginCreationInfo& info)
    : QuillmoorPlugin (info),
      mode (addFloatParam ("mode", "Mode", 0.0f, 2.0f, 0.0f, 1.0f)),
      rate (addFloatParam ("rate", "Rate", 0.01f, 10.0f, 0.5f, 0.01f)),
      depth (addFloatParam ("depth", "Depth", 0.0f, 100.0f, 50.0f, 1.0f)),
      sensitivity (addFloatParam ("sensitivity", "Sensitivity", 0.0f, 100.0f, 50.0f, 1.0f)),
      centerFreq (addFloatParam ("centerFreq", "Center Freq", 100.0f, 4000.0f, 1000.0f, 1.0f)),
      stages (addFloatParam ("stages", "Stages", 0.0f, 4.0f, 2.0f, 1.0f)),
      feedback (addFloatParam ("feedback", "Feedback", 0.0f, 95.0f, 30.0f, 1.0f)),
      mix (addFloatParam ("mix", "Mix", 0.0f, 100.0f, 50.0f, 1.0f))
{
}

QuillmoorPhaser::~QuillmoorPhaser() = default;

void QuillmoorPhaser::prepareToPlay (double, int)
{
    leftChain = {};
    rightChain = {};
    phase = envelope = 0.0f;
    leftFeedback = rightFeedback = 0.0f;
}

void QuillmoorPhaser::processBlock (juce::AudioBuffer<float>& buffer, int numSamples)
{
    // Mode 2 ("random") sweeps exactly as the LFO does.
    const bool followsLevel = std::lround (mode->getCurrentValue()) == 1;
    const auto rateHz = rate->getCurrentValue();
    const auto sweep = 0.01f * depth->getCurrentValue();
    const auto sens = 0.01f * sensitivity->getCurrentValue();
    const auto centre = centerFreq->getCurrentValue();
    // Stages is an index, not a count: 2 picks 6 stages and 4 picks 12. Rounding and clamping keep
    // it inside stageCounts.
    const auto n = static_cast<size_t> (stageCounts[static_cast<size_t> (std::clamp (static_cast<int> (std::lround (stages->getCurrentValue())), 0, 4))]);
    const auto fbAmount = 0.01f * feedback->getCurrentValue();
    const auto wet = 0.01f * mix->getCurrentValue();

    const auto sr = currentSampleRate;
    const auto attack = static_cast<float> (std::exp (-1.0 / (0.01 * sr)));
    // The envelope's release time is one period of Rate, 2 s at 0.5 Hz, so Rate matters when
    // following the level too.
    const auto releaseSeconds = std::max (1.0 / std::max (static_cast<double> (rateHz), 0.01), 0.01);
    const auto release = static_cast<float> (std::exp (-1.0 / (releaseSeconds * sr)));
    const auto increment = static_cast<float> (rateHz / sr);

    if (buffer.getNumChannels() < 1)
        return;
    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getNumChannels() > 1 ? buffer.getWritePointer (1) : nullptr;

    for (int i = 0; i < numSamples; ++i)
    {
        const auto inL = left[i];
        // A mono input also runs through the right chain, but that result is not written anywhere.
        const auto inR = right != nullptr ? right[i] : inL;

        const auto peak = std::max (std::abs (inL), std::abs (inR));
        // Updated in every mode, so a switch to level following starts from the present level.
        envelope += (peak - envelope) * (1.0f - (peak > envelope ? attack : release));

        // The place in the sweep: 0.5 is the centre, 0 and 1 are the ends. With Depth 50 % and a
        // centre of 1000 Hz the ends ask for 500 and 2000 Hz.
        float m;
        if (followsLevel)
        {
            // At Sensitivity 50 % the factor is 1, so the envelope itself is the position, and a
            // full-scale level reaches the top.
            m = std::clamp (2.0f * envelope * sens, 0.0f, 1.0f);
        }
        else
        {
            m = 0.5f + 0.5f * std::sin (juce::MathConstants<float>::twoPi * phase);
            lfo::advance (phase, increment);
        }

        // One tangent a sample, shared by every active stage of both chains.
        const auto f = designableCutoff (centre * std::exp2 ((2.0f * m - 1.0f) * 2.0f * sweep), sr);
        const auto t = static_cast<float> (std::tan (juce::MathConstants<double>::pi * f / sr));
        const auto g = t / (1.0f + t);

        // Feeds back the chain's output from the sample before, as the present one is not known
        // yet. All-passes keep the amplitude, so a factor of at most 0.95 lets the loop die away.
        auto yL = inL + leftFeedback * fbAmount;
        auto yR = inR + rightFeedback * fbAmount;
        for (size_t k = 0; k < n; ++k)
        {
            yL = leftChain[k].process (yL, g);
            yR = rightChain[k].process (yR, g);
        }
        leftFeedback = yL;
        rightFeedback = yR;

        // The notches arise here, where the phase-shifted signal cancels parts of the dry one.
        left[i] = inL * (1.0f - wet) + yL * wet;
        if (right != nullptr)
            right[i] = inR * (1.0f - wet) + yR * wet;
    }
}
} // namespace quillmoor
