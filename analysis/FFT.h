#pragma once

#include <complex>
#include <memory>

namespace arvane
{
/** Real and complex transforms of one fixed length over KISS FFT. Owned by one thread at a
    time; neither copied nor shared. The real transforms need an even length. */
class FFT
{
public:
    /** Throws code 4 "FFT size must be positive" for n <= 0 and code 5
        "Failed to allocate KissFFT config" when a plan cannot be made (every odd n). */
    explicit FFT (int n);
    ~FFT();

    FFT (const FFT&) = delete;
    FFT& operator= (const FFT&) = delete;

    /** n real samples to n/2 + 1 bins, unscaled. */
    void forward (const float* in, std::complex<float>* out);

    /** n complex values to n bins, unscaled. */
    void forward_complex (const std::complex<float>* in, std::complex<float>* out);

    /** n/2 + 1 bins to n real samples scaled by 1/n, so that inverse(forward(x)) == x. */
    void inverse (const std::complex<float>* in, float* out);

    const int n;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace arvane
