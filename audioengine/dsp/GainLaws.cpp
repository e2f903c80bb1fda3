/*
 * Turns the pan settings of a send into left and right gains and mixes audio through them.
 * sendPanMatrix builds four gains from the pan values, shaped by the exponent from
 * sendPanExponent; addThroughMatrix glides from one such matrix to another over a block, and
 * applyGainRamp does the same in place for a single gain. Nothing is remembered between calls, so
 * the caller keeps the last gains and passes them as `from` to join one block to the next.
 */
#include "audioengine/dsp/GainLaws.h"

#include <cmath>

namespace audioengine::dsp
{
namespace
{
    constexpr double halfPi = juce::MathConstants<double>::halfPi;

    // Position of a pan value on the 0..1 sine quadrant; anything below -1 (NaN included
    // only if it compares below) is hard left.
    double panPosition (double pan) noexcept
    {
        // The negated test is also true for NaN, which fails every comparison, so NaN ends up hard
        // left.
        if (! (pan >= -1.0))
            return 0.0;

        return (std::min (pan, 1.0) + 1.0) / 2.0;
    }

    float poweredSine (double angle, double exponent) noexcept
    {
        const auto s = std::sin (angle);
        // A negative base with an exponent such as 1.5 would give NaN, so a sine at or below zero
        // becomes silence.
        return static_cast<float> (s <= 0.0 ? 0.0 : std::pow (s, exponent));
    }
}

float sendPanExponent (float depthDb) noexcept
{
    const auto d = (double) depthDb;

    // At centre the sine is 0.707, about -3 dB, and the exponent scales that figure: 5/6 gives
    // about -2.5 dB, 1.5 about -4.5 dB, 2 about -6 dB.
    if (std::abs (d + 2.5) < 0.0001) return 0.8333333f;
    if (std::abs (d + 4.5) < 0.0001) return 1.5f;
    if (std::abs (d + 6.0) < 0.0001) return 2.0f;
    return 1.0f;
}

SendMatrix sendPanMatrix (int law, float depthDb, float panL, float panR) noexcept
{
    const auto e = (double) sendPanExponent (depthDb);

    if (law == 2)
    {
        // The depth plays no part in this law: pan 0 gives an angle of pi/4 and 0.707 on both
        // sides.
        const auto theta = panL < -1.0f ? 0.0 : (std::min ((double) panL, 1.0) + 1.0) * halfPi / 2.0;
        return { (float) std::cos (theta), (float) std::sin (theta), 0.0f, 0.0f };
    }

    const auto a = panPosition (panL);
    SendMatrix m { poweredSine ((1.0 - a) * halfPi, e), poweredSine (a * halfPi, e), 0.0f, 0.0f };

    if (law == 0)
    {
        const auto b = panPosition (panR);
        m.rl = poweredSine ((1.0 - b) * halfPi, e);
        m.rr = poweredSine (b * halfPi, e);
    }

    return m;
}

void applyGainRamp (juce::AudioBuffer<float>& buffer, int start, int num, float from, float to) noexcept
{
    if (num <= 0)
        return;

    if (from == to)
    {
        if (from != 1.0f)
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                juce::FloatVectorOperations::multiply (buffer.getWritePointer (c, start), from, num);
        return;
    }

    // Dividing by num, not num - 1, stops one step short of `to`, where the next block begins: 0
    // to 1 over 4 samples gives 0, 0.25, 0.5, 0.75.
    const auto step = (to - from) / (float) num;

    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        auto* d = buffer.getWritePointer (c, start);

        for (int j = 0; j < num; ++j)
            d[j] *= from + step * (float) j;
    }
}

void addThroughMatrix (const juce::AudioBuffer<float>& source, int numSourceChannels,
                       juce::AudioBuffer<float>& dest, int numDestChannels,
                       int start, int num, const SendMatrix& from, const SendMatrix& to) noexcept
{
    if (num <= 0 || numSourceChannels <= 0 || numDestChannels <= 0)
        return;

    // The channel counts are not compared with the buffers; the caller must pass counts and a
    // range that both buffers really have.
    const auto* in1 = source.getReadPointer (0, start);
    const auto* in2 = numSourceChannels > 1 ? source.getReadPointer (1, start) : nullptr;
    auto* outL = dest.getWritePointer (0, start);
    auto* outR = numDestChannels > 1 ? dest.getWritePointer (1, start) : nullptr;

    const auto inv = 1.0f / (float) num;

    for (int j = 0; j < num; ++j)
    {
        const auto t = (float) j * inv;
        const auto ll = from.ll + (to.ll - from.ll) * t;
        const auto lr = from.lr + (to.lr - from.lr) * t;
        const auto rl = from.rl + (to.rl - from.rl) * t;
        const auto rr = from.rr + (to.rr - from.rr) * t;

        const auto a = in1[j];
        const auto b = in2 != nullptr ? in2[j] : 0.0f;
        const auto left = ll * a + rl * b;
        const auto right = lr * a + rr * b;

        if (outR != nullptr)
        {
            outL[j] += left;
            outR[j] += right;
        }
        else
        {
            outL[j] += left + right;
        }
    }
}
} // namespace audioengine::dsp
