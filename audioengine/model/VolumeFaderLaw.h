#pragma once

#include <cmath>
#include <utility>

namespace audioengine
{
/** The fader law: position p in [0, 1] -> gain dB = 20 ln(p) + 6; p = exp(-0.3) is
    unity and p = 1 is +6 dB; p <= 0 is silence (-100 dB). */
inline float volumeFaderPositionToDB (float position) noexcept
{
    return position <= 0.0f ? -100.0f : static_cast<float> (20.0 * std::log (static_cast<double> (position)) + 6.0);
}

/** The inverse of the fader law; 0 at -100 dB or below. */
inline float decibelsToVolumeFaderPosition (float dB) noexcept
{
    return dB <= -100.0f ? 0.0f : static_cast<float> (std::exp ((static_cast<double> (dB) - 6.0) / 20.0));
}

/** Linear gain of a fader position (0 at -100 dB or below). The float nearest the unity
    position lies a little off exp(-0.3): a level within a hundred-thousandth of a decibel of
    0 dB (a few float steps of the position, far below hearing) is exactly 1, so audio through
    an untouched fader or send is the audio itself, bit for bit. */
inline float volumeFaderPositionToGain (float position) noexcept
{
    constexpr float unityToleranceDb = 1.0e-5f;
    const auto dB = volumeFaderPositionToDB (position);

    if (dB <= -100.0f)
        return 0.0f;

    if (std::abs (dB) < unityToleranceDb)
        return 1.0f;

    return static_cast<float> (std::pow (10.0, static_cast<double> (dB) / 20.0));
}

/** The fader position of unity gain. */
inline constexpr float unityVolumeFaderPosition = 0.7408182f;

/** The pan laws of the volume plug-in: the level of a centred mono signal on each side. */
enum class PanLaw
{
    linear = 0,         // stereo balance: unity at centre (stereo inputs)
    sincos2_5dB = 1,    // -2.5 dB at centre
    sincos3dB = 2,      // -3 dB at centre
    sincos4_5dB = 3,    // -4.5 dB at centre
    sincos6dB = 4       // -6 dB at centre
};

/** Left/right gains for pan p in [-1, 1]. Laws 1..4 shape a mono input as
    sin((1 - x) pi/2)^e, sin(x pi/2)^e with x = (p + 1)/2 and e = 5/6, 1, 3/2, 2;
    law 0 is a balance control (the louder side stays at unity). */
inline std::pair<float, float> panGains (PanLaw law, float pan) noexcept
{
    const double p = pan < -1.0f ? -1.0 : (pan > 1.0f ? 1.0 : static_cast<double> (pan));

    if (law == PanLaw::linear)
        return { static_cast<float> (p > 0.0 ? 1.0 - p : 1.0), static_cast<float> (p < 0.0 ? 1.0 + p : 1.0) };

    double exponent = 1.0;
    switch (law)
    {
        case PanLaw::sincos2_5dB: exponent = 5.0 / 6.0; break;
        case PanLaw::sincos3dB:   exponent = 1.0; break;
        case PanLaw::sincos4_5dB: exponent = 1.5; break;
        case PanLaw::sincos6dB:   exponent = 2.0; break;
        case PanLaw::linear:      break;
    }

    constexpr double halfPi = 1.5707963267948966;
    const double x = (p + 1.0) * 0.5;
    return { static_cast<float> (std::pow (std::sin ((1.0 - x) * halfPi), exponent)),
             static_cast<float> (std::pow (std::sin (x * halfPi), exponent)) };
}
} // namespace audioengine
