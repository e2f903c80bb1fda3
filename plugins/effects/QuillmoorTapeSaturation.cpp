/*
 * Drives up to two channels through a tanh curve, blends the result with the input and then
 * low-passes the blend. The curve itself keeps no memory; the filter is the state carried between
 * blocks and has to be prepared for the sample rate before processing. Controls are read once per
 * block.
 */
#include "plugins/effects/QuillmoorTapeSaturation.h"

namespace quillmoor
{
QuillmoorTapeSaturation::QuillmoorTapeSaturation (const audioengine::PluginCreationInfo& info)
    : QuillmoorPlugin (info),
      drive (addFloatParam ("drive", "Drive", 0.0f, 100.0f, 30.0f, 1.0f)),
      character (addFloatParam ("character", "Character", 0.0f, 3.0f, 1.0f, 1.0f)),
      warmth (addFloatParam ("warmth", "Warmth", 0.0f, 100.0f, 50.0f, 1.0f)),
      output (addFloatParam ("output", "Output", -12.0f, 12.0f, 0.0f, 0.5f)),
      mix (addFloatParam ("mix", "Mix", 0.0f, 100.0f, 100.0f, 1.0f))
{
    distortion::initialise (warmthFilter);
}

QuillmoorTapeSaturation::~QuillmoorTapeSaturation() = default;

void QuillmoorTapeSaturation::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    warmthFilter.prepare ({ sampleRate, static_cast<juce::uint32> (std::max (1, maximumBlockSize)), 2 });
}

void QuillmoorTapeSaturation::processBlock (juce::AudioBuffer<float>& buffer, int numSamples)
{
    // Drive runs from a gain of 1 to 6; the default 30 gives 2.5.
    const auto driveGain = 1.0f + drive->getCurrentValue() / 100.0f * 5.0f;
    // Warmth works downwards: 0 % puts the cutoff at 20 kHz, 50 % at 10.5 kHz and 100 % at 1 kHz.
    const auto cutoff = (1.0f - warmth->getCurrentValue() / 100.0f) * 19000.0f + 1000.0f;
    const auto outGain = distortion::gainOf (output->getCurrentValue());
    const auto m = mix->getCurrentValue() / 100.0f;
    const bool asymmetric = character->getCurrentValue() > 0.5f;
    // The filter is prepared for two channels, hence the cap.
    const int channels = std::min (buffer.getNumChannels(), 2);

    for (int c = 0; c < channels && numSamples > 0; ++c)
    {
        auto* data = buffer.getWritePointer (c);
        for (int i = 0; i < numSamples; ++i)
        {
            const auto x = data[i] * driveGain;
            const auto s = asymmetric ? distortion::asymmetricTanh (x, 1.2f) : std::tanh (x);
            // Output scales the saturated share alone, so it has no effect at Mix 0. The dry share
            // is the sample before Drive.
            data[i] = data[i] * (1.0f - m) + s * outGain * m;
        }
    }

    // After the blend: the dry share is darkened as well.
    distortion::lowPass (warmthFilter, buffer, channels, numSamples, cutoff, currentSampleRate);
}
} // namespace quillmoor
