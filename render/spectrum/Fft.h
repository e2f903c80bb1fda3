#pragma once

#include <cstddef>
#include <vector>

namespace quillmoor::spectrum
{
/** A forward discrete Fourier transform of a power-of-two length in double precision
    (kernel e^(-2 pi i k n / N)): in place, iterative radix-2 with bit-reversed ordering.
    The twiddle factors are made once, in the constructor. Not for the audio thread's
    first use (the constructor allocates); perform() allocates nothing. */
class Fft
{
public:
    /** `size` must be a power of two, at least 2. */
    explicit Fft (size_t size);

    size_t size() const noexcept { return n; }

    /** Transforms re + i im in place; both hold size() values. */
    void perform (double* re, double* im) const noexcept;

private:
    size_t n;
    std::vector<size_t> reversed;
    std::vector<double> cosines, sines;
};
} // namespace quillmoor::spectrum
