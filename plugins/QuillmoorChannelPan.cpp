/*
 * Mixes a stereo buffer through a 2x2 gain matrix and then applies a mute, both driven by
 * automatable parameters. For each block the pan and depth values go through panLaw to become four
 * smoother targets, and the sample loop steps those smoothers while it mixes in place.
 * prepareToPlay has to run first, since it sets the ramp length. The mute is separate from the
 * matrix and remembers the gain the previous block ended on.
 */
#include "plugins/QuillmoorChannelPan.h"

#include <cmath>

namespace quillmoor
{
QuillmoorChannelPan::QuillmoorChannelPan (const audioengine::PluginCreationInfo& info)
    : QuillmoorPlugin (info),
      panL (addFloatParam ("panL", "Left Pan", -1.0f, 1.0f, -1.0f, 0.0f)),
      panR (addFloatParam ("panR", "Right Pan", -1.0f, 1.0f, 1.0f, 0.0f)),
      depth (addFloatParam ("depth", "Pan Depth", -6.0f, -2.5f, -3.0f, 0.0f)),
      trackMute (addFloatParam ("trackMute", "Mute", 0.0f, 1.0f, 0.0f, 1.0f))
{
}

QuillmoorChannelPan::~QuillmoorChannelPan() = default;

QuillmoorChannelPan::Placement QuillmoorChannelPan::panLaw (float pan, float depthDb) noexcept
{
    // Pan -1 .. 1 becomes an angle of 0 .. pi/2, whose cosine feeds the left output and sine the
    // right. With depth -6 the exponent below is 2, so a centred 0.707 becomes 0.5 in each output.
    const auto theta = (juce::jlimit (-1.0, 1.0, static_cast<double> (pan)) + 1.0) * juce::MathConstants<double>::pi / 4.0;
    const auto cosine = std::cos (theta);
    const auto sine = std::sin (theta);

    // The exponent would be 1 here, so the power step is skipped.
    if (std::abs (depthDb + 3.0f) < 1.0e-4f)
        return { static_cast<float> (cosine), static_cast<float> (sine) };

    // At the centre cos = sin = 1/sqrt 2 (-3 dB); the exponent scales that to the depth.
    const auto exponent = juce::jlimit (-6.0, -2.5, static_cast<double> (depthDb)) / -3.0;
    // At pan 1 the cosine comes out near 6e-17 rather than zero; residues like that become exact
    // silence.
    const auto shaped = [exponent] (double base) { return base < 1.0e-6 ? 0.0f : static_cast<float> (std::pow (base, exponent)); };
    return { shaped (cosine), shaped (sine) };
}

void QuillmoorChannelPan::setMatrixTargets (bool snap) noexcept
{
    const auto depthDb = depth->getCurrentValue();
    const auto left = panLaw (panL->getCurrentValue(), depthDb);
    const auto right = panLaw (panR->getCurrentValue(), depthDb);

    const std::pair<Smoother*, float> targets[] = {
        { &leftToLeft, left.toLeft }, { &leftToRight, left.toRight }, { &rightToLeft, right.toLeft }, { &rightToRight, right.toRight }
    };

    for (const auto& target : targets)
    {
        if (snap)
            target.first->setCurrentAndTargetValue (target.second);
        else
            target.first->setTargetValue (target.second);
    }
}

void QuillmoorChannelPan::prepareToPlay (double sampleRate, int)
{
    // 20 ms, for example 960 steps at 48 kHz.
    const auto rampSamples = static_cast<double> (std::floor (sampleRate * 0.02));

    // The ramp length is given in samples: at a rate of 1 the step count is the length.
    for (auto* smoother : { &leftToLeft, &leftToRight, &rightToLeft, &rightToRight })
        smoother->reset (1.0, rampSamples);

    // Has to follow the resets, so the gains start on their targets instead of gliding up from 0.
    setMatrixTargets (true);
    lastMuteGain = trackMute->getCurrentValue() >= 0.5f ? 0.0f : 1.0f;
}

void QuillmoorChannelPan::processBlock (juce::AudioBuffer<float>& buffer, int numSamples)
{
    const auto muteTarget = trackMute->getCurrentValue() >= 0.5f ? 0.0f : 1.0f;

    // Matching the two gains keeps a track that starts out muted from fading out audibly.
    if (firstBlockPending)
        lastMuteGain = muteTarget;

    if (buffer.getNumChannels() == 2)
    {
        setMatrixTargets (firstBlockPending);

        auto* left = buffer.getWritePointer (0);
        auto* right = buffer.getWritePointer (1);

        for (int i = 0; i < numSamples; ++i)
        {
            // Both inputs are read before either output is written, because each output needs both
            // original samples.
            const auto ll = leftToLeft.getNextValue();
            const auto lr = leftToRight.getNextValue();
            const auto rl = rightToLeft.getNextValue();
            const auto rr = rightToRight.getNextValue();
            const auto inL = left[i];
            const auto inR = right[i];
            left[i] = ll * inL + rl * inR;
            right[i] = lr * inL + rr * inR;
        }
    }

    // Switching the mute on ramps 1 to 0 over one block; from the next block on both gains are 0
    // and the buffer is cleared.
    if (muteTarget == 0.0f && lastMuteGain == 0.0f)
    {
        buffer.clear (0, numSamples);
    }
    else if (muteTarget != lastMuteGain)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            buffer.applyGainRamp (c, 0, numSamples, lastMuteGain, muteTarget);
    }

    lastMuteGain = muteTarget;
}
} // namespace quillmoor
