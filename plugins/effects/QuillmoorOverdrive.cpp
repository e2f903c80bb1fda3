/*
 * Distorts a driven copy of the first two channels and blends it with the dry signal. processBlock
 * shapes each sample into wetBuffer, taking out DC on the way, then runs the tone low-pass over
 * the block and mixes last, so the buffer still holds the dry input until then. The DC blocker's
 * last input and output per channel carry over between blocks; prepareToPlay clears them.
 */
#include "plugins/effects/QuillmoorOverdrive.h"

namespace quillmoor
{
QuillmoorOverdrive::QuillmoorOverdrive (const audioengine::PluginCreationInfo& info)
    : QuillmoorPlugin (info),
      drive (addFloatParam ("drive", "Drive", 0.0f, 100.0f, 50.0f, 1.0f)),
      tone (addFloatParam ("tone", "Tone", 500.0f, 12000.0f, 5000.0f, 1.0f)),
      character (addFloatParam ("character", "Character", 0.0f, 3.0f, 1.0f, 1.0f)),
      output (addFloatParam ("output", "Output", -12.0f, 12.0f, 0.0f, 0.5f)),
      mix (addFloatParam ("mix", "Mix", 0.0f, 100.0f, 100.0f, 1.0f))
{
    distortion::initialise (toneFilter);
}

QuillmoorOverdrive::~QuillmoorOverdrive() = default;

// Character moves in steps of 1, so the limits at 0.5 and 1.5 lie midway between steps; 2 and 3
// both fall through to the clip.
float QuillmoorOverdrive::shape (float characterValue, float x) noexcept
{
    if (characterValue <= 0.5f)
        return std::tanh (x);
    if (characterValue < 1.5f)
        return distortion::asymmetricTanh (x, 1.5f);
    return std::clamp (x, -1.0f, 1.0f);
}

void QuillmoorOverdrive::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    toneFilter.prepare ({ sampleRate, static_cast<juce::uint32> (std::max (1, maximumBlockSize)), 2 });
    if (wetBuffer.getNumChannels() != 2 || wetBuffer.getNumSamples() != maximumBlockSize)
        wetBuffer.setSize (2, std::max (1, maximumBlockSize));
    // A one-pole high-pass at 5 Hz keeps the asymmetric curves from adding DC.
    dcCoefficient = static_cast<float> (std::exp (-10.0 * juce::MathConstants<double>::pi / sampleRate));
    previousShaped = {};
    previousOutput = {};
}

void QuillmoorOverdrive::processBlock (juce::AudioBuffer<float>& buffer, int numSamples)
{
    // Drive runs the gain from 1 to 11; 50 % gives 6.
    const auto driveGain = 1.0f + drive->getCurrentValue() / 100.0f * 10.0f;
    const auto curve = character->getCurrentValue();
    const auto outGain = distortion::gainOf (output->getCurrentValue());
    const auto m = mix->getCurrentValue() / 100.0f;
    const int channels = std::min (buffer.getNumChannels(), 2);

    if (channels > 0 && numSamples > 0)
        for (int c = 0; c < channels; ++c)
        {
            const auto* in = buffer.getReadPointer (c);
            auto* wet = wetBuffer.getWritePointer (c);
            // References, so that the writes in the loop leave the state ready for the next block.
            auto& sPrev = previousShaped[static_cast<size_t> (c)];
            auto& yPrev = previousOutput[static_cast<size_t> (c)];
            for (int i = 0; i < numSamples; ++i)
            {
                const auto s = shape (curve, in[i] * driveGain);
                // A steady s cancels against sPrev, which leaves y to shrink toward 0 by
                // dcCoefficient, about 0.99935 at 48 kHz, on each sample.
                const auto y = dcCoefficient * yPrev + s - sPrev;
                sPrev = s;
                yPrev = y;
                wet[i] = y;
            }
        }

    distortion::lowPass (toneFilter, wetBuffer, channels, numSamples, tone->getCurrentValue(), currentSampleRate);

    for (int c = 0; c < channels; ++c)
    {
        // The output gain scales the wet part alone, so at Mix 0 % it has no effect.
        auto* out = buffer.getWritePointer (c);
        const auto* wet = wetBuffer.getReadPointer (c);
        for (int i = 0; i < numSamples; ++i)
            out[i] = out[i] * (1.0f - m) + wet[i] * outGain * m;
    }
}
} // namespace quillmoor
