#pragma once

#include <algorithm>
#include <cmath>

namespace quillmoor::lfo
{
/** The LFO shapes of the modulation effects, by their waveform index. */
enum class Shape
{
    sine = 0,
    triangle = 1,
    square = 2,
    saw = 3
};

/** x - floor (x), in single precision. */
inline float wrap (float x) noexcept
{
    return x - std::floor (x);
}

/** The value (-1 .. 1) of shape index `shape` at phase p (0 .. 1). The square's edges are
    straight ramps `edgeWidth` cycles wide, centred on the cycle start and on mid-cycle
    (a hard switch when the width is 0); an unknown index gives 0. */
inline float valueAt (int shape, float p, float edgeWidth) noexcept
{
    switch (static_cast<Shape> (shape))
    {
        case Shape::sine: return std::sin (2.0f * 3.14159265358979f * p);
        case Shape::triangle: return p < 0.5f ? 4.0f * p - 1.0f : 3.0f - 4.0f * p;
        case Shape::square:
        {
            if (edgeWidth <= 0.0f)
                return p < 0.5f ? 1.0f : -1.0f;

            const auto q = p < 0.5f ? std::min (p, 0.5f - p) : -std::min (p - 0.5f, 1.0f - p);
            return std::clamp (q / (edgeWidth / 2.0f), -1.0f, 1.0f);
        }
        case Shape::saw: return 2.0f * p - 1.0f;
    }

    return 0.0f;
}

/** Moves a free-running phase (cycles, 0 .. 1) on by `increment` (less than a cycle). */
template <typename Phase>
void advance (Phase& phase, Phase increment) noexcept
{
    phase += increment;
    if (phase >= Phase (1))
        phase -= Phase (1);
}

/** The sine and the triangle of the modulated delays at phase p (0 .. 1), in double:
    the triangle is -1 at the cycle start and +1 at mid-cycle. */
inline double sineOrTriangle (bool triangle, double p) noexcept
{
    if (triangle)
        return p < 0.5 ? 4.0 * p - 1.0 : 3.0 - 4.0 * p;
    return std::sin (2.0 * 3.141592653589793 * p);
}

/** The square's edge width for an LFO of `cyclesPerSecond`: the part of a cycle that
    lasts 1 ms, at most a quarter. */
inline float edgeWidthFor (double cyclesPerSecond) noexcept
{
    return static_cast<float> (std::min (std::max (cyclesPerSecond, 0.0) * 0.001, 0.25));
}
} // namespace quillmoor::lfo
