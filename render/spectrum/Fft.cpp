/*
 * Computes a forward transform in place from tables filled once at construction. The input is
 * first swapped into bit-reversed order, then merged in blocks that double in length until one
 * spans the whole size. The tables are only read while transforming.
 */
#include "render/spectrum/Fft.h"

#include <cassert>
#include <cmath>
#include <utility>

namespace quillmoor::spectrum
{
Fft::Fft (size_t size) : n (size), reversed (size), cosines (size / 2), sines (size / 2)
{
    assert (n >= 2 && (n & (n - 1)) == 0);

    size_t bits = 0;
    while ((size_t { 1 } << bits) < n)
        ++bits;

    for (size_t i = 0; i < n; ++i)
    {
        // Mirrors the low bits of i: for n = 8, index 1 (001) goes to 4 (100).
        size_t r = 0;
        for (size_t b = 0; b < bits; ++b)
            r |= ((i >> b) & 1) << (bits - 1 - b);
        reversed[i] = r;
    }

    for (size_t k = 0; k < n / 2; ++k)
    {
        const auto angle = -2.0 * M_PI * static_cast<double> (k) / static_cast<double> (n);
        cosines[k] = std::cos (angle);
        sines[k] = std::sin (angle);
    }
}

void Fft::perform (double* re, double* im) const noexcept
{
    // Swapping only when j > i handles each pair once; a second swap would undo the first.
    for (size_t i = 0; i < n; ++i)
        if (const auto j = reversed[i]; j > i)
        {
            std::swap (re[i], re[j]);
            std::swap (im[i], im[j]);
        }

    for (size_t length = 2; length <= n; length *= 2)
    {
        const auto half = length / 2;
        // The tables hold angles for the full size, so shorter blocks step through them: length 2
        // uses only entry 0, length n every entry.
        const auto stride = n / length;

        for (size_t start = 0; start < n; start += length)
            for (size_t k = 0; k < half; ++k)
            {
                const auto wr = cosines[k * stride], wi = sines[k * stride];
                const auto a = start + k, b = a + half;
                const auto tr = re[b] * wr - im[b] * wi;
                const auto ti = re[b] * wi + im[b] * wr;
                re[b] = re[a] - tr;
                im[b] = im[a] - ti;
                re[a] += tr;
                im[a] += ti;
            }
    }
}
} // namespace quillmoor::spectrum
