#include "plugins/effects/Distortion.h"

namespace quillmoor::distortion
{
void lowPass (LowPass& filter, juce::AudioBuffer<float>& buffer, int channels, int numSamples, float cutoffHz, double sampleRate)
{
    // The tone's top setting reaches the Nyquist frequency at 24 kHz, the warmth's lowest
    // ones below 40 kHz: the design is held below it.
    const auto cutoff = std::min (cutoffHz, static_cast<float> (0.49 * sampleRate));
    *filter.state = juce::dsp::IIR::ArrayCoefficients<float>::makeLowPass (sampleRate, cutoff);

    if (channels < 1 || numSamples < 1)
        return;
    auto block = juce::dsp::AudioBlock<float> (buffer).getSubsetChannelBlock (0, static_cast<size_t> (channels)).getSubBlock (0, static_cast<size_t> (numSamples));
    filter.process (juce::dsp::ProcessContextReplacing<float> (block));
}
} // namespace quillmoor::distortion
