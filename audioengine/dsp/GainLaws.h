#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace audioengine::dsp
{
/** Linear gain of a fader position: 10^((20 ln p + 6) / 20), silence for p <= 0 and for
    anything at or below -100 dB. Position exp(-0.3) is unity, 1 is +6 dB. */
float faderPositionToGain (float position) noexcept;

/** Left and right gains of a pan stage. */
struct PanGains
{
    float left = 1.0f, right = 1.0f;
};

/** The track pan laws 1..4 for a mono source: x = (pan + 1) / 2,
    left = sin((1 - x) pi/2)^e, right = sin(x pi/2)^e with e = 5/6, 1, 3/2, 2.
    Any other law number (including "never stored") uses law 2. */
PanGains monoPanLawGains (int law, float pan) noexcept;

/** A stereo source is balanced rather than panned: unity at the centre, the far side
    turned down linearly to silence at the extremes. */
PanGains stereoBalanceGains (float pan) noexcept;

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
