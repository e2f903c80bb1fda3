/*
 * Computes a Fourier transform in place on separate arrays of real and imaginary parts. The
 * constructor fills the bit-reversal and twiddle tables, which the transforms only read. perform()
 * reorders the input and hands it to performOnReordered(), which a caller may use directly after
 * placing the input through reorderedIndex(). The passes there double the length of the finished
 * blocks each time, up to the whole array.
 */
#include "foundation/Fft.h"

#include <cassert>
#include <cmath>
#include <cstring>
#include <utility>

namespace quillmoor
{
namespace
{
/** Two doubles in one register (SSE2 on every x86-64). */
typedef double Pair __attribute__ ((vector_size (16)));

// memcpy asks for no alignment, so the caller's arrays may start at any double; reading through a
// Pair pointer would assume 16-byte alignment.
Pair load (const double* p) noexcept
{
    Pair v;
    std::memcpy (&v, p, sizeof v);
    return v;
}

void store (double* p, Pair v) noexcept
{
    std::memcpy (p, &v, sizeof v);
}
} // namespace

// The twiddle runs hold 1 + 2 + 4 + ... + n / 2 = n - 1 entries, hence the size of both tables.
Fft::Fft (size_t size) : n (size), reversed (size), cosines (size - 1), sines (size - 1)
{
    assert (n >= 2 && (n & (n - 1)) == 0);

    size_t bits = 0;
    while ((size_t { 1 } << bits) < n)
        ++bits;

    // Mirrors the low `bits` bits of i: with n = 8, index 3 (011) gives 6 (110), and 6 gives 3.
    for (size_t i = 0; i < n; ++i)
    {
        size_t r = 0;
        for (size_t b = 0; b < bits; ++b)
            r |= ((i >> b) & 1) << (bits - 1 - b);
        reversed[i] = r;
    }

    // The run for `half` starts at half - 1, right behind the shorter runs: half = 4 fills entries
    // 3 to 6 with the angles 0, -pi/4, -pi/2 and -3pi/4.
    for (size_t half = 1; half < n; half *= 2)
        for (size_t k = 0; k < half; ++k)
        {
            const auto angle = -M_PI * static_cast<double> (k) / static_cast<double> (half);
            cosines[half - 1 + k] = std::cos (angle);
            sines[half - 1 + k] = std::sin (angle);
        }
}

void Fft::perform (double* re, double* im) const noexcept
{
    // Bit reversal is its own inverse, so the loop meets each pair twice; j > i swaps it once and
    // passes over indices that map to themselves.
    for (size_t i = 0; i < n; ++i)
        if (const auto j = reversed[i]; j > i)
        {
            std::swap (re[i], re[j]);
            std::swap (im[i], im[j]);
        }

    performOnReordered (re, im);
}

void Fft::performOnReordered (double* re, double* im) const noexcept
{
    // The loop below works on groups of four, so a length of 2 gets its single butterfly here.
    if (n == 2)
    {
        const auto r = re[1], m = im[1];
        re[1] = re[0] - r, im[1] = im[0] - m;
        re[0] += r, im[0] += m;
        return;
    }

    // Passes of length 2 and 4 at once: their twiddles are 1 and -i.
    for (size_t s = 0; s < n; s += 4)
    {
        const auto r0 = re[s] + re[s + 1], m0 = im[s] + im[s + 1];
        const auto r1 = re[s] - re[s + 1], m1 = im[s] - im[s + 1];
        const auto r2 = re[s + 2] + re[s + 3], m2 = im[s + 2] + im[s + 3];
        const auto r3 = re[s + 2] - re[s + 3], m3 = im[s + 2] - im[s + 3];

        re[s] = r0 + r2, im[s] = m0 + m2;
        re[s + 2] = r0 - r2, im[s + 2] = m0 - m2;
        // (-i)(r3 + i m3) = m3 - i r3
        re[s + 1] = r1 + m3, im[s + 1] = m1 - r3;
        re[s + 3] = r1 - m3, im[s + 3] = m1 + r3;
    }

    // The remaining passes two at a time where they can be (a radix-4 step: half the trips
    // through memory), two butterflies of each at a time (half is a multiple of 4 here).
    size_t half = 4;
    // A trip turns blocks of `half` into blocks of 4 * half and so must fit into n. With n = 16
    // one trip finishes the work; with n = 32 it ends at half = 16 and leaves one pass.
    for (; 4 * half <= n; half *= 4)
    {
        const double* __restrict w1r = cosines.data() + half - 1;
        const double* __restrict w1i = sines.data() + half - 1;
        const double* __restrict w2r = cosines.data() + 2 * half - 1;
        const double* __restrict w2i = sines.data() + 2 * half - 1;

        for (size_t start = 0; start < n; start += 4 * half)
        {
            double* __restrict r0 = re + start;
            double* __restrict i0 = im + start;
            double* __restrict r1 = r0 + half;
            double* __restrict i1 = i0 + half;
            double* __restrict r2 = r1 + half;
            double* __restrict i2 = i1 + half;
            double* __restrict r3 = r2 + half;
            double* __restrict i3 = i2 + half;

            for (size_t k = 0; k < half; k += 2)
            {
                // The pass joining halves of `half`: (0, 1) and (2, 3) with e^(-i pi k / half).
                const auto ar = load (w1r + k), ai = load (w1i + k);
                // All eight inputs are loaded before the first store, because the results go back
                // to the same places.
                const auto x1r = load (r1 + k), x1i = load (i1 + k);
                const auto x3r = load (r3 + k), x3i = load (i3 + k);
                const auto t1r = x1r * ar - x1i * ai, t1i = x1r * ai + x1i * ar;
                const auto t3r = x3r * ar - x3i * ai, t3i = x3r * ai + x3i * ar;
                const auto x0r = load (r0 + k), x0i = load (i0 + k);
                const auto x2r = load (r2 + k), x2i = load (i2 + k);
                const auto b0r = x0r + t1r, b0i = x0i + t1i, b1r = x0r - t1r, b1i = x0i - t1i;
                const auto b2r = x2r + t3r, b2i = x2i + t3i, b3r = x2r - t3r, b3i = x2i - t3i;

                // The next pass: (0, 2) with e^(-i pi k / 2 half), (1, 3) with that times -i.
                const auto cr = load (w2r + k), ci = load (w2i + k);
                const auto u2r = b2r * cr - b2i * ci, u2i = b2r * ci + b2i * cr;
                // b3 stands at index k + half of the second pass, whose twiddle is the one for k
                // times -i. The same c therefore serves both products, and the -i becomes a swap
                // of parts in the stores.
                const auto v3r = b3r * cr - b3i * ci, v3i = b3r * ci + b3i * cr;
                // -i (v3r + i v3i) = v3i - i v3r
                store (r0 + k, b0r + u2r);
                store (i0 + k, b0i + u2i);
                store (r2 + k, b0r - u2r);
                store (i2 + k, b0i - u2i);
                store (r1 + k, b1r + v3i);
                store (i1 + k, b1i - v3r);
                store (r3 + k, b1r - v3i);
                store (i3 + k, b1i + v3r);
            }
        }
    }

    // One pass left over when the count of passes is odd.
    if (half < n)
    {
        // `half` is n / 2 here, so the outer loop makes a single trip over the whole array.
        const double* __restrict wr = cosines.data() + half - 1;
        const double* __restrict wi = sines.data() + half - 1;

        for (size_t start = 0; start < n; start += 2 * half)
        {
            double* __restrict ar = re + start;
            double* __restrict ai = im + start;
            double* __restrict br = re + start + half;
            double* __restrict bi = im + start + half;

            for (size_t k = 0; k < half; k += 2)
            {
                const auto wr2 = load (wr + k), wi2 = load (wi + k);
                const auto br2 = load (br + k), bi2 = load (bi + k);
                const auto ar2 = load (ar + k), ai2 = load (ai + k);
                const auto tr = br2 * wr2 - bi2 * wi2;
                const auto ti = br2 * wi2 + bi2 * wr2;
                store (br + k, ar2 - tr);
                store (bi + k, ai2 - ti);
                store (ar + k, ar2 + tr);
                store (ai + k, ai2 + ti);
            }
        }
    }
}
} // namespace quillmoor
