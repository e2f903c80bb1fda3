/*
 * Applies gain, polarity, balance and then width or a mono sum to an audio block in place.
 * prepareToPlay sets the ramp length and starts the smoothers at the current parameter values;
 * processBlock gives them new targets once per block and advances them once per sample. The stereo
 * stage works on the result of gain, polarity and balance, so inverting one of two identical
 * channels makes the mono sum cancel. Polarity, width and mono are read once per block and change
 * without a glide.
 */
#include "plugins/QuillmoorUtility.h"

#include <cmath>

namespace quillmoor
{
namespace
{
float gainFromDecibels (float dB) noexcept
{
    // At -100 dB and below the gain is an exact zero, which the power alone would not give; 6 dB
    // gives about 2.0.
    return dB <= -100.0f ? 0.0f : std::pow (10.0f, dB / 20.0f);
}

bool switchOn (float value) noexcept
{
    return value >= 0.5f;
}

/** A new target for a smoother: snapped on the first block after preparation. */
template <typename Smoother>
void retarget (Smoother& smoother, float target, bool snap) noexcept
{
    if (snap)
        smoother.setCurrentAndTargetValue (target);
    else
        smoother.setTargetValue (target);
}
} // namespace

QuillmoorUtility::QuillmoorUtility (const audioengine::PluginCreationInfo& info)
    : QuillmoorPlugin (info),
      gain (addFloatParam ("gain", "Gain", -24.0f, 24.0f, 0.0f, 0.5f)),
      pan (addFloatParam ("pan", "Pan", -100.0f, 100.0f, 0.0f, 1.0f)),
      phaseInvertL (addFloatParam ("phaseInvertL", "Phase Invert L", 0.0f, 1.0f, 0.0f, 1.0f)),
      phaseInvertR (addFloatParam ("phaseInvertR", "Phase Invert R", 0.0f, 1.0f, 0.0f, 1.0f)),
      width (addFloatParam ("width", "Width", 0.0f, 200.0f, 100.0f, 1.0f)),
      mono (addFloatParam ("mono", "Mono", 0.0f, 1.0f, 0.0f, 1.0f))
{
}

QuillmoorUtility::~QuillmoorUtility() = default;

std::pair<float, float> QuillmoorUtility::balanceGains (float pan) noexcept
{
    const auto p = juce::jlimit (-1.0f, 1.0f, pan / 100.0f);
    // In float the cosine at the end of the range can land just below zero, which would flip the
    // polarity, hence the maximum. A pan of 50 gives cos(pi / 4), about 0.707, for the left and 1
    // for the right.
    const auto h = std::max (0.0f, std::cos (std::abs (p) * juce::MathConstants<float>::halfPi));
    return { p > 0.0f ? h : 1.0f, p < 0.0f ? h : 1.0f };
}

void QuillmoorUtility::prepareToPlay (double sampleRate, int)
{
    // 960 samples at 48 kHz.
    const auto rampSamples = static_cast<int> (std::floor (sampleRate * 0.02));
    const auto [left, right] = balanceGains (pan->getCurrentValue());

    // The ramp length is given in samples: at a rate of 1 the step count is the length.
    for (auto* smoother : { &gainSmoother, &leftSmoother, &rightSmoother })
        smoother->reset (1.0, static_cast<double> (rampSamples));

    gainSmoother.setCurrentAndTargetValue (gainFromDecibels (gain->getCurrentValue()));
    leftSmoother.setCurrentAndTargetValue (left);
    rightSmoother.setCurrentAndTargetValue (right);
}

void QuillmoorUtility::processBlock (juce::AudioBuffer<float>& buffer, int numSamples)
{
    // The parameters are read through the pointers taken at construction: a lookup by
    // name would build a string on the audio thread.
    const bool invertL = switchOn (phaseInvertL->getCurrentValue());
    const bool invertR = switchOn (phaseInvertR->getCurrentValue());
    const bool toMono = switchOn (mono->getCurrentValue());
    const auto spread = width->getCurrentValue() / 100.0f;
    const auto [leftTarget, rightTarget] = balanceGains (pan->getCurrentValue());

    retarget (gainSmoother, gainFromDecibels (gain->getCurrentValue()), firstBlockPending);
    retarget (leftSmoother, leftTarget, firstBlockPending);
    retarget (rightSmoother, rightTarget, firstBlockPending);

    const int channels = buffer.getNumChannels();
    auto* left = channels > 0 ? buffer.getWritePointer (0) : nullptr;
    auto* right = channels > 1 ? buffer.getWritePointer (1) : nullptr;
    const auto signL = invertL ? -1.0f : 1.0f;
    const auto signR = invertR ? -1.0f : 1.0f;

    for (int i = 0; i < numSamples; ++i)
    {
        // All three advance on every sample, whatever the channel count, so that the glides keep
        // time.
        const auto g = gainSmoother.getNextValue();
        const auto l = leftSmoother.getNextValue();
        const auto r = rightSmoother.getNextValue();

        if (left != nullptr)
            left[i] *= g * signL;

        if (right != nullptr)
        {
            right[i] *= g * signR;

            // Balance needs a pair of channels: a mono buffer gets gain and polarity alone.
            if (l != 1.0f)
                left[i] *= l;
            if (r != 1.0f)
                right[i] *= r;
        }
    }

    // Mono wins over width, and a width of 100 divides to exactly 1, where the split would change
    // nothing.
    if (right == nullptr || (! toMono && spread == 1.0f))
        return;

    for (int i = 0; i < numSamples; ++i)
    {
        const auto mid = (left[i] + right[i]) * 0.5f;

        if (toMono)
        {
            left[i] = right[i] = mid;
            continue;
        }

        // With left 1, right 0 and a width of 200, mid is 0.5 and side 1.0, giving 1.5 and -0.5.
        const auto side = (left[i] - right[i]) * 0.5f * spread;
        left[i] = mid + side;
        right[i] = mid - side;
    }
}
} // namespace quillmoor
