/*
 * Measures the spectrum of a signal's newest samples as band levels in dB. compute picks an FFT
 * size from the sample rate, takes the matching plan from planFor, windows the samples into the
 * plan's input, transforms them and sums bin powers per band. Plans are kept per size and hold the
 * working buffers too, so compute overwrites shared state on each call.
 */
#include "plugins/SpectrumAnalyser.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

// forward casts the output pointer between the two types, which relies on this.
static_assert (sizeof (kiss_fft_cpx) == sizeof (std::complex<float>), "KISS FFT's complex value must have the layout of std::complex<float>");

namespace quillmoor::telemetry
{
/** A forward real transform of one size, unscaled: bin b of N real samples is
    sum x[j] e^(-2 pi i b j / N), for b = 0 .. N/2. */
struct SpectrumAnalyser::Plan::RealTransform
{
    explicit RealTransform (int size) : config (kiss_fftr_alloc (size, 0, nullptr, nullptr))
    {
        if (config == nullptr)
            throw std::bad_alloc();
    }

    ~RealTransform() { kiss_fftr_free (config); }

    // The object owns config and frees it once, so it must not be copied.
    RealTransform (const RealTransform&) = delete;
    RealTransform& operator= (const RealTransform&) = delete;

    void forward (const float* in, std::complex<float>* out) const noexcept { kiss_fftr (config, in, reinterpret_cast<kiss_fft_cpx*> (out)); }

    kiss_fftr_cfg config;
};

// Defined here, where RealTransform is complete: the unique_ptr in Plan needs that to destroy it.
SpectrumAnalyser::Plan::Plan() = default;
SpectrumAnalyser::Plan::~Plan() = default;
SpectrumAnalyser::Plan::Plan (Plan&&) noexcept = default;
SpectrumAnalyser::Plan& SpectrumAnalyser::Plan::operator= (Plan&&) noexcept = default;

SpectrumAnalyser::SpectrumAnalyser() = default;
SpectrumAnalyser::~SpectrumAnalyser() = default;
SpectrumAnalyser::SpectrumAnalyser (SpectrumAnalyser&&) noexcept = default;
SpectrumAnalyser& SpectrumAnalyser::operator= (SpectrumAnalyser&&) noexcept = default;

// The size doubles with the rate, which keeps the bins about equally wide: 48000 / 4096 and 96000
// / 8192 are both 11.72 Hz. Each limit lies 1% above a common rate.
int SpectrumAnalyser::fftSizeForSampleRate (double sampleRate) noexcept
{
    if (sampleRate > 193920.0)
        return 32768;
    if (sampleRate > 96960.0)
        return 16384;
    if (sampleRate > 48480.0)
        return 8192;
    return 4096;
}

SpectrumAnalyser::Plan& SpectrumAnalyser::planFor (int size, double sampleRate)
{
    auto& plan = plans[size];

    // The transform marks a plan as built, so the window and buffers are set up once per size.
    if (plan.fft == nullptr)
    {
        plan.fft = std::make_unique<Plan::RealTransform> (size);
        plan.window.resize (static_cast<size_t> (size));
        plan.windowPowerSum = 0.0;

        // The periodic Hann window.
        for (int j = 0; j < size; ++j)
        {
            const auto w = 0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * j / size);
            plan.window[static_cast<size_t> (j)] = static_cast<float> (w);
            plan.windowPowerSum += w * w;
        }

        plan.input.assign (static_cast<size_t> (size), 0.0f);
        plan.bins.assign (static_cast<size_t> (size / 2 + 1), {});
        plan.bands.resize (numBands);
    }

    // A new plan has a bandsRate of 0, so its bands are worked out on first use. Rates that share
    // a size, such as 44100 and 48000, recompute them at each change.
    if (plan.bandsRate != sampleRate)
    {
        plan.bandsRate = sampleRate;
        const auto binWidth = sampleRate / size;
        const auto top = size / 2 - 1;

        for (int k = 0; k < numBands; ++k)
        {
            const auto fLo = 20.0 * std::pow (1000.0, k / static_cast<double> (numBands));
            const auto fHi = 20.0 * std::pow (1000.0, (k + 1) / static_cast<double> (numBands));
            auto& band = plan.bands[static_cast<size_t> (k)];
            // A band takes the bins from fLo up to but not including fHi, so neighbours never sum
            // the same bin. Bin 0 and the topmost bin are left out.
            band.lo = std::max (1, static_cast<int> (std::ceil (fLo / binWidth)));
            band.hi = std::min (top, static_cast<int> (std::ceil (fHi / binWidth)) - 1);

            // At 48 kHz the first band spans 20 to 21.49 Hz, or bins 1.71 to 1.83: lo is 2 and hi
            // 1, so it is empty. Its centre, 1.77, then blends bins 1 and 2 with a weight of 0.77.
            const auto centre = std::sqrt (fLo * fHi) / binWidth;
            band.below = std::clamp (static_cast<int> (std::floor (centre)), 1, top);
            band.above = std::min (band.below + 1, top);
            band.weight = std::clamp (centre - band.below, 0.0, 1.0);
        }
    }

    return plan;
}

void SpectrumAnalyser::compute (const float* samples, int count, double sampleRate, float* result)
{
    const auto size = fftSizeForSampleRate (sampleRate);
    auto& plan = planFor (size, sampleRate);

    // With 1000 samples for 4096 points, 3096 zeros come first and reading starts at samples[0];
    // with more than 4096, the oldest are skipped. The zeros must be rewritten because the buffer
    // still holds the last call's input.
    const auto padding = std::clamp (size - count, 0, size);
    std::fill (plan.input.begin(), plan.input.begin() + padding, 0.0f);
    const auto* from = samples + (count - size + padding);
    for (int j = padding; j < size; ++j)
        plan.input[static_cast<size_t> (j)] = from[j - padding] * plan.window[static_cast<size_t> (j)];

    plan.fft->forward (plan.input.data(), plan.bins.data());

    // Scales a sine of peak 1 to a total power of about 1 over its bins, hence 0 dB; half the
    // amplitude reads about -6 dB.
    const auto norm = 0.25 * size * plan.windowPowerSum;
    const auto power = [&plan, norm] (int bin)
    {
        const auto value = plan.bins[static_cast<size_t> (bin)];
        const auto re = static_cast<double> (value.real());
        const auto im = static_cast<double> (value.imag());
        return (re * re + im * im) / norm;
    };

    for (int k = 0; k < numBands; ++k)
    {
        const auto& band = plan.bands[static_cast<size_t> (k)];
        double energy = 0.0;

        if (band.hi >= band.lo)
        {
            for (int b = band.lo; b <= band.hi; ++b)
                energy += power (b);
        }
        else
        {
            energy = (1.0 - band.weight) * power (band.below) + band.weight * power (band.above);
        }

        // The test keeps zero away from the logarithm, and sends a NaN to the floor as well.
        result[k] = energy > 0.0 ? std::max (floorDb, static_cast<float> (10.0 * std::log10 (energy))) : floorDb;
    }
}
} // namespace quillmoor::telemetry
