#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace quillmoor::benchmarks
{
/** Roughly pink stereo noise (Paul Kellet's economy filter over white noise), the same
    every run: the programme the effect benchmarks process. */
inline juce::AudioBuffer<float> pinkNoise (int samples)
{
    juce::AudioBuffer<float> b (2, samples);
    juce::Random random (5);

    for (int c = 0; c < 2; ++c)
    {
        float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f;
        for (int i = 0; i < samples; ++i)
        {
            const auto white = random.nextFloat() * 2.0f - 1.0f;
            b0 = 0.99765f * b0 + white * 0.0990460f;
            b1 = 0.96300f * b1 + white * 0.2965164f;
            b2 = 0.57000f * b2 + white * 1.0526913f;
            b.setSample (c, i, 0.1f * (b0 + b1 + b2 + white * 0.1848f));
        }
    }

    return b;
}
} // namespace quillmoor::benchmarks
