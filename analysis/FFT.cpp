#include "analysis/FFT.h"

#include "analysis/Errors.h"

#include <kiss_fft.h>
#include <kiss_fftr.h>

static_assert (sizeof (kiss_fft_cpx) == sizeof (std::complex<float>),
               "KISS FFT's complex value must have the layout of std::complex<float>");

namespace arvane
{
struct FFT::Impl
{
    kiss_fftr_cfg real_forward = nullptr;
    kiss_fftr_cfg real_inverse = nullptr;
    kiss_fft_cfg complex_forward = nullptr;

    ~Impl()
    {
        kiss_fftr_free (real_forward);
        kiss_fftr_free (real_inverse);
        kiss_fft_free (complex_forward);
    }
};

FFT::FFT (int size) : n (size)
{
    if (n <= 0)
        throw ArvaneException (ErrorCode::InvalidParameter, "FFT size must be positive");

    impl = std::make_unique<Impl>();
    impl->real_forward = kiss_fftr_alloc (n, 0, nullptr, nullptr);
    impl->real_inverse = kiss_fftr_alloc (n, 1, nullptr, nullptr);
    impl->complex_forward = kiss_fft_alloc (n, 0, nullptr, nullptr);

    if (impl->real_forward == nullptr || impl->real_inverse == nullptr || impl->complex_forward == nullptr)
        throw ArvaneException (ErrorCode::OutOfMemory, "Failed to allocate KissFFT config");
}

FFT::~FFT() = default;

void FFT::forward (const float* in, std::complex<float>* out)
{
    if (in == nullptr || out == nullptr)
        throw ArvaneException (ErrorCode::InvalidParameter, "Null pointer passed to FFT::forward");

    kiss_fftr (impl->real_forward, in, reinterpret_cast<kiss_fft_cpx*> (out));
}

void FFT::forward_complex (const std::complex<float>* in, std::complex<float>* out)
{
    kiss_fft (impl->complex_forward, reinterpret_cast<const kiss_fft_cpx*> (in), reinterpret_cast<kiss_fft_cpx*> (out));
}

void FFT::inverse (const std::complex<float>* in, float* out)
{
    if (in == nullptr || out == nullptr)
        throw ArvaneException (ErrorCode::InvalidParameter, "Null pointer passed to FFT::inverse");

    kiss_fftri (impl->real_inverse, reinterpret_cast<const kiss_fft_cpx*> (in), out);

    const float scale = 1.0f / static_cast<float> (n);
    for (int i = 0; i < n; ++i)
        out[i] *= scale;
}
} // namespace arvane
