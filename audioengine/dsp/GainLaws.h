#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace audioengine::dsp
{
// The fader law and the track pan laws live with the volume plug-in (model/VolumeFaderLaw.h);
// these are the audio-side pieces of the send stage.

/** Gains from the first and second source channel to the left and right output. */
struct SendMatrix
{
    float ll = 1.0f, lr = 0.0f, rl = 0.0f, rr = 1.0f;

    SendMatrix scaled (float g) const noexcept { return { ll * g, lr * g, rl * g, rr * g }; }
};

/** Exponent of the send pan laws for a pan depth in dB (-2.5, -4.5 and -6 dB map to 5/6,
    1.5 and 2; anything else to 1). */
float sendPanExponent (float depthDb) noexcept;

/** The send pan matrix: law 0 places each source channel by its own pan, law 1 one pan with the
    depth's exponent, law 2 a plain constant-power pan. `law` is expected to be clamped to 0..2. */
SendMatrix sendPanMatrix (int law, float depthDb, float panL, float panR) noexcept;

/** Multiplies samples [start, start + num) of every channel by a gain that moves linearly from
    `from` (first sample) towards `to`: sample j of n gets from + (to - from) * j / n. */
void applyGainRamp (juce::AudioBuffer<float>& buffer, int start, int num, float from, float to) noexcept;

/** Adds `source` into `dest` through a 2x2 matrix ramped linearly from `from` to `to` across the
    block. A one-channel source feeds only the first column; a one-channel destination takes the
    sum of left and right. */
void addThroughMatrix (const juce::AudioBuffer<float>& source, int numSourceChannels,
                       juce::AudioBuffer<float>& dest, int numDestChannels,
                       int start, int num, const SendMatrix& from, const SendMatrix& to) noexcept;
} // namespace audioengine::dsp
