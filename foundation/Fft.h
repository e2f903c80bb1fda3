#pragma once

#include <cstddef>
#include <vector>

namespace quillmoor
{
/** A forward discrete Fourier transform of a power-of-two length in double precision
    (kernel e^(-2 pi i k n / N)): in place, iterative radix-2 with bit-reversed ordering,
    the first two passes done together without multiplications and the others two at a
    time where they can be. The twiddle factors are
    made once, in the constructor, one contiguous run per pass. Not for the audio thread's
    first use (the constructor allocates); perform() allocates nothing. */
class Fft
{
public:
    /** `size` must be a power of two, at least 2. */
    explicit Fft (size_t size);

    size_t size() const noexcept { return n; }

    /** Transforms re + i im in place; both hold size() values. */
    void perform (double* re, double* im) const noexcept;

    /** Where input value j goes before `performOnReordered`: its bit reversal. Writing the
        input there directly saves the transform's own reordering pass. */
    size_t reorderedIndex (size_t j) const noexcept { return reversed[j]; }

    /** `perform` of an input already placed at its reordered indices. */
    void performOnReordered (double* re, double* im) const noexcept;

private:
    size_t n;
    std::vector<size_t> reversed;
    /** For the pass joining halves of length h: e^(-i pi k / h), k < h, at [h - 1, 2h - 1). */
    std::vector<double> cosines, sines;
};
} // namespace quillmoor
