#pragma once

#include <juce_dsp/juce_dsp.h>

#include <cmath>

namespace quillmoor::distortion
{
/** The tone or warmth low-pass of the overdrive and the tape: one second-order
    Butterworth per channel, sharing one coefficient set written each block. */
using LowPass = juce::dsp::ProcessorDuplicator<juce::dsp::IIR::Filter<float>, juce::dsp::IIR::Coefficients<float>>;

/** Gives `filter` its pass-through coefficients (second order, so that it never changes
    order on the render thread). */
inline void initialise (LowPass& filter)
{
    filter.state = new juce::dsp::IIR::Coefficients<float> (1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f);
}

/** Runs the first `channels` channels of `buffer` for `numSamples` through the low-pass at
    `cutoffHz` (held below the Nyquist frequency). */
void lowPass (LowPass& filter, juce::AudioBuffer<float>& buffer, int channels, int numSamples, float cutoffHz, double sampleRate);

/** The asymmetric tanh: tanh (x) above 0, tanh (k x) / k below, which saturates at -1/k. */
inline float asymmetricTanh (float x, float k) noexcept
{
    return x > 0.0f ? std::tanh (x) : std::tanh (k * x) / k;
}

/** 10^(dB/20), and 0 at -100 dB or below. */
inline float gainOf (float db) noexcept
{
    return db <= -100.0f ? 0.0f : std::pow (10.0f, db / 20.0f);
}
} // namespace quillmoor::distortion
