/*
 * Lowers resolution and sample rate in one loop: a counter decides when an input sample is
 * quantised into the held values, and the output blends those with the input. Held values and
 * counter persist between blocks, so a hold can span a block boundary until prepareToPlay clears
 * them.
 */
#include "plugins/effects/QuillmoorBitcrusher.h"

#include <cmath>

namespace quillmoor
{
QuillmoorBitcrusher::QuillmoorBitcrusher (const audioengine::PluginCreationInfo& info)
    : QuillmoorPlugin (info),
      bitDepth (addFloatParam ("bitDepth", "Bit Depth", 1.0f, 16.0f, 8.0f, 1.0f)),
      sampleRateReduction (addFloatParam ("sampleRateReduction", "Rate Reduction", 1.0f, 50.0f, 1.0f, 1.0f)),
      mix (addFloatParam ("mix", "Mix", 0.0f, 100.0f, 100.0f, 1.0f))
{
}

QuillmoorBitcrusher::~QuillmoorBitcrusher() = default;

void QuillmoorBitcrusher::prepareToPlay (double, int)
{
    heldLeft = heldRight = 0.0f;
    holdCounter = 0;
}

void QuillmoorBitcrusher::processBlock (juce::AudioBuffer<float>& buffer, int numSamples)
{
    const auto bits = static_cast<int> (bitDepth->getCurrentValue());
    const auto scale = std::ldexp (1.0f, bits - 1);
    const auto hold = static_cast<int> (sampleRateReduction->getCurrentValue());
    const auto m = mix->getCurrentValue() / 100.0f;
    if (numSamples < 1 || buffer.getNumChannels() < 1)
        return;

    // 2^(bits-1) steps a side: 8 bits are the levels -128 .. 127 over 128; 1 bit is -1 or 0.
    const auto quantise = [scale] (float x) { return std::clamp (std::round (x * scale), -scale, scale - 1.0f) / scale; };
    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getNumChannels() > 1 ? buffer.getWritePointer (1) : nullptr;

    for (int i = 0; i < numSamples; ++i)
    {
        // With hold at 4, samples 3, 7 and 11 are taken, and the first three after prepareToPlay
        // use the cleared value 0; hold 1 takes every sample. The >= also ends a running hold at
        // once when Rate Reduction drops below the count.
        if (++holdCounter >= hold)
        {
            heldLeft = quantise (left[i]);
            if (right != nullptr)
                heldRight = quantise (right[i]);
            holdCounter = 0;
        }

        // The input must be quantised before this line, which overwrites it with the blend.
        left[i] = left[i] * (1.0f - m) + heldLeft * m;
        if (right != nullptr)
            right[i] = right[i] * (1.0f - m) + heldRight * m;
    }
}
} // namespace quillmoor
