/*
 * Splits each stereo frame into mid (half the sum) and side (half the difference), scales the two
 * separately, puts left and right together again and applies the balance last. The controls are
 * read once per block, so they are constant within it, and the sample loop carries nothing over
 * from one frame to the next.
 */
#include "plugins/effects/QuillmoorStereoImager.h"

#include <cmath>

namespace quillmoor
{
namespace
{
// From -100 dB down the result is exact silence instead of a tiny gain; above that, 6 dB gives
// about 1.995.
float gainOf (float db) noexcept
{
    return db <= -100.0f ? 0.0f : std::pow (10.0f, db / 20.0f);
}
} // namespace

QuillmoorStereoImager::QuillmoorStereoImager (const audioengine::PluginCreationInfo& info)
    : QuillmoorPlugin (info),
      width (addFloatParam ("width", "Width", 0.0f, 200.0f, 100.0f, 1.0f)),
      midGain (addFloatParam ("midGain", "Mid Gain", -12.0f, 12.0f, 0.0f, 0.5f)),
      sideGain (addFloatParam ("sideGain", "Side Gain", -12.0f, 12.0f, 0.0f, 0.5f)),
      balance (addFloatParam ("balance", "Balance", -100.0f, 100.0f, 0.0f, 1.0f))
{
}

QuillmoorStereoImager::~QuillmoorStereoImager() = default;

void QuillmoorStereoImager::processBlock (juce::AudioBuffer<float>& buffer, int numSamples)
{
    if (buffer.getNumChannels() < 2)
        return;

    const auto w = width->getCurrentValue() / 100.0f;
    const auto midLevel = gainOf (midGain->getCurrentValue());
    const auto sideLevel = gainOf (sideGain->getCurrentValue());
    const auto b = std::clamp (balance->getCurrentValue() / 100.0f, -1.0f, 1.0f);
    // A linear balance: the far side is turned down, the near side is never raised.
    const auto leftGain = b <= 0.0f ? 1.0f : 1.0f - b;
    const auto rightGain = b >= 0.0f ? 1.0f : 1.0f + b;

    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);
    for (int i = 0; i < numSamples; ++i)
    {
        // Halving makes the split lossless at neutral settings: left 0.8 and right 0.2 give m =
        // 0.5 and s = 0.3, which add back to 0.8 and 0.2.
        const auto m = (left[i] + right[i]) / 2.0f * midLevel;
        const auto s = (left[i] - right[i]) / 2.0f * sideLevel * w;
        left[i] = (m + s) * leftGain;
        right[i] = (m - s) * rightGain;
    }
}
} // namespace quillmoor
