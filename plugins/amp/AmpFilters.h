#pragma once

#include <algorithm>
#include <array>
#include <cmath>

namespace quillmoor::amp
{
/** One second-order section in double precision, transposed direct form II, with its own
    state for each of two channels. A first-order filter is a section with b2 = a2 = 0. */
struct Biquad
{
    struct Coefficients
    {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    };

    Coefficients c;
    std::array<double, 2> z1 {}, z2 {};

    double process (double x, int channel) noexcept
    {
        const auto ch = static_cast<size_t> (channel);
        const auto y = c.b0 * x + z1[ch];
        z1[ch] = c.b1 * x - c.a1 * y + z2[ch];
        z2[ch] = c.b2 * x - c.a2 * y;
        return y;
    }

    void clear() noexcept
    {
        z1 = {};
        z2 = {};
    }
};

/** The amp's filter designs at `rate`. Every frequency is held at 0.49 of the rate, where
    the designs stay stable (only rates far below 22.05 kHz come near it). */
namespace design
{
    inline constexpr double pi = 3.14159265358979323846;

    inline double designable (double hz, double rate) noexcept { return std::min (hz, 0.49 * rate); }

    inline Biquad::Coefficients firstOrderHighPass (double hz, double rate) noexcept
    {
        const auto k = std::tan (pi * designable (hz, rate) / rate);
        return { 1.0 / (1.0 + k), -1.0 / (1.0 + k), 0.0, (k - 1.0) / (k + 1.0), 0.0 };
    }

    inline Biquad::Coefficients highPass (double hz, double q, double rate) noexcept
    {
        const auto w = 2.0 * pi * designable (hz, rate) / rate;
        const auto c = std::cos (w), alpha = std::sin (w) / (2.0 * q), n = 1.0 + alpha;
        return { (1.0 + c) / 2.0 / n, -(1.0 + c) / n, (1.0 + c) / 2.0 / n, -2.0 * c / n, (1.0 - alpha) / n };
    }

    inline Biquad::Coefficients lowPass (double hz, double q, double rate) noexcept
    {
        const auto w = 2.0 * pi * designable (hz, rate) / rate;
        const auto c = std::cos (w), alpha = std::sin (w) / (2.0 * q), n = 1.0 + alpha;
        return { (1.0 - c) / 2.0 / n, (1.0 - c) / n, (1.0 - c) / 2.0 / n, -2.0 * c / n, (1.0 - alpha) / n };
    }

    inline Biquad::Coefficients peak (double hz, double db, double q, double rate) noexcept
    {
        const auto w = 2.0 * pi * designable (hz, rate) / rate;
        const auto c = std::cos (w), alpha = std::sin (w) / (2.0 * q);
        const auto a = std::pow (10.0, db / 40.0), n = 1.0 + alpha / a;
        return { (1.0 + alpha * a) / n, -2.0 * c / n, (1.0 - alpha * a) / n, -2.0 * c / n, (1.0 - alpha / a) / n };
    }

    /** Shelves of slope 1. */
    inline Biquad::Coefficients lowShelf (double hz, double db, double rate) noexcept
    {
        const auto w = 2.0 * pi * designable (hz, rate) / rate;
        const auto c = std::cos (w), alpha = std::sin (w) / 2.0 * std::sqrt (2.0);
        const auto a = std::pow (10.0, db / 40.0), r = 2.0 * std::sqrt (a) * alpha;
        const auto d = (a + 1.0) + (a - 1.0) * c + r;
        return { a * ((a + 1.0) - (a - 1.0) * c + r) / d, 2.0 * a * ((a - 1.0) - (a + 1.0) * c) / d, a * ((a + 1.0) - (a - 1.0) * c - r) / d,
                 -2.0 * ((a - 1.0) + (a + 1.0) * c) / d, ((a + 1.0) + (a - 1.0) * c - r) / d };
    }

    inline Biquad::Coefficients highShelf (double hz, double db, double rate) noexcept
    {
        const auto w = 2.0 * pi * designable (hz, rate) / rate;
        const auto c = std::cos (w), alpha = std::sin (w) / 2.0 * std::sqrt (2.0);
        const auto a = std::pow (10.0, db / 40.0), r = 2.0 * std::sqrt (a) * alpha;
        const auto d = (a + 1.0) - (a - 1.0) * c + r;
        return { a * ((a + 1.0) + (a - 1.0) * c + r) / d, -2.0 * a * ((a - 1.0) + (a + 1.0) * c) / d, a * ((a + 1.0) + (a - 1.0) * c - r) / d,
                 2.0 * ((a - 1.0) - (a + 1.0) * c) / d, ((a + 1.0) - (a - 1.0) * c - r) / d };
    }
} // namespace design

/** A value that glides linearly to each new target over a fixed number of samples (or jumps,
    for a length below 1), landing exactly on the target. */
struct Ramp
{
    double current = 0.0, target = 0.0, step = 0.0;
    int remaining = 0;

    void snap (double value) noexcept
    {
        current = target = value;
        step = 0.0;
        remaining = 0;
    }

    void setTarget (double value, int length) noexcept
    {
        if (value == target)
            return;
        if (length < 1)
            return snap (value);
        target = value;
        step = (target - current) / length;
        remaining = length;
    }

    bool isRunning() const noexcept { return remaining > 0; }

    void advance (int samples) noexcept
    {
        if (remaining <= 0)
            return;
        if (samples >= remaining)
        {
            current = target;
            remaining = 0;
        }
        else
        {
            current += samples * step;
            remaining -= samples;
        }
    }
};
} // namespace quillmoor::amp
