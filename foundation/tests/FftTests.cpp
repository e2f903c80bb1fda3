// The transform against the direct sum it stands for.
#include "foundation/Fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

TEST (Fft, MatchesTheDirectTransform)
{
    // The smallest sizes take the special first passes alone; the larger ones the passes
    // taken two at a time, with one left over for an odd count (8, 32, 8192).
    for (const size_t n : { 2u, 4u, 8u, 16u, 32u, 1024u, 8192u })
    {
        quillmoor::Fft fft (n);
        std::mt19937 random (7);
        std::normal_distribution<double> gauss;
        std::vector<double> re (n), im (n);
        for (size_t i = 0; i < n; ++i)
            re[i] = gauss (random), im[i] = gauss (random);

        std::vector<std::complex<double>> expected (n);
        for (size_t k = 0; k < n; ++k)
            for (size_t j = 0; j < n; ++j)
                expected[k] += std::complex<double> (re[j], im[j]) * std::polar (1.0, -2.0 * M_PI * static_cast<double> ((k * j) % n) / n);

        fft.perform (re.data(), im.data());
        for (size_t k = 0; k < n; ++k)
        {
            ASSERT_NEAR (re[k], expected[k].real(), 1e-10) << "size " << n << ", bin " << k;
            ASSERT_NEAR (im[k], expected[k].imag(), 1e-10) << "size " << n << ", bin " << k;
        }
    }
}
